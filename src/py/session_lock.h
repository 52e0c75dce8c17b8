// The session mutex of one Vault object: one operation on its session at a time, the waiting
// threads blocked (without the interpreter lock) until it is free. A child forked while a call held
// it inherits it held by a thread the child does not have; there it is orphaned, and lock() says
// so at once instead of waiting for ever. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel::py {

class SessionLock {
 public:
  enum class [[nodiscard]] Taken : bool { Held, Orphaned };

  SessionLock() = default;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Held once the lock is this thread's; Orphaned, without waiting, when it was taken in this
  // process before a fork (the call that took it was cut in half there and never ends here).
  Taken lock();
  // REQUIRES: lock() returned Held to this thread.
  void unlock();

 private:
  // 0 while free; else the fork generation (py/gil.h) of the process in which it was taken.
  std::atomic<std::uint32_t> word_{0};
};

}  // namespace ostrel::py
