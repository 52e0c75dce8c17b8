#include "py/session_lock.h"

#include "py/gil.h"

namespace ostrel::py {

SessionLock::Taken SessionLock::lock() {
  const std::uint32_t mine = fork_generation();
  std::uint32_t seen = 0;
  while (!word_.compare_exchange_weak(seen, mine, std::memory_order_acquire, std::memory_order_relaxed)) {
    if (seen != 0) {
      if (seen != mine) return Taken::Orphaned;
      // A futex wait on the word: no mutex of the C++ library's that a fork could leave held.
      word_.wait(seen, std::memory_order_relaxed);
    }
    seen = 0;
  }
  return Taken::Held;
}

void SessionLock::unlock() {
  word_.store(0, std::memory_order_release);
  word_.notify_one();
}

}  // namespace ostrel::py
