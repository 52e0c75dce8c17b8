// The one bounded reader and the one atomic writer of every stored file, with the small steps
// around them. They take no locks: callers hold the store's locks where a file is shared between
// processes. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cord/serializer.h"
#include "errors/store_error.h"
#include "errors/try.h"
#include "platform/file.h"
#include "store/file_location.h"

namespace ostrel::store {

// Permissions of what a write creates.
enum class FileAccess {
  Workspace,   // files 0666, folders 0777, both less the umask: the workspace's own files
  Private,     // files 0600, folders 0700: everything under the state directory
  KeepTarget,  // a guarded write keeps the read and write bits of the file read, an unguarded one the
               // rwx bits of the file replaced (never set-id or sticky), and both its access ACL
               // narrowed to them; as Workspace while missing
};

// Reads a whole regular file of at most `max` bytes. Anything else (directory, FIFO, device,
// socket) fails with kind InvalidInput "not a regular file" without being read; a file whose
// size is above `max` fails with kind InvalidData before anything is allocated; a file that grows
// past `max` while being read fails too. Never holds more than max + 1 bytes. Other failures are
// the operating system's, a missing file being kind NotFound.
IoResult<std::vector<std::uint8_t>> read_regular_file_bounded(const std::filesystem::path& path,
                                                              std::uint64_t max);

// A file's bytes, and the file they were read from: its metadata, looked at before reading, and
// the descriptor that read them, still open (a guard made from it, ReplaceOnly::file, knows the
// file by its identity).
struct FileContents : OpenedFile {
  cord::Buffer bytes;
};

// The regular file at `at`, opened for reading, and its look; none when the name holds nothing.
// A symbolic link there is "not a regular file"; other refusals as read_regular_file_bounded.
IoResult<std::optional<OpenedFile>> open_regular(const FileLocation& at, std::uint64_t max);
// The bytes of a file open_regular opened, read from where its descriptor stands (the start for a
// file just opened) within the same limit.
IoResult<cord::Buffer> read_opened(const OpenedFile& opened, std::uint64_t max);

// read_regular_file_bounded of the file at `at`; a symbolic link there is "not a regular file".
IoResult<FileContents> read_regular_file_bounded(const FileLocation& at, std::uint64_t max);

// read_regular_file_bounded into memory that is wiped when it grows or is freed, for files that
// hold a secret in the clear (an invitation's seed).
IoResult<cord::Buffer> read_secret_file_bounded(const std::filesystem::path& path, std::uint64_t max);

// The bounded read of the operations layer's commit and recovery code, where a missing file is an
// answer rather than a failure: nothing for kind NotFound, StoreError::Io naming `path` for every
// other failure, size limits included. The operations layer wraps the error as its own.
StoreResult<std::optional<std::vector<std::uint8_t>>> read_optional_file(std::filesystem::path path,
                                                                         std::uint64_t max);
// The same at a resolved location, with the metadata of the file read; errors name at.requested().
StoreResult<std::optional<FileContents>> read_optional_file(const FileLocation& at, std::uint64_t max);

// Deletes a file; a missing file or folder counts as deleted. The deletion is synced, so the file
// does not come back after a power loss.
StoreResult<void> remove_file_if_present(const std::filesystem::path& path);

// Moves `temp` over `target` in one step and syncs the folder. On failure the temporary file is
// deleted and the error names the target.
StoreResult<void> rename_replace(const std::filesystem::path& temp,
                                 const std::filesystem::path& target);

// Creates `dir` with every missing ancestor (folders as `access` says); an existing directory is
// success. The error names `dir`.
StoreResult<void> create_dir_all(const std::filesystem::path& dir, FileAccess access);

// A file's bytes as consecutive pieces, written or compared without first copying them together.
using Pieces = std::span<const std::span<const std::uint8_t>>;

// Creates the folder of `path` and resolves the file's location there (FileLocation::resolve);
// a failure is Io naming the folder or `path`.
StoreResult<FileLocation> locate_for_write(const std::filesystem::path& path, FileAccess access);

// Replaces the whole content of the file at `at`: writes a new temporary sibling, syncs and closes
// it, checks that the name still holds what `only` allows (looked at through the file opened
// there, FileLocation::look), renames the temporary file over the name and syncs the folder. All of it happens in the location's folder without following a link
// at the name, so the file replaced is the one `at` names, never one a link made meanwhile leads
// to. A crash leaves either the old file or the new one; a failure, or TargetChanged, leaves the
// old one and no temporary file. Reading it back is the caller's step (write_verified).
// REQUIRES: for a file under the state directory, prepare_state_dir has succeeded.
StoreResult<WriteOutcome> write_atomic(const FileLocation& at, std::span<const std::uint8_t> bytes,
                                       FileAccess access, ReplaceOnly only);
// The same for bytes given as pieces.
StoreResult<WriteOutcome> write_atomic(const FileLocation& at, Pieces pieces, FileAccess access, ReplaceOnly only);
// The same, keeping the file written open: it is returned with its look, taken once it was synced
// (none when `only` refused the write). While the caller holds it, a file that anyone puts at the
// name after the rename cannot have its identity, so a read-back can tell the two apart.
StoreResult<std::optional<OpenedFile>> write_atomic_kept(const FileLocation& at, Pieces pieces, FileAccess access,
                                                         ReplaceOnly only);

// What a read-back leaves of the file in the page cache: its pages as they are, or none that can
// go (platform::drop_cached_pages).
enum class AfterCheck { KeepCached, DropCached };

// Whether the file at `at` holds exactly the bytes of `pieces`, compared slice by slice so that
// the file is never held in memory whole. Refusals and failures as read_regular_file_bounded(at,
// max) reports them.
IoResult<bool> file_holds(const FileLocation& at, Pieces pieces, std::uint64_t max,
                          AfterCheck after = AfterCheck::KeepCached);
// The same for a file open_regular opened, read from where its descriptor stands.
IoResult<bool> file_holds(const OpenedFile& opened, Pieces pieces, AfterCheck after = AfterCheck::KeepCached);

// Whether the file at `at` still holds `pieces`, the bytes of the file `seen` shows: a look taken
// now through the opened file answers when it finds that file unchanged since `seen`
// (platform::unchanged_since); otherwise the file's bytes are compared with them. Returns that look
// when the file holds them, none when it holds anything else or nothing. Refusals and failures as
// file_holds.
IoResult<std::optional<platform::FileInfo>> still_holds(const FileLocation& at, const platform::FileInfo& seen,
                                                        Pieces pieces, std::uint64_t max);

// The same for any way of comparing the bytes, keeping the file found open. A look `seen` answers
// when the file found shows it unchanged since (platform::unchanged_since) or, when the file `seen`
// shows has been held open since (`held_open`), whenever it shows the same look: no other file can
// have taken its identity meanwhile, settled or not. Otherwise `holds(opened)` (returning
// IoResult<bool>) tells whether the opened file holds the bytes. Returns the file, still open,
// when it holds them; none when it holds anything else or nothing.
template <class Holds>
IoResult<std::optional<OpenedFile>> still_holds_open(const FileLocation& at,
                                                     const std::optional<platform::FileInfo>& seen, bool held_open,
                                                     std::uint64_t max, Holds&& holds) {
  OSTREL_TRY_ASSIGN(std::optional<OpenedFile> opened, open_regular(at, max));
  if (!opened) return std::nullopt;
  const bool answers = seen && (held_open ? platform::same_look(opened->info, *seen)
                                          : platform::unchanged_since(opened->info, *seen));
  if (!answers) {
    OSTREL_TRY_ASSIGN(const bool same, holds(std::as_const(*opened)));
    if (!same) return std::nullopt;
  }
  return opened;
}

// locate_for_write, then write_atomic whatever the name holds: a symbolic link at `path` is
// resolved first, so the link stays and keeps naming the data; a link to nothing or to anything
// else is refused (Io naming `path`) before anything is written.
// REQUIRES: for a file under the state directory, prepare_state_dir has succeeded.
StoreResult<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               FileAccess access);

}  // namespace ostrel::store
