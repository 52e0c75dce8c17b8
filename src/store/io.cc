#include "store/io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "errors/shared_texts.h"
#include "errors/text_form.h"
#include "errors/try.h"
#include "platform/access_acl.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/secure_memory.h"
#include "platform/test_hooks.h"
#include "store/io_internal.h"

namespace ostrel::store {
namespace {

IoError os_error(platform::OsError e) { return IoError::from_os(e.code); }

IoError not_regular_file() { return IoError(IoError::InvalidInput, "not a regular file"); }

std::uint32_t file_mode(FileAccess access) { return access == FileAccess::Private ? 0600 : 0666; }
std::uint32_t dir_mode(FileAccess access) { return access == FileAccess::Private ? 0700 : 0777; }

// The folder holding `path`'s entry; "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string hex_digits(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0x0f];
  return out;
}

// Makes a change of `dir`'s entries (a rename, a deletion) survive power loss.
StoreResult<void> sync_folder(const std::filesystem::path& dir) {
  if (auto synced = platform::sync_directory(dir); !synced) {
    return std::unexpected(StoreError::io(dir, os_error(synced.error())));
  }
  platform::step_reached(platform::step::kDirSynced, dir);
  return {};
}

// The temporary file is gone once a write fails; its own deletion failing changes nothing.
void discard(const std::filesystem::path& temp) { (void)platform::remove_file(temp); }

}  // namespace

namespace {

// The checks that open every bounded read, given the file opened without blocking (so a FIFO's
// type is refused before any read waits): its look, taken through the descriptor, must show a
// regular file of at most `max` bytes.
IoResult<OpenedFile> check_opened(platform::File file, std::uint64_t max) {
  auto info = platform::stat(file);
  if (!info) return std::unexpected(os_error(info.error()));
  if (info->type != platform::FileType::Regular) {
    return std::unexpected(not_regular_file());
  }
  if (auto blocking = platform::clear_nonblocking(file); !blocking) {
    return std::unexpected(os_error(blocking.error()));
  }
  if (info->size > max) {
    return std::unexpected(IoError(IoError::InvalidData, errors::size_above_maximum("file", info->size, max)));
  }
  return OpenedFile{std::make_shared<const platform::File>(std::move(file)), *info};
}

// The bytes of a file that check_opened passed, from where its descriptor stands to its end;
// `Bytes` is a public or a wiping byte vector.
template <class Bytes>
IoResult<Bytes> read_rest(const OpenedFile& opened, std::uint64_t max) {
  const platform::File& file = *opened.file;
  // Files such as those under /proc report size 0 yet have content, and a file may grow while it
  // is read: past the reported size the buffer grows, but never beyond max + 1 bytes.
  const std::uint64_t limit = max == std::numeric_limits<std::uint64_t>::max() ? max : max + 1;
  // Nothing but the bytes read is ever seen: the buffer is cut back to them below.
  Bytes buf = [&] {
    if constexpr (std::is_same_v<Bytes, std::vector<std::uint8_t>>) {
      return Bytes(static_cast<std::size_t>(opened.info.size));
    } else {
      return platform::unzeroed_bytes(static_cast<std::size_t>(opened.info.size));
    }
  }();
  std::size_t len = 0;
  for (;;) {
    if (len < buf.size()) {
      auto n = platform::read_some(file, std::span(buf).subspan(len));
      if (!n) return std::unexpected(os_error(n.error()));
      if (*n == 0) break;
      len += *n;
      continue;
    }
    if (len >= limit) break;
    // Buffer full: probe on the stack first, so a file of exactly the reported size is read into
    // its single allocation.
    std::array<std::uint8_t, 64> probe{};
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(probe.size(), limit - len));
    auto n = platform::read_some(file, std::span(probe).first(want));
    if (!n) return std::unexpected(os_error(n.error()));
    if (*n == 0) break;
    const std::size_t grown = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, std::max<std::uint64_t>(len * 2, len + 8192)));
    buf.resize(grown);
    std::memcpy(buf.data() + len, probe.data(), *n);
    if constexpr (!std::is_same_v<Bytes, std::vector<std::uint8_t>>) platform::secure_wipe(probe.data(), probe.size());
    len += *n;
  }
  buf.resize(len);
  if (len > max) {
    return std::unexpected(IoError(IoError::InvalidData, errors::exceeds_maximum("file", max)));
  }
  return buf;
}

// The one body of every bounded read by path.
template <class Bytes>
IoResult<Bytes> read_bounded(platform::OsResult<platform::File> file, std::uint64_t max) {
  if (!file) return std::unexpected(os_error(file.error()));
  OSTREL_TRY_ASSIGN(const OpenedFile opened, check_opened(std::move(*file), max));
  return read_rest<Bytes>(opened, max);
}

}  // namespace

IoResult<std::vector<std::uint8_t>> read_regular_file_bounded(const std::filesystem::path& path,
                                                              std::uint64_t max) {
  return read_bounded<std::vector<std::uint8_t>>(platform::open_for_read(path), max);
}

IoResult<std::optional<OpenedFile>> open_regular(const FileLocation& at, std::uint64_t max) {
  auto file = platform::open_for_read_at(at.folder(), at.name());
  if (!file) {
    if (file.error().code == ENOENT) return std::nullopt;
    // The name was resolved to a regular file; a link standing there now is not followed.
    return std::unexpected(file.error().code == ELOOP ? not_regular_file() : os_error(file.error()));
  }
  return check_opened(std::move(*file), max);
}

IoResult<cord::Buffer> read_opened(const OpenedFile& opened, std::uint64_t max) {
  return read_rest<cord::Buffer>(opened, max);
}

IoResult<FileContents> read_regular_file_bounded(const FileLocation& at, std::uint64_t max) {
  OSTREL_TRY_ASSIGN(std::optional<OpenedFile> opened, open_regular(at, max));
  if (!opened) return std::unexpected(IoError::from_os(ENOENT));
  OSTREL_TRY_ASSIGN(cord::Buffer bytes, read_opened(*opened, max));
  return FileContents{std::move(*opened), std::move(bytes)};
}

IoResult<cord::Buffer> read_secret_file_bounded(const std::filesystem::path& path, std::uint64_t max) {
  return read_bounded<cord::Buffer>(platform::open_for_read(path), max);
}

StoreResult<std::optional<std::vector<std::uint8_t>>> read_optional_file(std::filesystem::path path,
                                                                         std::uint64_t max) {
  auto bytes = read_regular_file_bounded(path, max);
  if (bytes) return std::optional(std::move(*bytes));
  if (bytes.error().kind() == IoError::NotFound) return std::nullopt;
  return std::unexpected(StoreError::io(std::move(path), std::move(bytes.error())));
}

StoreResult<std::optional<FileContents>> read_optional_file(const FileLocation& at, std::uint64_t max) {
  auto contents = read_regular_file_bounded(at, max);
  if (contents) return std::optional(std::move(*contents));
  if (contents.error().kind() == IoError::NotFound) return std::nullopt;
  return std::unexpected(StoreError::io(at.requested(), std::move(contents.error())));
}

StoreResult<void> remove_file_if_present(const std::filesystem::path& path) {
  if (auto removed = platform::remove_file(path); !removed) {
    IoError error = os_error(removed.error());
    if (error.kind() == IoError::NotFound) return {};
    return std::unexpected(StoreError::io(path, std::move(error)));
  }
  platform::step_reached(platform::step::kRemoved, path);
  return sync_folder(folder_of(path));
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || errors::path_text(name) != name) name = "ostrel-write";

  std::array<std::uint8_t, 16> random{};
  platform::random_bytes(random);
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, random.data(), 8);
  std::memcpy(&high, random.data() + 8, 8);

  std::filesystem::path temp = target.parent_path();
  temp /= "." + name + ".tmp." + hex_digits(high) + hex_digits(low);
  return temp;
}

StoreResult<void> rename_replace(const std::filesystem::path& temp,
                                 const std::filesystem::path& target) {
  // rename(2) replaces an existing file in one step, so there is no delete-and-retry fallback.
  if (auto renamed = platform::rename(temp, target); !renamed) {
    discard(temp);
    return std::unexpected(StoreError::io(target, os_error(renamed.error())));
  }
  platform::step_reached(platform::step::kRenamed, target);
  // Without this the new directory entry may be lost on power loss even though the data is safe.
  return sync_folder(folder_of(target));
}

StoreResult<void> create_dir_all(const std::filesystem::path& dir, FileAccess access) {
  if (auto made = platform::create_dir_all(dir, dir_mode(access)); !made) {
    return std::unexpected(StoreError::io(dir, os_error(made.error())));
  }
  return {};
}

StoreResult<FileLocation> locate_for_write(const std::filesystem::path& path, FileAccess access) {
  OSTREL_TRY(create_dir_all(folder_of(path), access));
  auto at = FileLocation::resolve(path);
  if (!at) return std::unexpected(StoreError::io(path, std::move(at).error()));
  return std::move(*at);
}

StoreResult<WriteOutcome> write_atomic(const FileLocation& at, std::span<const std::uint8_t> bytes,
                                       FileAccess access, ReplaceOnly only) {
  const std::span<const std::uint8_t> one[] = {bytes};
  return write_atomic(at, Pieces(one), access, std::move(only));
}

namespace {

// What a new file keeps of the file it replaces: its permission bits, set exactly, and where the
// file system keeps ACLs, its access ACL (narrowed to those bits), which sets them itself.
struct KeptPermissions {
  std::uint32_t mode = 0;
  std::optional<platform::AccessAcl> acl;
};

// The permissions of the file a KeepTarget write replaces, taken through that file opened at the
// name now; none when there is nothing to keep (the new file is then made as Workspace says).
StoreResult<std::optional<KeptPermissions>> kept_permissions(const FileLocation& at, const ReplaceOnly& only) {
  KeptPermissions kept;
  const platform::File* source = nullptr;
  std::optional<platform::File> opened_here;
  if (const OpenedFile* read = only.read()) {
    // A guarded write keeps the read and write bits of the file that was read, the one its rename
    // may replace, held open since: an execute, set-id or sticky bit set on a shared vault is not
    // carried over to a file this process wrote, nor a bit granted since the read; a bit taken
    // since stays taken (the ACL read now may have gone with it). Should the name hold another
    // file by now, the last look refuses the write.
    auto now = platform::stat(*read->file);
    if (!now) return std::unexpected(StoreError::io(at.path(), os_error(now.error())));
    kept.mode = read->info.mode & now->mode & 0666;
    source = read->file.get();
  } else if (only.replaces_anything()) {
    // An unguarded write takes the rwx bits of the regular file that stands at the name now.
    auto file = platform::open_for_read_at(at.folder(), at.name());
    if (!file) return std::nullopt;
    auto info = platform::stat(*file);
    if (!info || info->type != platform::FileType::Regular) return std::nullopt;
    kept.mode = info->mode & 0777;
    source = &opened_here.emplace(std::move(*file));
  } else {
    return std::nullopt;
  }
  auto acl = platform::read_access_acl(*source);
  if (!acl) {
    // A file system without ACLs has none to carry, and the mode says everything. Any other
    // failure leaves unknown what the file grants: with an ACL its group bits show the mask, which
    // may grant the owning group more than its entry does, and its other bits may reach a named
    // user an entry denies. No mode is sure to grant no more, so the write is refused instead.
    if (acl.error().code == EOPNOTSUPP) return kept;
    return std::unexpected(StoreError::io(at.path(), os_error(acl.error())));
  }
  // A file without an extended ACL gets the one its mode makes, which leaves the new file none:
  // not even one inherited from a folder's default ACL, whose named entries the kept group bits
  // would otherwise open as its mask.
  kept.acl = *acl ? (*acl)->narrowed_to(kept.mode) : platform::AccessAcl::of_mode(kept.mode);
  return kept;
}

// Gives the new file the kept permissions. Setting the ACL sets the mode's bits as well, so no
// chmod follows it (one would set the mask).
platform::OsResult<void> give(const platform::File& file, const KeptPermissions& kept) {
  if (!kept.acl) return platform::set_mode(file, kept.mode);
  if (platform::set_access_acl(file, *kept.acl)) return {};
  // An ACL the file system will not set: the mode alone must grant no one more than the ACL did,
  // which the kept bits would not (see kept_permissions); named entries' grants are lost.
  return platform::set_mode(file, kept.acl->mode_granting_no_more());
}

}  // namespace

StoreResult<WriteOutcome> write_atomic(const FileLocation& at, Pieces pieces, FileAccess access, ReplaceOnly only) {
  OSTREL_TRY_ASSIGN(const std::optional<OpenedFile> written, write_atomic_kept(at, pieces, access, std::move(only)));
  return written ? WriteOutcome::Written : WriteOutcome::TargetChanged;
}

StoreResult<std::optional<OpenedFile>> write_atomic_kept(const FileLocation& at, Pieces pieces, FileAccess access,
                                                         ReplaceOnly only) {
  const platform::File& folder = at.folder();

  std::optional<KeptPermissions> permissions;
  if (access == FileAccess::KeepTarget) {
    OSTREL_TRY_ASSIGN(permissions, kept_permissions(at, only));
  }

  const std::filesystem::path temp = temp_path_for(at.path());
  const std::filesystem::path temp_name = temp.filename();
  // While being written the file is readable by no one else; the kept permissions come afterwards.
  auto file = platform::create_new_at(folder, temp_name, permissions ? 0600 : file_mode(access));
  if (!file) return std::unexpected(StoreError::io(temp, os_error(file.error())));

  auto discard_temp = [&] { (void)platform::remove_at(folder, temp_name); };
  auto fail = [&](platform::OsError e) -> StoreResult<std::optional<OpenedFile>> {
    (void)file->close();
    discard_temp();
    return std::unexpected(StoreError::io(temp, os_error(e)));
  };
  if (permissions) {
    if (auto given = give(*file, *permissions); !given) return fail(given.error());
  }
  for (std::span<const std::uint8_t> piece : pieces) {
    if (auto written = platform::write_all(*file, piece); !written) return fail(written.error());
  }
  if (auto synced = platform::sync(*file); !synced) return fail(synced.error());
  // A second descriptor keeps the file written open once this one is closed: until the caller
  // lets go, no file put at the name later can have its inode number.
  auto kept = file->duplicate();
  if (!kept) return fail(kept.error());
  auto written = platform::stat(*kept);
  if (!written) return fail(written.error());
  // A close can report a deferred write error (e.g. on network file systems).
  if (auto closed = file->close(); !closed) {
    discard_temp();
    return std::unexpected(StoreError::io(temp, os_error(closed.error())));
  }
  platform::step_reached(platform::step::kTempSynced, at.path());

  // The last look before the rename: the name must still hold what the caller read.
  if (!only.allows(only.replaces_anything() ? std::nullopt : at.look())) {
    discard_temp();
    return std::nullopt;
  }
  // rename(2) replaces an existing entry in one step, so there is no delete-and-retry fallback.
  if (auto renamed = platform::rename_at(folder, temp_name, at.name()); !renamed) {
    discard_temp();
    return std::unexpected(StoreError::io(at.path(), os_error(renamed.error())));
  }
  platform::step_reached(platform::step::kRenamed, at.path());
  // Without this the new directory entry may be lost on power loss even though the data is safe.
  if (auto synced = platform::sync_directory(folder); !synced) {
    return std::unexpected(StoreError::io(folder_of(at.path()), os_error(synced.error())));
  }
  platform::step_reached(platform::step::kDirSynced, folder_of(at.path()));
  return OpenedFile{std::make_shared<const platform::File>(std::move(*kept)), *written};
}

IoResult<bool> file_holds(const OpenedFile& opened, Pieces pieces, AfterCheck after) {
  const platform::File& file = *opened.file;
  std::uint64_t total = 0;
  for (std::span<const std::uint8_t> piece : pieces) total += piece.size();
  if (opened.info.size != total) return false;

  // Read in slices, so that checking a file never holds it in memory.
  constexpr std::size_t kSlice = std::size_t{1} << 20;
  std::vector<std::uint8_t> slice(static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, total)) + 1);
  std::size_t piece = 0;
  std::size_t in_piece = 0;
  for (;;) {
    auto n = platform::read_some(file, slice);
    if (!n) return std::unexpected(os_error(n.error()));
    if (*n == 0) break;
    std::span<const std::uint8_t> got(slice.data(), *n);
    while (!got.empty()) {
      while (piece < pieces.size() && in_piece == pieces[piece].size()) {
        ++piece;
        in_piece = 0;
      }
      if (piece == pieces.size()) return false;  // longer than written (it grew)
      const std::size_t k = std::min(got.size(), pieces[piece].size() - in_piece);
      if (!std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(k), pieces[piece].begin() + static_cast<std::ptrdiff_t>(in_piece))) {
        return false;
      }
      got = got.subspan(k);
      in_piece += k;
    }
  }
  while (piece < pieces.size() && in_piece == pieces[piece].size()) {
    ++piece;
    in_piece = 0;
  }
  const bool same = piece == pieces.size();
  if (same && after == AfterCheck::DropCached) platform::drop_cached_pages(file);
  return same;
}

IoResult<bool> file_holds(const FileLocation& at, Pieces pieces, std::uint64_t max, AfterCheck after) {
  OSTREL_TRY_ASSIGN(const std::optional<OpenedFile> opened, open_regular(at, max));
  if (!opened) return std::unexpected(IoError::from_os(ENOENT));
  return file_holds(*opened, pieces, after);
}

IoResult<std::optional<platform::FileInfo>> still_holds(const FileLocation& at, const platform::FileInfo& seen,
                                                        Pieces pieces, std::uint64_t max) {
  OSTREL_TRY_ASSIGN(const std::optional<OpenedFile> now,
                    still_holds_open(at, seen, /*held_open=*/false, max,
                                     [&](const OpenedFile& opened) { return file_holds(opened, pieces); }));
  if (!now) return std::nullopt;
  return now->info;
}

StoreResult<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               FileAccess access) {
  OSTREL_TRY_ASSIGN(const FileLocation at, locate_for_write(path, access));
  OSTREL_TRY_ASSIGN(const WriteOutcome outcome, write_atomic(at, bytes, access, ReplaceOnly::anything()));
  (void)outcome;  // anything may be replaced
  return {};
}

}  // namespace ostrel::store
