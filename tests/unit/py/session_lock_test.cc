// The session mutex of a Vault: exclusive among the threads of a process, and orphaned in a child
// forked while a call held it, which a call there must learn at once instead of waiting for ever.
#include "py/session_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "py/gil.h"
#include "py/python.h"

namespace ostrel::py {
namespace {

class SessionLockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    // Registers the fork handler that tells a child's generation from its parent's.
    ASSERT_TRUE(wait_for_calls_at_exit());
  }
};

TEST_F(SessionLockTest, ThreadsOfOneProcessHoldItOneAtATime) {
  SessionLock lock;
  long counter = 0;  // unsynchronised but for the lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20'000; ++i) {
        ASSERT_EQ(lock.lock(), SessionLock::Taken::Held);
        counter = counter + 1;
        lock.unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80'000);
}

// What the child's lock() calls answered, as an exit status: bit 0 for the lock held at the fork
// (want Orphaned), bit 1 for the one free at the fork (want Held), bit 2 for the one the child
// took itself before its second thread asked (want Held once the first let it go).
int child_answers(SessionLock& held_at_fork, SessionLock& free_at_fork) {
  int wrong = 0;
  if (held_at_fork.lock() != SessionLock::Taken::Orphaned) wrong |= 1;
  if (free_at_fork.lock() != SessionLock::Taken::Held) wrong |= 2;
  SessionLock::Taken second = SessionLock::Taken::Orphaned;
  std::thread other([&] {
    second = free_at_fork.lock();
    free_at_fork.unlock();
  });
  free_at_fork.unlock();
  other.join();
  if (second != SessionLock::Taken::Held) wrong |= 4;
  return wrong;
}

TEST_F(SessionLockTest, AChildForkedWhileItWasHeldFindsItOrphanedAtOnceAndOneFreeAtTheForkWorks) {
  SessionLock held_at_fork, free_at_fork;
  ASSERT_EQ(held_at_fork.lock(), SessionLock::Taken::Held);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) ::_exit(child_answers(held_at_fork, free_at_fork));

  // A child that waits for the orphaned lock never ends: give it 10 s.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  held_at_fork.unlock();
  ASSERT_NE(ended, 0) << "the child waited for a lock that no thread of its own holds";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers (bits): " << WEXITSTATUS(status);
  // The parent's own lock is unaffected by the fork.
  EXPECT_EQ(held_at_fork.lock(), SessionLock::Taken::Held);
  held_at_fork.unlock();
}

}  // namespace
}  // namespace ostrel::py
