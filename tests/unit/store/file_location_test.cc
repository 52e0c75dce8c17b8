// A file's location is resolved once; reads and guarded writes at it never follow a link that
// stands at its name later, a write replaces only what its guard allows (looked at through the
// file opened at the name, whatever look-ups by name answer) and keeps only the read and write bits
// of the file read and its access ACL, never granting more than it did, and a file is taken as
// unchanged by its look only when that look can tell.
#include "store/file_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/test_hooks.h"
#include "store/io.h"
#include "support/acl.h"
#include "support/scratch.h"

namespace ostrel::store {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::acl_bytes;
using ostrel::testing::acl_of;
using ostrel::testing::AclEntry;
using ostrel::testing::bytes;
using ostrel::testing::entries;
using ostrel::testing::inode_of;
using ostrel::testing::mode_of;
using ostrel::testing::ScopedUmask;
using ostrel::testing::read_file;
using ostrel::testing::ScratchDir;
using ostrel::testing::write_file;

const std::string kPrecious = "precious";

TEST(FileLocation, ALinkIsFollowedOnceAndNeverAgain) {
  ScratchDir d;
  fs::create_directories(d / "data");
  write_file(d / "data/real.cord", "real");
  write_file(d / "victim", kPrecious);
  fs::create_symlink(d / "data/real.cord", d / "vault.cord");

  auto at = FileLocation::resolve(d / "vault.cord");
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(at->requested(), d / "vault.cord");
  EXPECT_EQ(at->path(), fs::canonical(d / "data/real.cord"));

  // The link now leads elsewhere: the location still reads and writes the file it resolved.
  fs::remove(d / "vault.cord");
  fs::create_symlink(d / "victim", d / "vault.cord");
  auto read = read_regular_file_bounded(*at, 100);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::ranges::equal(read->bytes, bytes("real")));
  ASSERT_TRUE(write_atomic(*at, bytes("new"), FileAccess::Workspace, ReplaceOnly::file(*read)));
  EXPECT_EQ(read_file(d / "data/real.cord"), "new");
  EXPECT_EQ(read_file(d / "victim"), kPrecious);

  // A link standing at the resolved name itself is not followed by a read.
  fs::remove(d / "data/real.cord");
  fs::create_symlink(d / "victim", d / "data/real.cord");
  auto through_link = read_regular_file_bounded(*at, 100);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().kind(), IoError::InvalidInput);
  EXPECT_EQ(through_link.error().message(), "not a regular file");
}

TEST(FileLocation, WhatCannotBeResolved) {
  ScratchDir d;
  fs::create_directory(d / "dir");
  fs::create_symlink(d / "nowhere", d / "dangling");
  fs::create_symlink(d / "dir", d / "to-dir");
  struct Case {
    fs::path path;
    IoError::Kind want;
  };
  const Case cases[] = {
      {d / "dangling", IoError::NotFound},
      {d / "missing-folder/vault.cord", IoError::NotFound},
      {d / "to-dir", IoError::InvalidInput},
  };
  for (const Case& c : cases) {
    auto at = FileLocation::resolve(c.path);
    ASSERT_FALSE(at) << c.path;
    EXPECT_EQ(at.error().kind(), c.want) << c.path;
  }
  // A name with no file yet resolves: a first write creates it.
  EXPECT_TRUE(FileLocation::resolve(d / "dir/new.cord"));
}

TEST(AtomicWriteAtLocation, ReplacesOnlyWhatTheGuardAllows) {
  // What the name holds when the rename comes, after the file was read (or found missing).
  enum class Then { Unchanged, OtherFile, LinkToVictim, Removed, EditedInPlace, ReplacedTwice };
  struct Case {
    const char* name;
    bool exists;  // whether the file exists when it is read
    Then then;
    bool guard_anything;  // ReplaceOnly::anything instead of the file read
    WriteOutcome want;
  };
  const Case cases[] = {
      {"same_file", true, Then::Unchanged, false, WriteOutcome::Written},
      {"still_missing", false, Then::Unchanged, false, WriteOutcome::Written},
      {"replaced_by_another_file", true, Then::OtherFile, false, WriteOutcome::TargetChanged},
      {"replaced_by_a_link", true, Then::LinkToVictim, false, WriteOutcome::TargetChanged},
      {"removed", true, Then::Removed, false, WriteOutcome::TargetChanged},
      {"created_meanwhile", false, Then::OtherFile, false, WriteOutcome::TargetChanged},
      {"link_created_meanwhile", false, Then::LinkToVictim, false, WriteOutcome::TargetChanged},
      // The same file, another look: its identity alone does not make it the file read.
      {"edited_in_place", true, Then::EditedInPlace, false, WriteOutcome::TargetChanged},
      // The file read is held open, so the file now at the name cannot have been given its number.
      {"replaced_twice", true, Then::ReplacedTwice, false, WriteOutcome::TargetChanged},
      // Unguarded, a link at the name is itself replaced, never written through.
      {"unguarded_over_a_link", true, Then::LinkToVictim, true, WriteOutcome::Written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    const fs::path target = d / "ratchet.cord";
    write_file(d / "victim", kPrecious);
    if (c.exists) write_file(target, "old");
    auto at = FileLocation::resolve(target);
    ASSERT_TRUE(at);
    auto read = read_optional_file(*at, 100);
    ASSERT_TRUE(read);
    std::optional<OpenedFile> read_file_open;
    if (*read) read_file_open = **read;

    switch (c.then) {
      case Then::Unchanged:
        break;
      case Then::OtherFile:
        write_file(d / "planted", "planted");
        fs::rename(d / "planted", target);
        break;
      case Then::LinkToVictim:
        fs::remove(target);
        fs::create_symlink(d / "victim", target);
        break;
      case Then::Removed:
        fs::remove(target);
        break;
      case Then::EditedInPlace:
        std::ofstream(target, std::ios::binary | std::ios::app) << "er";
        break;
      case Then::ReplacedTwice:
        testing::replace_twice_reusing_inode(target, "first", "planted");
        break;
    }
    const std::vector<std::string> before = entries(d.path());
    const ReplaceOnly only = c.guard_anything ? ReplaceOnly::anything() : ReplaceOnly::file_read(read_file_open);
    auto outcome = write_atomic(*at, bytes("new"), FileAccess::Private, only);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, c.want);
    EXPECT_EQ(read_file(d / "victim"), kPrecious);
    if (c.want == WriteOutcome::Written) {
      EXPECT_FALSE(fs::is_symlink(target));
      EXPECT_EQ(read_file(target), "new");
    } else {
      EXPECT_EQ(entries(d.path()), before);  // nothing written, no temporary file left
    }
  }
}

// A file written in a fresh folder, resolved and read as the caller of a guarded write reads it.
struct ReadFile {
  explicit ReadFile(const std::string& content) : target(dir / "vault.cord") {
    write_file(target, content);
    auto resolved = FileLocation::resolve(target);
    EXPECT_TRUE(resolved);
    at.emplace(std::move(*resolved));
    read_again();
  }
  // Reads the file again, after its mode or ACL was changed.
  void read_again() {
    auto read = read_optional_file(*at, 100);
    ASSERT_TRUE(read && *read);
    opened = **read;
    info = opened.info;
  }
  ScratchDir dir;
  fs::path target;
  std::optional<FileLocation> at;
  OpenedFile opened;  // the file read, still open
  platform::FileInfo info;
};

// Look-ups by name answered from a cache, as NFS answers them from its attribute cache, still
// show the file that was read after another took its place: the identity check before the rename
// must look through the file opened at the name.
TEST(AtomicWriteAtLocation, TheLastLookIsThroughTheFileOpenedThere) {
  ReadFile f("old");
  const FileLocation& at = *f.at;
  platform::set_name_lookup_cache(true);
  ASSERT_TRUE(platform::lstat_at(at.folder(), at.name()));  // the cache now answers with the file read
  write_file(f.dir / "planted", "theirs");
  fs::rename(f.dir / "planted", f.target);
  const auto by_name = platform::lstat_at(at.folder(), at.name());
  const auto look = at.look();
  auto outcome = write_atomic(at, bytes("new"), FileAccess::Workspace, ReplaceOnly::file(f.opened));
  platform::set_name_lookup_cache(false);
  ASSERT_TRUE(by_name && look);
  EXPECT_EQ(by_name->id, f.info.id);  // the stand-in does stand in
  EXPECT_NE(look->id, f.info.id);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(*outcome, WriteOutcome::TargetChanged);
  EXPECT_EQ(read_file(f.target), "theirs");
}

TEST(AtomicWriteAtLocation, KeepsTheReadAndWriteBitsOfTheFileRead) {
  // A vault someone made executable, set-id or sticky, or whose mode was changed after it was
  // read: the file written in its place has the read and write bits of the file read, but none
  // taken from it since.
  struct Case {
    const char* name;
    unsigned read;
    std::optional<unsigned> changed_after_reading;
    unsigned want;
  };
  const Case cases[] = {
      {"private", 0600, std::nullopt, 0600},
      {"shared_with_group", 0660, std::nullopt, 0660},
      {"executable", 0755, std::nullopt, 0644},
      {"set_user_id_and_everything", 04777, std::nullopt, 0666},
      {"sticky_and_set_group_id", 03640, std::nullopt, 0640},
      {"opened_up_after_reading", 0600, 04777, 0600},
      {"closed_after_reading", 0660, 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedUmask umask(077);  // the kept bits are set exactly, whatever the umask
    ReadFile f("old");
    ASSERT_EQ(::chmod(f.target.c_str(), c.read), 0);
    f.read_again();  // with this mode
    if (c.changed_after_reading) {
      ASSERT_EQ(::chmod(f.target.c_str(), *c.changed_after_reading), 0);
    }
    auto outcome = write_atomic(*f.at, bytes("new"), FileAccess::KeepTarget, ReplaceOnly::file(f.opened));
    ASSERT_TRUE(outcome && *outcome == WriteOutcome::Written);
    EXPECT_EQ(mode_of(f.target), c.want);
  }
}

const std::vector<std::uint8_t> kNamedReader = acl_bytes(
    {{AclEntry::Owner, 6}, {AclEntry::User, 4, 4242}, {AclEntry::OwningGroup, 4}, {AclEntry::Mask, 4}, {AclEntry::Other, 0}});
const std::vector<std::uint8_t> kOwningGroupDenied = acl_bytes(
    {{AclEntry::Owner, 6}, {AclEntry::User, 6, 4242}, {AclEntry::OwningGroup, 0}, {AclEntry::Mask, 6}, {AclEntry::Other, 0}});
const std::vector<std::uint8_t> kNamedUserDenied = acl_bytes(
    {{AclEntry::Owner, 6}, {AclEntry::User, 0, 4242}, {AclEntry::OwningGroup, 4}, {AclEntry::Mask, 4}, {AclEntry::Other, 4}});

// A file read as the caller of a guarded write reads it, with `mode` and then, when given, an
// access ACL (which sets the bits it shows).
struct ReadFileWithAcl : ReadFile {
  ReadFileWithAcl(unsigned mode, const std::optional<std::vector<std::uint8_t>>& acl) : ReadFile("old") {
    EXPECT_EQ(::chmod(target.c_str(), mode), 0);
    if (acl) {
      EXPECT_EQ(ostrel::testing::set_acl_of(target, *acl), 0);
    }
    read_again();
    inode = inode_of(target);
  }
  std::uint64_t inode = 0;
};

// The access ACL and the mode of a write's temporary file when it has been synced, before the last
// look and the rename.
struct TempFileAtRename {
  explicit TempFileAtRename(const fs::path& dir) {
    platform::set_step_observer([this, dir](std::string_view step, const fs::path&) {
      if (step != platform::step::kTempSynced) return;
      for (const std::string& name : entries(dir)) {
        if (!name.starts_with(".vault.cord.tmp.")) continue;
        seen = true;
        acl = acl_of(dir / name);
        mode = mode_of(dir / name);
      }
    });
  }
  ~TempFileAtRename() { platform::set_step_observer(nullptr); }
  TempFileAtRename(const TempFileAtRename&) = delete;
  TempFileAtRename& operator=(const TempFileAtRename&) = delete;
  bool seen = false;
  std::optional<std::vector<std::uint8_t>> acl;
  unsigned mode = 0;
};

TEST(AtomicWriteAtLocation, KeepsTheAccessAclOfTheFileReadOrGrantsNoMore) {
  // A reader granted only by a named entry keeps access; an owning group its entry denies, behind
  // a mask that shows as 0660, gains none; a file without an ACL gets none, not even one inherited
  // from its folder's default ACL, whose named entries the kept group bits would open as its mask.
  // The new file has it before the rename. As with the mode, a guarded write carries no execute
  // bit. Where the file system refuses the ACL on the new file, its mode alone grants no one what
  // the ACL withheld: the old group bits show the mask, and the old other bits reach a named user
  // the ACL denied.
  enum class Writing { Guarded, Unguarded, AclRefused, UnderADefaultAcl };
  struct Case {
    const char* name;
    unsigned mode;
    std::optional<std::vector<std::uint8_t>> acl;
    Writing writing;
    std::optional<std::vector<std::uint8_t>> want_acl;
    unsigned want_mode;
  };
  if (auto why = ostrel::testing::acls_unsupported(ScratchDir().path())) {
    GTEST_SKIP() << *why;
  }
  const std::vector<std::uint8_t> folder_default = acl_bytes(
      {{AclEntry::Owner, 7}, {AclEntry::User, 7, 4242}, {AclEntry::OwningGroup, 5}, {AclEntry::Mask, 7}, {AclEntry::Other, 5}});
  const Case cases[] = {
      {"named_reader", 0600, kNamedReader, Writing::Guarded, kNamedReader, 0640},
      {"owning_group_denied", 0600, kOwningGroupDenied, Writing::Guarded, kOwningGroupDenied, 0660},
      {"no_acl", 0640, std::nullopt, Writing::Guarded, std::nullopt, 0640},
      {"executable", 0600,
       acl_bytes({{AclEntry::Owner, 7}, {AclEntry::User, 7, 4242}, {AclEntry::OwningGroup, 0}, {AclEntry::Mask, 7},
                  {AclEntry::Other, 0}}),
       Writing::Guarded,
       acl_bytes({{AclEntry::Owner, 6}, {AclEntry::User, 7, 4242}, {AclEntry::OwningGroup, 0}, {AclEntry::Mask, 6},
                  {AclEntry::Other, 0}}),
       0660},
      {"unguarded", 0600, kOwningGroupDenied, Writing::Unguarded, kOwningGroupDenied, 0660},
      {"no_acl_under_a_default_acl", 0640, std::nullopt, Writing::UnderADefaultAcl, std::nullopt, 0640},
      {"acl_under_a_default_acl", 0600, kOwningGroupDenied, Writing::UnderADefaultAcl, kOwningGroupDenied, 0660},
      // The named reader's grant is lost; the owning group keeps its own entry's.
      {"refused_named_reader", 0600, kNamedReader, Writing::AclRefused, std::nullopt, 0640},
      {"refused_owning_group_denied", 0600, kOwningGroupDenied, Writing::AclRefused, std::nullopt, 0600},
      {"refused_named_user_denied_what_others_get", 0600, kNamedUserDenied, Writing::AclRefused, std::nullopt, 0600},
      {"refused_no_acl", 0644, std::nullopt, Writing::AclRefused, std::nullopt, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedUmask umask(022);
    ReadFileWithAcl f(c.mode, c.acl);
    if (c.writing == Writing::UnderADefaultAcl) {
      ASSERT_EQ(ostrel::testing::set_acl_of(f.dir.path(), folder_default, ostrel::testing::kDefaultAcl), 0);
    }
    TempFileAtRename temp(f.dir.path());
    platform::set_acl_refusal({.set = c.writing == Writing::AclRefused ? EOPNOTSUPP : 0});
    auto outcome = write_atomic(*f.at, bytes("new"), FileAccess::KeepTarget,
                                c.writing == Writing::Unguarded ? ReplaceOnly::anything() : ReplaceOnly::file(f.opened));
    platform::set_acl_refusal({});
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_EQ(*outcome, WriteOutcome::Written);
    EXPECT_NE(inode_of(f.target), f.inode);
    EXPECT_EQ(read_file(f.target), "new");
    EXPECT_EQ(acl_of(f.target), c.want_acl);
    EXPECT_EQ(mode_of(f.target), c.want_mode);
    ASSERT_TRUE(temp.seen);
    EXPECT_EQ(temp.acl, c.want_acl);
    EXPECT_EQ(temp.mode, c.want_mode);
  }
}

TEST(AtomicWriteAtLocation, AFileWhoseAclCannotBeReadIsNotReplaced) {
  // Not knowing what the file grants, no mode is sure to grant no more: nothing is written.
  ReadFileWithAcl f(0660, std::nullopt);
  platform::set_acl_refusal({.read = EIO});
  auto outcome = write_atomic(*f.at, bytes("new"), FileAccess::KeepTarget, ReplaceOnly::file(f.opened));
  platform::set_acl_refusal({});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "I/O error at " + f.target.string() + ": Input/output error (os error 5)");
  EXPECT_EQ(read_file(f.target), "old");
  EXPECT_EQ(inode_of(f.target), f.inode);
  EXPECT_EQ(mode_of(f.target), 0660u);
  EXPECT_EQ(entries(f.dir.path()), std::vector<std::string>{"vault.cord"});
}

TEST(StillHolds, TheLookAnswersOnlyWhenItCanTell) {
  // A look that shows the file unchanged since a settled look answers without reading; otherwise
  // the bytes are compared: a look taken within a timestamp step of the change, another file, a
  // changed file. Giving the wrong bytes shows which way was taken.
  ReadFile f("held bytes");
  const fs::path& d = f.dir.path();
  const fs::path& target = f.target;
  const FileLocation& at = *f.at;
  const platform::FileInfo as_read = f.info;
  platform::FileInfo settled = as_read;
  settled.looked_ns = as_read.changed_ns + platform::kTimestampStepNs;
  platform::FileInfo racy = as_read;
  racy.looked_ns = as_read.changed_ns + platform::kTimestampStepNs - 1;
  const std::vector<std::uint8_t> held = bytes("held bytes");
  const std::vector<std::uint8_t> other = bytes("held bytez");
  struct Case {
    const char* name;
    const platform::FileInfo& seen;
    std::span<const std::uint8_t> given;
    bool want;
  };
  const Case cases[] = {
      {"settled_look_answers_without_reading", settled, other, true},
      {"racy_look_reads_and_finds_them", racy, held, true},
      {"racy_look_reads_and_finds_others", racy, other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> pieces[] = {c.given};
    auto now = still_holds(at, c.seen, Pieces(pieces), 100);
    ASSERT_TRUE(now) << now.error().message();
    EXPECT_EQ(now->has_value(), c.want);
    if (*now) {
      EXPECT_EQ((**now).id, as_read.id);
    }
  }

  // Another file with the same bytes holds them; once removed, nothing does.
  const std::span<const std::uint8_t> pieces[] = {held};
  write_file(d / "copy", "held bytes");
  fs::rename(d / "copy", target);
  auto replaced = still_holds(at, settled, Pieces(pieces), 100);
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_NE((**replaced).id, as_read.id);
  write_file(d / "copy", "other bytes");
  fs::rename(d / "copy", target);
  auto changed = still_holds(at, **replaced, Pieces(pieces), 100);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  fs::remove(target);
  auto gone = still_holds(at, settled, Pieces(pieces), 100);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// The read-back of a write compares the file with the pieces it was written from, a slice at a
// time: a difference anywhere, in any piece or across a slice's edge, and a file of another
// length are found.
TEST(FileHolds, FindsEveryDifferenceAcrossPiecesAndSlices) {
  ScratchDir d;
  std::vector<std::uint8_t> content((3u << 20) + 17);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  write_file(d / "f", std::string(content.begin(), content.end()));
  auto at = FileLocation::resolve(d / "f");
  ASSERT_TRUE(at);
  const std::span<const std::uint8_t> all(content);
  const std::size_t cut = (1u << 20) - 1;  // a piece ends just before a slice does
  struct Case {
    const char* name;
    std::size_t flip;  // the byte changed in the expected copy; npos for none
    std::ptrdiff_t length_change;
    bool want;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {"same", kNone, 0, true},
      {"first_byte", 0, 0, false},
      {"last_byte_of_a_piece", cut - 1, 0, false},
      {"first_byte_of_a_piece", cut, 0, false},
      {"at_a_slice_edge", 1u << 20, 0, false},
      {"last_byte", content.size() - 1, 0, false},
      {"expected_shorter", kNone, -1, false},
      {"expected_longer", kNone, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> expected(content);
    if (c.flip != kNone) expected[c.flip] ^= 0x80;
    expected.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(expected.size()) + c.length_change), 1);
    const std::span<const std::uint8_t> e(expected);
    const std::size_t second = std::min(e.size(), cut + 5);
    const std::span<const std::uint8_t> pieces[] = {e.first(cut), e.subspan(cut, second - cut), {}, e.subspan(second)};
    auto holds = file_holds(*at, Pieces(pieces), 1u << 30);
    ASSERT_TRUE(holds) << holds.error().message();
    EXPECT_EQ(*holds, c.want);
  }
  const std::span<const std::uint8_t> whole[] = {all};
  auto above = file_holds(*at, Pieces(whole), content.size() - 1);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().kind(), IoError::InvalidData);
}

}  // namespace
}  // namespace ostrel::store
