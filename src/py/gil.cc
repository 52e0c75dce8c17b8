#include "py/gil.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "py/messages.h"
#include "store/lock_file.h"

namespace ostrel::py {
namespace {

thread_local int tls_gil_count = 0;

// Threads inside a stretch released with ExitWaits::Yes.
std::atomic<unsigned> calls_in_flight{0};
// Whether the exit wait is registered with the running interpreter.
std::atomic<bool> exit_wait_registered{false};
// fork_generation(); only a fork handler changes it.
std::atomic<std::uint32_t> generation{1};

constexpr const char* kReleasedUnheld = "a Python reference was released without the interpreter lock";

void call_begins() { calls_in_flight.fetch_add(1, std::memory_order_relaxed); }

void call_ends() {
  if (calls_in_flight.fetch_sub(1, std::memory_order_release) == 1) calls_in_flight.notify_all();
}

// The interpreter's exit function: runs after Python's own finalisation, before the process's
// exit handlers. Python's code has stopped; only released stretches may still be running.
void wait_for_calls() {
  // A call queued behind a lock that another process holds would hold the exit for up to a lock
  // wait of its own; it fails instead, as after its wait (a call holding its locks goes on).
  store::end_lock_waits(true);
  for (unsigned n = calls_in_flight.load(std::memory_order_acquire); n != 0;
       n = calls_in_flight.load(std::memory_order_acquire)) {
    calls_in_flight.wait(n, std::memory_order_acquire);
  }
  // An interpreter initialised again afterwards registers the wait again when it loads the module,
  // and its calls wait for locks again.
  store::end_lock_waits(false);
  exit_wait_registered.store(false, std::memory_order_relaxed);
}

// A child forked while threads were inside calls has none of them: its exit waits for no such
// call, and the locks they held are told apart by the new generation.
void forked_child() {
  calls_in_flight.store(0, std::memory_order_relaxed);
  std::uint32_t next = generation.load(std::memory_order_relaxed) + 1;
  generation.store(next == 0 ? 1 : next, std::memory_order_relaxed);
}

// Takes the lock back and restores the nesting count. When the interpreter ends the thread
// instead (pthread_exit), this guard's destructor is the first code that its forced unwind runs,
// and the thread stops there (see AllowThreads).
void retake(PyThreadState* saved, int count) {
  detail::StopUnlessReturned guard;
  PyEval_RestoreThread(saved);
  guard.returned();
  tls_gil_count = count;
}

}  // namespace

int gil_count() { return tls_gil_count; }

GilHeld::GilHeld() { ++tls_gil_count; }
GilHeld::~GilHeld() { --tls_gil_count; }

AllowThreads::AllowThreads(ExitWaits exit_waits) : count_(tls_gil_count), exit_waits_(exit_waits) {
  release_again();
}

AllowThreads::~AllowThreads() { reacquire(); }

void AllowThreads::reacquire() {
  if (!released_) return;
  released_ = false;
  if (exit_waits_ == ExitWaits::Yes) call_ends();
  retake(saved_, count_);
}

void AllowThreads::release_again() {
  if (released_) return;
  // Counted while the lock is still held: once the interpreter finalises, no count begins.
  if (exit_waits_ == ExitWaits::Yes) call_begins();
  tls_gil_count = 0;
  saved_ = PyEval_SaveThread();
  released_ = true;
}

std::uint32_t fork_generation() { return generation.load(std::memory_order_relaxed); }

Result<void> wait_for_calls_at_exit() {
  static const bool fork_handler = ::pthread_atfork(nullptr, nullptr, forked_child) == 0;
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
  // The object's __del__ may be Python code that gives the lock up.
  call_python([](PyObject* o) {
    Py_DECREF(o);
    return 0;
  }, object);
}

void stop_thread() noexcept {
  for (;;) ::pause();
}

}  // namespace detail
}  // namespace ostrel::py
