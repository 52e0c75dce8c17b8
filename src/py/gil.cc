#include "py/gil.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "py/messages.h"

namespace ostrel::py {
namespace {

thread_local int tls_gil_count = 0;

// Threads inside a stretch released with ExitWaits::Yes.
std::atomic<unsigned> calls_in_flight{0};
// Whether the exit wait is registered with the running interpreter.
std::atomic<bool> exit_wait_registered{false};

constexpr const char* kReleasedUnheld = "a Python reference was released without the interpreter lock";

void call_begins() { calls_in_flight.fetch_add(1, std::memory_order_relaxed); }

void call_ends() {
  if (calls_in_flight.fetch_sub(1, std::memory_order_release) == 1) calls_in_flight.notify_all();
}

// The interpreter's exit function: runs after Python's own finalisation, before the process's
// exit handlers. Python's code has stopped; only released stretches may still be running.
void wait_for_calls() {
  for (unsigned n = calls_in_flight.load(std::memory_order_acquire); n != 0;
       n = calls_in_flight.load(std::memory_order_acquire)) {
    calls_in_flight.wait(n, std::memory_order_acquire);
  }
  // An interpreter initialised again afterwards registers the wait again when it loads the module.
  exit_wait_registered.store(false, std::memory_order_relaxed);
}

// Stops the calling thread for good: it waits for signals until the process ends.
[[noreturn]] void stop_thread() {
  for (;;) ::pause();
}

// Takes the lock back and restores the nesting count. When the interpreter ends the thread
// instead (pthread_exit), this guard's destructor is the first code that its forced unwind runs,
// and the thread stops there (see AllowThreads).
void retake(PyThreadState* saved, int count) {
  struct StopUnlessReturned {
    bool returned = false;
    ~StopUnlessReturned() {
      if (!returned) stop_thread();
    }
  } guard;
  PyEval_RestoreThread(saved);
  guard.returned = true;
  tls_gil_count = count;
}

}  // namespace

int gil_count() { return tls_gil_count; }

GilHeld::GilHeld() { ++tls_gil_count; }
GilHeld::~GilHeld() { --tls_gil_count; }

AllowThreads::AllowThreads(ExitWaits exit_waits) : count_(tls_gil_count), exit_waits_(exit_waits) {
  // Counted while the lock is still held: once the interpreter finalises, no count begins.
  if (exit_waits_ == ExitWaits::Yes) call_begins();
  tls_gil_count = 0;
  saved_ = PyEval_SaveThread();
}

AllowThreads::~AllowThreads() {
  if (exit_waits_ == ExitWaits::Yes) call_ends();
  retake(saved_, count_);
}

void AllowThreads::reacquire() {
  if (exit_waits_ == ExitWaits::Yes) call_ends();
  retake(saved_, count_);
}

void AllowThreads::release_again() {
  if (exit_waits_ == ExitWaits::Yes) call_begins();
  tls_gil_count = 0;
  saved_ = PyEval_SaveThread();
}

Result<void> wait_for_calls_at_exit() {
  // A child forked while a thread was inside a call has no such thread.
  static const bool fork_handler = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { calls_in_flight.store(0, std::memory_order_relaxed); }) == 0;
  }();
  if (!fork_handler) return std::unexpected(Error::runtime(std::string(messages::kForkHandlerRefused)));
  if (exit_wait_registered.exchange(true, std::memory_order_relaxed)) return {};
  if (Py_AtExit(wait_for_calls) != 0) {
    exit_wait_registered.store(false, std::memory_order_relaxed);
    return std::unexpected(Error::runtime(std::string(messages::kExitFunctionsTaken)));
  }
  return {};
}

namespace detail {

void release_reference(PyObject* object) noexcept {
  // Dropping a reference may free the object and run arbitrary code in the interpreter; without
  // the lock that corrupts its state at random, so it stops here instead, where it is seen.
  if (tls_gil_count <= 0) [[unlikely]] {
    std::fputs(kReleasedUnheld, stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  Py_DECREF(object);
}

}  // namespace detail
}  // namespace ostrel::py
