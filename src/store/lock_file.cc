/*
 * Turns the platform's whole-file lock calls into the store's IoResult errors and builds one
 * retrying wait on top of them. wait_for_lock repeats a non-blocking try until it succeeds, fails
 * with something other than WouldBlock, passes its limit, or the process-wide flag set by
 * end_lock_waits stops it. lock_file_with_wait opens the lock file, by path or inside an open
 * folder, and turns the wait's three outcomes into StoreError::io, workspace_lock_held or a
 * FileLock. WorkspaceLock and StateLock acquire through it after creating or checking their
 * folders.
 */
#include "store/lock_file.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "errors/try.h"
#include "platform/lock.h"

namespace ostrel::store {
namespace {

// Private gives the owner alone read and write; every other access asks for read and write for
// everyone.
std::uint32_t lock_mode(FileAccess access) { return access == FileAccess::Private ? 0600 : 0666; }

// Relaxed ordering is enough because nothing else is published with the flag; a wait sees a change
// at its next check.
std::atomic<bool> lock_waits_ended{false};

IoResult<void> as_io(platform::OsResult<void> r) {
  if (!r) return std::unexpected(IoError::from_os(r.error().code));
  return {};
}

}  // namespace

IoResult<void> try_lock_exclusive(const platform::File& file) {
  return as_io(platform::try_lock(file, platform::LockMode::Exclusive));
}

IoResult<void> try_lock_shared(const platform::File& file) {
  return as_io(platform::try_lock(file, platform::LockMode::Shared));
}

IoResult<void> unlock_file(const platform::File& file) { return as_io(platform::unlock(file)); }

IoResult<platform::File> open_lock_file(const std::filesystem::path& path, FileAccess access) {
  auto file = platform::open_lock_file(path, lock_mode(access));
  if (!file) return std::unexpected(IoError::from_os(file.error().code));
  return std::move(*file);
}

// Releasing first drops the lock this object already held before it takes over the other handle;
// the self check keeps a self-move from closing the handle it would then keep.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

void FileLock::unlock() {
  // A descriptor shared with a forked child keeps the lock past our close; unlocking first
  // ends it for everyone.
  if (file_.is_open()) (void)unlock_file(file_);
}

void FileLock::release() {
  unlock();
  (void)file_.close();
}

IoResult<std::optional<FileLock>> wait_for_lock(platform::File file, bool exclusive, const LockWait& wait) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto attempt = exclusive ? try_lock_exclusive(file) : try_lock_shared(file);
    if (attempt) return FileLock(std::move(file));
    // Only WouldBlock means another holder has the lock; any other error ends the wait at once.
    if (attempt.error().kind() != IoError::WouldBlock) return std::unexpected(std::move(attempt).error());
    const auto waited = std::chrono::steady_clock::now() - start;
    // This check comes after a failed try, so a zero limit or ended waits still allow exactly one
    // try.
    if (waited >= wait.limit || lock_waits_ended.load(std::memory_order_relaxed)) return std::nullopt;
    // With limit 10 s, interval 100 ms and 9.95 s waited, the sleep is cut to 50 ms so the last
    // try falls at the limit; with whole_intervals it stays 100 ms.
    std::this_thread::sleep_for(wait.whole_intervals ? wait.interval : std::min(wait.interval, wait.limit - waited));
  }
}

void end_lock_waits(bool ended) { lock_waits_ended.store(ended, std::memory_order_relaxed); }

namespace {

StoreResult<FileLock> wait_on(IoResult<platform::File> file, const std::filesystem::path& lock_path, bool exclusive) {
  if (!file) return std::unexpected(StoreError::io(lock_path, std::move(file).error()));
  auto lock = wait_for_lock(std::move(*file), exclusive, LockWait{});
  if (!lock) return std::unexpected(StoreError::io(lock_path, std::move(lock).error()));
  // An empty optional means the wait ran out while another holder kept the lock.
  if (!*lock) return std::unexpected(StoreError::workspace_lock_held(lock_path));
  return std::move(**lock);
}

// A folder as given, "." for none, compared by its normal form.
std::filesystem::path folder_form(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent).lexically_normal();
}

}  // namespace

StoreResult<FileLock> lock_file_with_wait(const std::filesystem::path& lock_path, bool exclusive,
                                          FileAccess access) {
  std::filesystem::path dir = lock_path.parent_path();
  // A bare file name has an empty parent, so "." makes create_dir_all target the current folder.
  if (dir.empty()) dir = ".";
  OSTREL_TRY(create_dir_all(dir, access));
  return wait_on(open_lock_file(lock_path, access), lock_path, exclusive);
}

StoreResult<FileLock> lock_file_with_wait(const platform::File& dir, const std::filesystem::path& name,
                                          const std::filesystem::path& lock_path, bool exclusive, FileAccess access) {
  auto file = platform::open_lock_file_at(dir, name, lock_mode(access));
  if (!file) return std::unexpected(StoreError::io(lock_path, IoError::from_os(file.error().code)));
  return wait_on(std::move(*file), lock_path, exclusive);
}

StoreResult<WorkspaceLock> WorkspaceLock::acquire(const WorkspacePaths& paths) {
  OSTREL_TRY(create_dir_all(paths.vault_dir.empty() ? "." : paths.vault_dir, FileAccess::Workspace));
  OSTREL_TRY_ASSIGN(auto lock, lock_file_with_wait(paths.lock_file, true, FileAccess::Workspace));
  return WorkspaceLock(paths.lock_file, std::move(lock));
}

StoreResult<WorkspaceLock> WorkspaceLock::acquire(const WorkspacePaths& paths, const FileLocation& vault_at) {
  // "vault.cord.lock" and "./vault.cord" both normalise to "." and match; a vault in any other
  // folder falls back to locking by path.
  if (folder_form(paths.lock_file) != folder_form(vault_at.requested())) return acquire(paths);
  OSTREL_TRY_ASSIGN(auto lock, lock_file_with_wait(vault_at.given_folder(), paths.lock_file.filename(), paths.lock_file,
                                                   true, FileAccess::Workspace));
  return WorkspaceLock(paths.lock_file, std::move(lock));
}

StoreResult<StateLock> StateLock::acquire(const WorkspacePaths& paths,
                                          std::span<const std::uint8_t> root, bool exclusive) {
  // The state directory is checked before the root's lock path is derived and opened with private
  // access.
  OSTREL_TRY(prepare_state_dir(paths));
  std::filesystem::path path = paths.state_lock_path(root);
  OSTREL_TRY_ASSIGN(auto lock, lock_file_with_wait(path, exclusive, FileAccess::Private));
  return StateLock(std::move(path), std::move(lock), exclusive);
}

}  // namespace ostrel::store
