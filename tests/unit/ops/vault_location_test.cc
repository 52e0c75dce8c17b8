// A write replaces only the file its session read. Whoever may write the vault's folder can swap
// vault.cord (or a state file) for a link to some other file while a commit runs; the commit
// must then neither write through the link nor rename over what now stands at the name, and a
// commit so refused leaves nothing of itself behind. Each case swaps the name at a step of the
// commit, the moment a real attacker races for. A session also locks and writes only in the
// folder it opened, wherever that folder's path leads later.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/read_secret.h"
#include "ops/write_secret.h"
#include "platform/test_hooks.h"
#include "store/lock_file.h"
#include "support/secret_text.h"
#include "unit/ops/scene.h"

namespace ostrel::ops::test {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

const core::SecretSelectorV1 kNew{{"app", "new"}, {}};
const core::SecretSelectorV1 kTheirs{{"app", "theirs"}, {}};
const std::string kPrecious = "ssh-ed25519 AAAA precious\n";

// Runs `swap` once, when `step` is reached for a file named `file_name`.
class SwapAt {
 public:
  SwapAt(std::string step, std::string file_name, std::function<void()> swap) {
    platform::set_step_observer([this, step = std::move(step), file_name = std::move(file_name),
                                 swap = std::move(swap)](std::string_view at, const fs::path& subject) {
      if (done_ || at != step || subject.filename() != file_name) return;
      done_ = true;
      swap();
    });
  }
  ~SwapAt() { platform::set_step_observer(nullptr); }
  SwapAt(const SwapAt&) = delete;
  SwapAt& operator=(const SwapAt&) = delete;
  bool done() const { return done_; }

 private:
  bool done_ = false;
};

// Puts a link to `target` where `name` was.
void link_instead(const fs::path& name, const fs::path& target) {
  fs::remove(name);
  fs::create_symlink(target, name);
}

Json team() {
  Json s = with_identities(fixture::test::kTeamRecords);
  s["ratchet"] = "derived";
  return s;
}

TEST(VaultLocation, ALinkSwappedDuringACommitLeadsNowhereElse) {
  // vault.cord is a link to the real file when the session opens; the attacker points it at the
  // victim at a step of the commit. The commit writes the file it read, the victim stays as it was.
  struct Case {
    const char* step;
    const char* file_name;
  };
  const Case cases[] = {
      {"ratchet-written", "transaction.cord"},  // after the last read, before the vault's temp file
      {"temp-synced", "real.cord"},             // just before the vault's rename
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    OpsWorkspace ws;
    ws.write(team());
    const store::WorkspacePaths paths = ws.paths();
    const fs::path real = ws.dir() / "data" / "real.cord";
    const fs::path victim = ws.dir() / "victim";
    fs::create_directories(real.parent_path());
    fs::rename(paths.vault_file, real);
    fs::create_symlink(real, paths.vault_file);
    testing::write_file(victim, kPrecious);

    VaultSession alice = must_open(paths, 2);
    SwapAt swap(c.step, c.file_name, [&] { link_instead(paths.vault_file, victim); });
    auto written = set_secret(alice, kNew, bytes("v1"));
    ASSERT_TRUE(swap.done());
    ASSERT_TRUE(written) << written.error().message();

    EXPECT_EQ(testing::read_file(victim), kPrecious);
    EXPECT_EQ(fs::read_symlink(paths.vault_file), victim);  // the attacker's link is left alone
    EXPECT_EQ(testing::read_file(real), std::string(alice.open.vault_bytes->begin(), alice.open.vault_bytes->end()));
    EXPECT_EQ(testing::entries(real.parent_path()), std::vector<std::string>{"real.cord"});
  }
}

TEST(VaultLocation, AFileReplacedJustBeforeItsRenameIsRefused) {
  // The name the session resolved holds something else when the rename comes: a link to the
  // victim, or another regular file. The write is refused and the name keeps what stands there.
  struct Case {
    const char* name;
    const char* file_name;  // whose rename the swap precedes
    std::string want;
  };
  const Case cases[] = {
      {"vault", "vault.cord", "vault"},
      {"ratchet", "ratchet.cord", "ratchet"},
  };
  for (const Case& c : cases) {
    for (const bool to_link : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (to_link ? " swapped for a link" : " swapped for a file"));
      OpsWorkspace ws;
      ws.write(team());
      const store::WorkspacePaths paths = ws.paths();
      const fs::path target = c.want == "vault" ? paths.vault_file : ws.ratchet_file(scenario_root());
      const fs::path victim = ws.dir() / "victim";
      testing::write_file(victim, kPrecious);

      VaultSession alice = must_open(paths, 2);
      SwapAt swap("temp-synced", c.file_name, [&] {
        if (to_link) {
          link_instead(target, victim);
        } else {
          // Same bytes, another file (made while the old one still exists, so its inode differs).
          const fs::path planted = ws.dir() / "planted";
          testing::write_file(planted, testing::read_file(target));
          fs::rename(planted, target);
        }
      });
      auto written = set_secret(alice, kNew, bytes("v1"));
      ASSERT_TRUE(swap.done());
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), OpsError::PreconditionChanged);
      EXPECT_EQ(written.error().message(), OpsError::precondition_changed(c.want).message());

      EXPECT_EQ(testing::read_file(victim), kPrecious);
      EXPECT_EQ(fs::is_symlink(target), to_link);
      if (to_link) {
        EXPECT_EQ(fs::read_symlink(target), victim);
      }
      // No temporary file is left beside it.
      for (const std::string& entry : testing::entries(target.parent_path())) {
        EXPECT_EQ(entry.find(".tmp."), std::string::npos) << entry;
      }
    }
  }
}

// Another file with the bytes of `name`'s, put in its place (made while the old one still exists,
// so its inode differs), as a co-writer or a synced folder would.
void replace_with_copy(const fs::path& name, const fs::path& scratch, const std::string& bytes) {
  const fs::path planted = scratch / "planted";
  testing::write_file(planted, bytes);
  fs::rename(planted, name);
}

TEST(VaultLocation, ACommitRefusedAtTheVaultStepLeavesNothingBehind) {
  // vault.cord is replaced after the commit raised the ratchet, before the vault's rename. The
  // commit is refused and withdraws: the ratchet holds its before-image again and no journal is
  // left, so the next call works on the new vault. Where the ratchet cannot be put back (it was
  // replaced too), the journal stays as the commit left it.
  for (const bool ratchet_replaced_too : {false, true}) {
    SCOPED_TRACE(ratchet_replaced_too ? "ratchet replaced too" : "vault replaced");
    OpsWorkspace ws;
    ws.write(team());
    const store::WorkspacePaths paths = ws.paths();
    const fs::path ratchet = ws.ratchet_file(scenario_root());
    const fs::path journal = paths.transaction_path(scenario_root().bytes);
    VaultSession alice = must_open(paths, 2);
    const std::string ratchet_before = testing::read_file(ratchet);
    const std::string vault_before = testing::read_file(paths.vault_file);

    SwapAt swap("ratchet-written", "transaction.cord", [&] {
      replace_with_copy(paths.vault_file, ws.dir().path(), vault_before);
      if (ratchet_replaced_too) replace_with_copy(ratchet, ws.dir().path(), "not the ratchet written");
    });
    auto written = set_secret(alice, kNew, bytes("v1"));
    ASSERT_TRUE(swap.done());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), OpsError::precondition_changed(OpsError::kVaultFile).message());
    EXPECT_EQ(testing::read_file(paths.vault_file), vault_before);
    for (const fs::path& folder : {paths.vault_dir, ratchet.parent_path()}) {
      for (const std::string& entry : testing::entries(folder)) EXPECT_EQ(entry.find(".tmp."), std::string::npos) << entry;
    }
    if (ratchet_replaced_too) {
      EXPECT_TRUE(fs::exists(journal));
      EXPECT_EQ(testing::read_file(ratchet), "not the ratchet written");
      continue;
    }
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(testing::read_file(ratchet), ratchet_before);

    // Nothing of the write remains: the same session writes again, and a fresh opening reads it.
    auto again = set_secret(alice, kNew, bytes("v2"));
    ASSERT_TRUE(again) << again.error().message();
    VaultSession bob = must_open(paths, 3);
    auto read = read_secret(bob, kNew);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(testing::text_of(read->value), "v2");
  }
}

// The vault.cord that a co-writer makes of the workspace's: alice adds kTheirs in a copy of the
// workspace with its own state directory (another machine, or another account), leaving the
// workspace's own files as they are.
std::string co_writer_vault(const OpsWorkspace& ws) {
  const fs::path copy = ws.dir() / "co-writer";
  fs::create_directories(copy);
  fs::copy(ws.dir() / "ws", copy / "ws", fs::copy_options::recursive);
  fs::copy(ws.dir() / "state", copy / "state", fs::copy_options::recursive);
  const store::WorkspacePaths paths = fixture::workspace_paths({copy / "ws", std::nullopt, copy / "state"});
  VaultSession co = must_open(paths, 2);
  auto written = set_secret(co, kTheirs, bytes("theirs"));
  EXPECT_TRUE(written) << written.error().message();
  return testing::read_file(paths.vault_file);
}

TEST(VaultLocation, ACoWriterWhoIgnoresTheLocksKeepsHisVault) {
  // A co-writer who takes no lock replaces vault.cord while a write runs, at the moment named by
  // a step of the write's vault file: just before its rename, or just after it, before the write
  // reads the file back. Replacing it twice, the second file gets the inode number of the file
  // the name held (the file the write read, or the one it wrote) wherever the file system hands
  // out freed numbers (ext4 does). The write is refused, withdraws all it wrote (no journal, the
  // ratchet as before, no temporary file), and his vault, with his record, stays.
  struct Case {
    const char* name;
    const char* step;
    const char* subject;  // the file or folder the step concerns
    bool twice;
  };
  const Case cases[] = {
      {"replaced_twice_before_the_rename", "temp-synced", "vault.cord", true},
      {"replaced_after_the_rename", "renamed", "vault.cord", false},
      {"replaced_twice_after_the_rename", "renamed", "vault.cord", true},
      {"replaced_after_the_folder_sync", "dir-synced", ".ostrel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsWorkspace ws;
    ws.write(team());
    const store::WorkspacePaths paths = ws.paths();
    const std::string theirs = co_writer_vault(ws);
    const fs::path ratchet = ws.ratchet_file(scenario_root());
    VaultSession alice = must_open(paths, 2);
    const std::string vault_read = testing::read_file(paths.vault_file);
    const std::string ratchet_before = testing::read_file(ratchet);

    SwapAt swap(c.step, c.subject, [&] {
      if (c.twice) {
        testing::replace_twice_reusing_inode(paths.vault_file, vault_read, theirs);
      } else {
        replace_with_copy(paths.vault_file, ws.dir().path(), theirs);
      }
    });
    auto written = set_secret(alice, kNew, bytes("v1"));
    ASSERT_TRUE(swap.done());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), OpsError::precondition_changed(OpsError::kVaultFile).message());
    EXPECT_EQ(testing::read_file(paths.vault_file), theirs);
    EXPECT_FALSE(fs::exists(paths.transaction_path(scenario_root().bytes)));
    EXPECT_EQ(testing::read_file(ratchet), ratchet_before);
    for (const fs::path& folder : {paths.vault_dir, ratchet.parent_path()}) {
      for (const std::string& entry : testing::entries(folder)) EXPECT_EQ(entry.find(".tmp."), std::string::npos) << entry;
    }

    auto bob = session_of(paths, 3);
    ASSERT_TRUE(bob) << bob.error().message();
    auto read = read_secret(*bob, kTheirs);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(testing::text_of(read->value), "theirs");
  }
}

TEST(VaultLocation, TheFileWrittenHoldingOtherBytesKeepsItsJournal) {
  // The file the write renamed in is still at the name when it is read back, but someone changed
  // its bytes in place: nothing tells whose they are, so the write reports them and leaves its
  // journal for the next opening, as before.
  OpsWorkspace ws;
  ws.write(team());
  const store::WorkspacePaths paths = ws.paths();
  VaultSession alice = must_open(paths, 2);
  SwapAt edit("renamed", "vault.cord", [&] { std::ofstream(paths.vault_file, std::ios::binary | std::ios::app) << "x"; });
  auto written = set_secret(alice, kNew, bytes("v1"));
  ASSERT_TRUE(edit.done());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "store error: vault file " + paths.vault_file.string() +
                                           " is invalid: validation failed: vault bytes differed immediately after atomic write");
  EXPECT_TRUE(fs::exists(paths.transaction_path(scenario_root().bytes)));
}

TEST(VaultLocation, AWriteStaysInTheFolderTheSessionHolds) {
  // The vault's folder is renamed after the session opened it, and a copy left at its old path or
  // its path made a link to another folder (~/.ssh, say). The write locks and writes in the folder
  // the session holds, where another writer at the new path is excluded, and creates or changes
  // nothing elsewhere.
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "path made a link" : "copy left at the old path");
    OpsWorkspace ws;
    ws.write(team());
    const store::WorkspacePaths paths = ws.paths();
    VaultSession alice = must_open(paths, 2);
    const fs::path moved = ws.dir() / "moved";
    const fs::path elsewhere = ws.dir() / "elsewhere";
    fs::rename(paths.vault_dir, moved);
    fs::create_directories(elsewhere);
    testing::write_file(elsewhere / "authorized_keys", kPrecious);
    if (link) {
      fs::create_directory_symlink(elsewhere, paths.vault_dir);
    } else {
      fs::copy(moved, paths.vault_dir);
    }
    const fs::path left = link ? elsewhere : paths.vault_dir;
    const std::vector<std::string> left_entries = testing::entries(left);
    const std::string left_vault = link ? "" : testing::read_file(left / "vault.cord");

    std::optional<bool> excluded;
    SwapAt probe("temp-synced", "vault.cord", [&] {
      auto other = store::open_lock_file(moved / "vault.cord.lock", store::FileAccess::Workspace);
      excluded = other && !store::try_lock_exclusive(*other);
    });
    const std::string held_before = testing::read_file(moved / "vault.cord");
    auto written = set_secret(alice, kNew, bytes("v1"));
    EXPECT_EQ(testing::entries(left), left_entries);
    if (link) {
      EXPECT_EQ(testing::read_file(elsewhere / "authorized_keys"), kPrecious);
      // The journal names the vault by its path, which now leads where the vault is not: the write
      // is refused before anything is written.
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), OpsError::Store);
      EXPECT_EQ(testing::read_file(moved / "vault.cord"), held_before);
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(excluded, std::optional<bool>(true));
    EXPECT_EQ(testing::read_file(left / "vault.cord"), left_vault);
    EXPECT_EQ(testing::read_file(moved / "vault.cord"),
              std::string(alice.open.vault_bytes->begin(), alice.open.vault_bytes->end()));
  }
}

}  // namespace
}  // namespace ostrel::ops::test
