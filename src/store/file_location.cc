/*
 * Resolves a file path into a location held through open directory handles, so later lookups go
 * through a folder handle and a name rather than the path text. When the path is a symlink, it is
 * followed to its real path, which must be a regular file, and a handle to the folder of the path
 * as given is kept too. look reports what the name currently refers to, and ReplaceOnly decides
 * from such a report whether a replacement may go ahead.
 */
#include "store/file_location.h"

#include <cerrno>
#include <utility>

namespace ostrel::store {

// For example, "dir/link" pointing to "other/file" yields a held handle on "other" and a given
// handle on "dir". For a non-symlink both share one handle.
IoResult<FileLocation> FileLocation::resolve(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // A failed lstat, e.g. for a path that does not exist yet, is not an error: the path is used as
  // it is.
  if (auto entry = platform::lstat(path); entry && entry->type == platform::FileType::Symlink) {
    auto real = platform::real_path(path);
    if (!real) return std::unexpected(IoError::from_os(real.error().code));
    auto info = platform::stat(*real);
    if (!info) return std::unexpected(IoError::from_os(info.error().code));
    if (info->type != platform::FileType::Regular) return std::unexpected(IoError(IoError::InvalidInput, "not a regular file"));
    target = std::move(*real);
  }
  std::filesystem::path name = target.filename();
  // A path with no usable final name, such as "." or "..", is refused as EISDIR.
  if (name.empty() || name == "." || name == "..") return std::unexpected(IoError::from_os(EISDIR));
  std::filesystem::path folder_path = target.parent_path();
  auto folder = platform::open_directory(folder_path);
  if (!folder) return std::unexpected(IoError::from_os(folder.error().code));
  auto held = std::make_shared<const platform::File>(std::move(*folder));
  std::shared_ptr<const platform::File> given = held;
  if (target != path) {
    auto given_folder = platform::open_directory(path.parent_path());
    if (!given_folder) return std::unexpected(IoError::from_os(given_folder.error().code));
    given = std::make_shared<const platform::File>(std::move(*given_folder));
  }
  return FileLocation(std::move(held), std::move(given), path, std::move(target), std::move(folder_path),
                      std::move(name));
}

// Opens the name relative to the held folder. ENOENT gives nullopt, and ELOOP is reported as a
// Symlink. Any other failure, including a failed stat of the opened file, gives an entry of type
// Other.
std::optional<platform::FileInfo> FileLocation::look() const {
  auto file = platform::open_for_read_at(*folder_, name_);
  if (file) {
    if (auto info = platform::stat(*file)) return *info;
  } else if (file.error().code == ENOENT) {
    return std::nullopt;
  }
  platform::FileInfo unknown;
  unknown.type = !file && file.error().code == ELOOP ? platform::FileType::Symlink : platform::FileType::Other;
  return unknown;
}

bool ReplaceOnly::allows(const std::optional<platform::FileInfo>& entry) const {
  switch (kind_) {
    case Kind::Anything:
      return true;
    case Kind::Nothing:
      return !entry;
    case Kind::File:
      // The file read is still open, so no other file can have its identity; its size and
      // modification time tell whether its content changed since. Its mode, owner or links, and
      // with them its change time, may have changed: the replacement keeps the mode read.
      return entry && entry->type == platform::FileType::Regular && entry->id == read_.info.id &&
             entry->size == read_.info.size && entry->modified_ns == read_.info.modified_ns;
  }
  // Reached only for a kind_ outside the three handled cases.
  return false;
}

std::optional<std::uint32_t> ReplaceOnly::read_mode() const {
  // Only a File rule carries a read mode to keep; the other kinds give nullopt.
  if (kind_ != Kind::File) return std::nullopt;
  return read_.info.mode;
}

}  // namespace ostrel::store
