// The POSIX layer: descriptor ownership, folder creation, lock-file opening, flock semantics, writes
// in pieces, when a look at a file can tell later changes, and environment lookups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <random>
#include <span>
#include <string>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/test_hooks.h"
#include "support/scratch.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::mode_of;
using ostrel::testing::read_file;
using ostrel::testing::ScopedEnv;
using ostrel::testing::ScopedUmask;
using ostrel::testing::ScratchDir;
using ostrel::testing::write_file;
using Path = std::filesystem::path;

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(File, OwnsItsDescriptorExactlyOnce) {
  ScratchDir d;
  write_file(d / "f", "x");
  auto a = open_for_read(d / "f");
  auto b = open_for_read(d / "f");
  ASSERT_TRUE(a && b);
  const int fd_a = a->fd(), fd_b = b->fd();

  File moved = std::move(*a);
  EXPECT_FALSE(a->is_open());
  EXPECT_TRUE(fd_is_open(fd_a));
  moved = std::move(*b);  // the descriptor it held is closed, the new one kept
  EXPECT_FALSE(fd_is_open(fd_a));
  EXPECT_TRUE(fd_is_open(fd_b));
  EXPECT_TRUE(moved.close());
  EXPECT_FALSE(fd_is_open(fd_b));
  EXPECT_TRUE(moved.close());  // a second close touches nothing
}

TEST(File, DescriptorsAreNotInheritedByExec) {
  ScratchDir d;
  write_file(d / "f", "x");
  auto read = open_for_read(d / "f");
  auto created = create_new(d / "g", 0600);
  auto lock = open_lock_file(d / "l", 0600);
  ASSERT_TRUE(read && created && lock);
  for (const File* f : {&*read, &*created, &*lock}) {
    EXPECT_TRUE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
  }
}

TEST(CreateNew, RefusesAnExistingNameEvenADanglingLink) {
  ScratchDir d;
  write_file(d / "taken", "x");
  std::filesystem::create_symlink(d / "target", d / "link");
  EXPECT_EQ(create_new(d / "taken", 0600).error().code, EEXIST);
  EXPECT_EQ(create_new(d / "link", 0600).error().code, EEXIST);
  EXPECT_FALSE(std::filesystem::exists(d / "target"));
}

// A path with a NUL inside would reach the system cut short at the NUL and name another file;
// every call refuses it with EINVAL and leaves the file named by the part before the NUL alone.
TEST(Paths, HoldingANulAreRefusedNeverCutShort) {
  ScratchDir d;
  write_file(d / "f", "x");
  ASSERT_TRUE(std::filesystem::create_directory(d / "dir"));
  const Path nul_file = (d / "f").native() + std::string("\0tail", 5);
  const Path nul_dir = (d / "dir").native() + std::string("\0/sub", 5);
  const Path fresh = (d / "new").native() + std::string("\0x", 2);

  struct Case {
    const char* name;
    int code;
  };
  auto code = [](const auto& result) { return result ? 0 : result.error().code; };
  const Case cases[] = {
      {"open_for_read", code(open_for_read(nul_file))},
      {"create_new", code(create_new(fresh, 0600))},
      {"open_lock_file", code(open_lock_file(fresh, 0600))},
      {"stat", code(stat(nul_file))},
      {"lstat", code(lstat(nul_file))},
      {"real_path", code(real_path(nul_file))},
      {"rename from", code(platform::rename(nul_file, d / "g"))},
      {"rename to", code(platform::rename(d / "f", fresh))},
      {"remove_file", code(remove_file(nul_file))},
      {"create_dir_all", code(create_dir_all(nul_dir, 0700))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, EINVAL) << c.name;
  EXPECT_TRUE(std::filesystem::exists(d / "f"));
  EXPECT_FALSE(std::filesystem::exists(d / "new"));
  EXPECT_FALSE(std::filesystem::exists(d / "g"));
  EXPECT_FALSE(std::filesystem::exists(d / "dir" / "sub"));
}

TEST(CreateDirAll, BuildsMissingAncestorsAndAcceptsExistingFolders) {
  ScratchDir d;
  ScopedUmask umask(022);
  ASSERT_TRUE(create_dir_all(d / "a/b/c/", 0700));
  EXPECT_EQ(mode_of(d / "a"), 0700u);
  EXPECT_EQ(mode_of(d / "a/b/c"), 0700u);
  EXPECT_TRUE(create_dir_all(d / "a/b", 0777));
  EXPECT_EQ(mode_of(d / "a/b"), 0700u);  // an existing folder is left as it is

  std::filesystem::create_directory_symlink(d / "a", d / "link");
  EXPECT_TRUE(create_dir_all(d / "link", 0700));
  EXPECT_TRUE(create_dir_all(d / "link/new", 0700));
  EXPECT_TRUE(std::filesystem::is_directory(d / "a/new"));

  write_file(d / "file", "x");
  EXPECT_EQ(create_dir_all(d / "file", 0700).error().code, EEXIST);
  EXPECT_EQ(create_dir_all(d / "file/sub", 0700).error().code, ENOTDIR);
  EXPECT_TRUE(create_dir_all("", 0700));  // the current directory
}

TEST(OpenLockFile, CreatesWithoutTruncatingAndNeverThroughALink) {
  ScratchDir d;
  ScopedUmask umask(077);
  auto fresh = open_lock_file(d / "new.lock", 0666);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(mode_of(d / "new.lock"), 0600u);  // the umask applies

  write_file(d / "old.lock", "content");
  ASSERT_TRUE(open_lock_file(d / "old.lock", 0600));
  EXPECT_EQ(std::filesystem::file_size(d / "old.lock"), 7u);

  std::filesystem::create_symlink(d / "old.lock", d / "link.lock");
  EXPECT_EQ(open_lock_file(d / "link.lock", 0600).error().code, ELOOP);
}

TEST(OpenLockFile, InAFolderHandleStaysInThatFolder) {
  // The folder is renamed and its old path made a link to another folder after it was opened: the
  // lock is created in the folder held, and a link at the lock's name is refused.
  ScratchDir d;
  std::filesystem::create_directories(d / "held");
  std::filesystem::create_directories(d / "elsewhere");
  auto dir = open_directory(d / "held");
  ASSERT_TRUE(dir);
  std::filesystem::rename(d / "held", d / "moved");
  std::filesystem::create_directory_symlink(d / "elsewhere", d / "held");
  auto lock = open_lock_file_at(*dir, "vault.cord.lock", 0600);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::filesystem::exists(d / "moved/vault.cord.lock"));
  EXPECT_TRUE(std::filesystem::is_empty(d / "elsewhere"));

  std::filesystem::create_symlink(d / "elsewhere/planted.lock", d / "moved/link.lock");
  EXPECT_EQ(open_lock_file_at(*dir, "link.lock", 0600).error().code, ELOOP);
  EXPECT_TRUE(std::filesystem::is_empty(d / "elsewhere"));
}

// A lock needs no write access. A lock file another user created under umask 022, or planted
// read-only, must not keep a user who may read it from locking; nor may a FIFO in its place make
// the open wait for a writer.
TEST(OpenLockFile, LocksAFileItMayOnlyRead) {
  ScratchDir d;
  std::filesystem::permissions(d.path(), std::filesystem::perms::all);
  write_file(d / "file.lock", "content");
  ASSERT_EQ(::mkfifo((d / "fifo.lock").c_str(), 0600), 0);
  struct Case {
    const char* name;
    Path path;
  };
  const Case cases[] = {{"regular file", d / "file.lock"}, {"FIFO", d / "fifo.lock"}};
  for (const Case& c : cases) {
    std::filesystem::permissions(c.path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    const int result = ostrel::testing::run_as_reader_only([&] {
      auto file = open_lock_file(c.path, 0600);
      if (!file) return file.error().code;
      auto locked = try_lock(*file, LockMode::Exclusive);
      return locked ? 0 : locked.error().code;
    });
    if (result == ostrel::testing::kCannotDrop) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(result, 0) << c.name << ": " << ostrel::testing::reader_result_text(result);
    EXPECT_EQ(mode_of(c.path), 0444u) << c.name;
  }
  EXPECT_EQ(read_file(d / "file.lock"), "content");
}

// A file replaced within one timestamp step of a look can show exactly that look again (the inode
// number comes back, the change time does not move), so only a look taken a step or more after
// the change time it shows tells later changes; whole-second times step by seconds.
TEST(Look, SettlesOnlyATimestampStepAfterTheChange) {
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t kS = 1'000'000'000;
  constexpr std::int64_t kFine = 1'700'000'000 * kS + 123'456'789;
  constexpr std::int64_t kWhole = 1'700'000'000 * kS;
  struct Case {
    const char* name;
    std::int64_t changed;
    std::int64_t modified;
    std::int64_t looked_after;  // since the change
    bool want;
  };
  const Case cases[] = {
      {"fine_at_once", kFine, kFine, 0, false},
      {"fine_within_the_step", kFine, kFine, kTimestampStepNs - 1, false},
      {"fine_one_step_later", kFine, kFine, kTimestampStepNs, true},
      {"fine_a_second_later", kFine, kFine, kS, true},
      {"whole_seconds_a_second_and_a_half_later", kWhole, kWhole - 3 * kS, 1500 * kMs, false},
      {"whole_seconds_within_the_coarse_step", kWhole, kWhole, kCoarseTimestampStepNs - 1, false},
      {"whole_seconds_a_coarse_step_later", kWhole, kWhole, kCoarseTimestampStepNs, true},
      {"only_the_change_time_whole", kWhole, kFine - kS, kS, true},
      {"changed_after_the_look", kFine, kFine, -5 * kS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo look;
    look.type = FileType::Regular;
    look.id = FileId{1, 2};
    look.size = 10;
    look.changed_ns = c.changed;
    look.modified_ns = c.modified;
    look.looked_ns = c.changed + c.looked_after;
    EXPECT_EQ(settled(look), c.want);
    EXPECT_TRUE(same_look(look, look));
    EXPECT_EQ(unchanged_since(look, look), c.want);
  }
}

TEST(Look, AnyDifferenceOfTheFileOrItsTimesIsAChange) {
  FileInfo seen;
  seen.type = FileType::Regular;
  seen.id = FileId{1, 2};
  seen.size = 10;
  seen.modified_ns = 1'000'000'000'123;
  seen.changed_ns = 1'000'000'000'456;
  seen.looked_ns = seen.changed_ns + 10'000'000'000;
  ASSERT_TRUE(unchanged_since(seen, seen));
  const std::function<void(FileInfo&)> changes[] = {
      [](FileInfo& f) { f.type = FileType::Symlink; }, [](FileInfo& f) { f.id.inode = 3; },
      [](FileInfo& f) { f.id.device = 3; },            [](FileInfo& f) { f.size = 11; },
      [](FileInfo& f) { f.modified_ns += 1; },         [](FileInfo& f) { f.changed_ns += 1; },
  };
  for (const auto& change : changes) {
    FileInfo now = seen;
    change(now);
    EXPECT_FALSE(unchanged_since(now, seen));
  }
  FileInfo later = seen;
  later.looked_ns += 1;  // when a look is taken is no part of what it shows
  EXPECT_TRUE(unchanged_since(later, seen));
}

TEST(Look, AnOpenedFilesLookIsTruthfulWhileLookUpsByNameAreCached) {
  // The stand-in for a network file system's attribute cache answers look-ups by name with what
  // it answered first; a look through an opened file sees the file that stands there now, and
  // carries the clock from just before it.
  ScratchDir d;
  write_file(d / "f", "first");
  set_name_lookup_cache(true);
  auto by_name = lstat(d / "f");
  ASSERT_TRUE(by_name);
  write_file(d / "g", "second, longer");
  std::filesystem::rename(d / "g", d / "f");
  auto again = lstat(d / "f");
  struct timespec before {};
  ::clock_gettime(CLOCK_REALTIME, &before);
  auto opened = open_for_read(d / "f");
  ASSERT_TRUE(opened);
  auto truthful = stat(*opened);
  set_name_lookup_cache(false);
  ASSERT_TRUE(again && truthful);
  EXPECT_EQ(again->id, by_name->id);
  EXPECT_EQ(again->size, 5u);
  EXPECT_NE(truthful->id, by_name->id);
  EXPECT_EQ(truthful->size, 14u);
  EXPECT_GE(truthful->looked_ns, static_cast<std::int64_t>(before.tv_sec) * 1'000'000'000 + before.tv_nsec);
  EXPECT_NE(lstat(d / "f")->id, by_name->id);  // off again: answered afresh
}

TEST(Flock, LocksBelongToOpenFilesNotToTheProcess) {
  ScratchDir d;
  auto a = open_lock_file(d / "l", 0600);
  auto b = open_lock_file(d / "l", 0600);
  ASSERT_TRUE(a && b);

  ASSERT_TRUE(try_lock(*a, LockMode::Shared));
  EXPECT_TRUE(try_lock(*b, LockMode::Shared));
  ASSERT_TRUE(unlock(*b));
  EXPECT_EQ(try_lock(*b, LockMode::Exclusive).error().code, EWOULDBLOCK);

  // fcntl record locks would grant this second handle, since both belong to one process.
  ASSERT_TRUE(try_lock(*a, LockMode::Exclusive));
  EXPECT_EQ(try_lock(*b, LockMode::Shared).error().code, EWOULDBLOCK);

  ASSERT_TRUE(a->close());
  EXPECT_TRUE(try_lock(*b, LockMode::Exclusive));
}

TEST(WriteAll, WritesEveryByteInOrderAcrossItsPieces) {
  ScratchDir d;
  // Bytes that differ from piece to piece, so a piece written twice, skipped or cut short shows.
  std::minstd_rand next(7);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kWritePiece - 1, kWritePiece, kWritePiece + 1,
                                 3 * kWritePiece + 7}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(next());
    const Path path = d / ("f" + std::to_string(size));
    auto file = create_new(path, 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(*file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

TEST(SyncDirectory, FoldersOnly) {
  ScratchDir d;
  write_file(d / "f", "x");
  EXPECT_TRUE(sync_directory(d.path()));
  EXPECT_TRUE(sync_directory(""));
  EXPECT_EQ(sync_directory(d / "f").error().code, ENOTDIR);
  EXPECT_EQ(sync_directory(d / "missing").error().code, ENOENT);
}

TEST(Env, EmptyIsSetAndTempDirFallsBack) {
  {
    ScopedEnv v("OSTREL_TEST_VARIABLE", "");
    EXPECT_EQ(env_var("OSTREL_TEST_VARIABLE"), std::optional<std::string>(""));
  }
  EXPECT_EQ(env_var("OSTREL_TEST_VARIABLE"), std::nullopt);
  {
    ScopedEnv raw("OSTREL_TEST_VARIABLE", "\xff\xfe");
    EXPECT_EQ(env_var("OSTREL_TEST_VARIABLE"), std::optional<std::string>("\xff\xfe"));
  }

  struct Case {
    std::optional<std::string> tmpdir;
    Path want;
  };
  const Case cases[] = {{"/var/t", "/var/t"}, {std::nullopt, "/tmp"}, {"", "/tmp"}};
  for (const Case& c : cases) {
    ScopedEnv t("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_dir(), c.want);
  }
}

}  // namespace
}  // namespace ostrel::platform
