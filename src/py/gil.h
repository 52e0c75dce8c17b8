// The interpreter lock as this module's code holds it: the thread's nesting count, which every
// call frame raises for as long as it runs and a release of the lock (AllowThreads) saves and sets
// to 0, and the check behind every Ref: a Python reference is released only while the count shows
// the lock held. Also the process's exit, which waits for the library calls that run with the lock
// released, and its forks, which a child counts. Per-thread state and process-wide counts; safe
// from any thread.
#pragma once

#include <cstdint>

#include "py/error.h"
#include "py/python.h"

namespace ostrel::py {

// How many call frames of this module the calling thread is inside while it holds the interpreter
// lock; 0 outside every frame and while a frame has released the lock.
int gil_count();

// Counts the interpreter lock as held by this thread for its lifetime: the first step of every
// call frame. REQUIRES: the interpreter called in with the lock held.
class GilHeld {
 public:
  GilHeld();
  ~GilHeld();
  GilHeld(const GilHeld&) = delete;
  GilHeld& operator=(const GilHeld&) = delete;
};

// Whether the process's exit waits for a release of the lock to end (wait_for_calls_at_exit).
enum class ExitWaits : bool { No, Yes };

// Releases the interpreter lock for its lifetime (the nesting count saved and set to 0) and
// re-takes it when it ends, also when a failure unwinds through it.
//
// A thread that asks for the lock back while the interpreter finalises never gets it, and stops
// there for good: CPython 3.14 stops it itself; 3.10 to 3.13 end it with pthread_exit, and the
// re-take stops it at the first step of that forced unwind, so that none of its destructors, nor
// its thread-local ones, run while the process exits (and none reaches a noexcept frame, which
// would terminate the process). CPython's own re-takes, inside Python code that a frame calls,
// stop the thread the same way (call_python, py/python.h).
//
// With ExitWaits::Yes the process's exit also waits for the stretch to end: the library code it
// runs uses static objects that the exit destroys. Only for a stretch that needs neither the
// interpreter lock nor another thread that does. REQUIRES: the lock is held.
class AllowThreads {
 public:
  explicit AllowThreads(ExitWaits exit_waits = ExitWaits::No);
  ~AllowThreads();
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

  // Takes the lock back for a moment inside the released stretch, and releases it again. Each
  // does nothing when the lock already is as it asks, so the stretch is counted (and the lock
  // re-taken) once however they are called; the end takes the lock back only when released.
  void reacquire();
  void release_again();

 private:
  PyThreadState* saved_ = nullptr;
  int count_;
  ExitWaits exit_waits_;
  bool released_ = false;
};

// Makes the end of the interpreter's finalisation, before the process's exit handlers run, wait
// until every stretch released with ExitWaits::Yes has ended; no new one begins by then, since
// no thread but the finalising one gets the lock. While it waits, the store's lock waits give up
// (store::end_lock_waits): a call queued behind another process's lock fails as if its wait had
// run out, so only a call that holds its locks holds up the exit. Registered once until that
// finalisation; a second call meanwhile does nothing. Also registers the fork handler behind
// fork_generation. REQUIRES: the lock is held.
Result<void> wait_for_calls_at_exit();

// The process's fork generation: the same in every thread of a process, never 0, and different in
// a child forked from it (whatever threads of the parent were inside calls then are not in the
// child). Counted from wait_for_calls_at_exit on, which loading the module calls.
std::uint32_t fork_generation();

}  // namespace ostrel::py
