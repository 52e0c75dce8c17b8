// The interpreter lock as this module's code holds it: the thread's nesting count, which every
// call frame raises for as long as it runs and a release of the lock (AllowThreads) saves and sets
// to 0, and the check behind every Ref: a Python reference is released only while the count shows
// the lock held. Also the process's exit, which waits for the library calls that run with the lock
// released. Per-thread state and one process-wide count; safe from any thread.
#pragma once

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
// would terminate the process).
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

  // Takes the lock back for a moment inside the released stretch, and releases it again.
  void reacquire();
  void release_again();

 private:
  PyThreadState* saved_;
  int count_;
  ExitWaits exit_waits_;
};

// Makes the end of the interpreter's finalisation, before the process's exit handlers run, wait
// until every stretch released with ExitWaits::Yes has ended; no new one begins by then, since
// no thread but the finalising one gets the lock. Registered once until that finalisation; a
// second call meanwhile does nothing. REQUIRES: the lock is held.
Result<void> wait_for_calls_at_exit();

}  // namespace ostrel::py
