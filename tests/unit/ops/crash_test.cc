// The commit killed at each of its steps: a writer process ends itself (_exit) when the step is
// reached, a fresh process then recovers the workspace, and what it finds is either the old state
// with no journal or the new state, never anything else; a write afterwards succeeds. A commit
// that withdraws because a co-writer replaced the vault, killed at the steps of its withdrawal,
// leaves the co-writer's vault to open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "ops/open_vault.h"
#include "ops/recovery.h"
#include "platform/test_hooks.h"
#include "unit/ops/journal_workspace.h"

namespace ostrel::ops::test {
namespace {

constexpr int kCrashed = 86;

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct CrashPoint {
  const char* name;
  std::string_view step;
  const char* file;  // the file the step concerns
  bool new_state;    // what recovery must find
};

const CrashPoint kCrashPoints[] = {
    {"journal_temp_file_written", platform::step::kTempSynced, "transaction.cord", false},
    {"journal_renamed", platform::step::kRenamed, "transaction.cord", true},
    {"ratchet_written", platform::step::kRatchetWritten, "transaction.cord", true},
    {"vault_written", platform::step::kVaultWritten, "transaction.cord", true},
    {"read_back", platform::step::kReadBack, "transaction.cord", true},
    {"journal_deleted", platform::step::kJournalDeleted, "transaction.cord", true},
};

// A third state of the same root, for the write after recovery.
std::pair<Bytes, Bytes> third_state(const JournalWorkspace& ws) {
  testing::VaultBuilder builder(ws.root);
  builder.add_member(ws.root, ws.alice);
  builder.add_member(ws.root, testing::identity_of(5));
  validate::RatchetState ratchet = validate::RatchetState::fresh(ws.root_id);
  ratchet.format_version = 1;
  ratchet.apply_record(core::UserRatchetRecordV1{ws.alice.user_id, 1});
  ratchet.apply_record(core::UserRatchetRecordV1{testing::identity_of(5).user_id, 1});
  return {vault_file_of(builder), ratchet_file_of(ratchet)};
}

TEST(CommitCrash, RecoveryFindsTheOldOrTheNewStateAtEveryStep) {
  for (const CrashPoint& point : kCrashPoints) {
    SCOPED_TRACE(point.name);
    JournalWorkspace ws;

    const int writer = in_child([&] {
      platform::set_step_observer([&](std::string_view step, const std::filesystem::path& subject) {
        if (step == point.step && subject.filename() == point.file) ::_exit(kCrashed);
      });
      auto done = ws.commit();
      if (!done) std::cerr << done.error().message() << '\n';
      return 0;  // the step was never reached
    });
    ASSERT_EQ(writer, kCrashed);

    const int opener = in_child([&] {
      auto recovered = recover_pending_journals(ws.paths, ws.root_id);
      if (!recovered) {
        std::cerr << recovered.error().message() << '\n';
        return 1;
      }
      auto loaded = load_ratchet_with_pending(ws.paths, ws.root_id);
      return loaded && !loaded->pending ? 0 : 2;
    });
    ASSERT_EQ(opener, 0);

    EXPECT_FALSE(ws.journal_exists());
    EXPECT_EQ(ws.vault_now(), point.new_state ? ws.new_vault : ws.old_vault);
    EXPECT_EQ(ws.ratchet_now(), point.new_state ? ws.new_ratchet : ws.old_ratchet);

    auto [next_vault, next_ratchet] = third_state(ws);
    auto written = ws.commit(next_vault, next_ratchet);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(ws.vault_now(), next_vault);
  }
}

// A commit refused because a co-writer put another vault.cord in place just before its rename
// withdraws: the ratchet's before-image goes back, then the journal. Killed at a step of that
// withdrawal once the before-image is back, or killed before its own ratchet rename with the
// co-writer's vault put in place afterwards, it leaves a journal of which nothing is in effect: a
// fresh opening removes it and opens the co-writer's vault. Killed while its raised ratchet is
// still in place, the opening still reports that neither image is there.
TEST(CommitCrash, NothingOfAWithdrawnWriteLocksTheVault) {
  constexpr int kMismatch = 3;
  struct Case {
    const char* name;
    bool swap_in_the_write;  // the co-writer's vault comes before the rename; else after the crash
    std::string_view step;
    const char* subject;  // the file the step concerns; nullptr: the root's state folder
    int nth;              // the how-manieth time the step is reached (after the co-writer's vault)
    bool opens;           // else the recovery mismatch
  };
  const Case cases[] = {
      {"before_the_ratchet_rename", false, platform::step::kTempSynced, "ratchet.cord", 1, true},
      {"before_image_written", true, platform::step::kTempSynced, "ratchet.cord", 1, false},
      {"before_image_renamed", true, platform::step::kRenamed, "ratchet.cord", 1, true},
      {"before_image_folder_synced", true, platform::step::kDirSynced, nullptr, 1, true},
      {"journal_removed", true, platform::step::kRemoved, "transaction.cord", 1, true},
      {"journal_folder_synced", true, platform::step::kDirSynced, nullptr, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalWorkspace ws;
    const Bytes theirs = third_state(ws).first;
    const std::filesystem::path subject =
        c.subject != nullptr ? std::filesystem::path(c.subject) : ws.ratchet_path().parent_path().filename();
    auto put_theirs = [&] {
      testing::write_file(ws.dir / "planted", std::string(theirs.begin(), theirs.end()));
      std::filesystem::rename(ws.dir / "planted", ws.paths.vault_file);
    };

    const int writer = in_child([&] {
      bool swapped = !c.swap_in_the_write;
      int seen = 0;
      platform::set_step_observer([&](std::string_view step, const std::filesystem::path& at) {
        if (!swapped) {
          if (step == platform::step::kTempSynced && at.filename() == "vault.cord") {
            put_theirs();
            swapped = true;
          }
          return;
        }
        if (step == c.step && at.filename() == subject && ++seen == c.nth) ::_exit(kCrashed);
      });
      auto done = ws.commit();
      if (!done) std::cerr << done.error().message() << '\n';
      return 0;  // the step was never reached
    });
    ASSERT_EQ(writer, kCrashed);
    if (!c.swap_in_the_write) put_theirs();

    const int opener = in_child([&] {
      auto opened = OpenVault::open(ws.paths, store::CurrentUserLookup{});
      if (!opened) {
        std::cerr << opened.error().message() << '\n';
        return opened.error().kind() == OpsError::RecoveryMismatch ? kMismatch : 1;
      }
      return std::ranges::equal(*opened->vault_bytes, theirs) ? 0 : 2;
    });
    EXPECT_EQ(ws.vault_now(), theirs);
    if (!c.opens) {
      EXPECT_EQ(opener, kMismatch);
      EXPECT_TRUE(ws.journal_exists());
      continue;
    }
    EXPECT_EQ(opener, 0);
    EXPECT_FALSE(ws.journal_exists());
  }
}

}  // namespace
}  // namespace ostrel::ops::test
