// Where a stored file lives, resolved once: an open handle on the folder that holds it and the
// file's name there. Reads, the temporary file and the rename of a write all work relative to that
// handle and never follow a link at the name, so a link or folder swapped after the resolution
// cannot redirect a write to another file. Copies share the handle; safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "errors/store_error.h"
#include "platform/file.h"

namespace ostrel::store {

class FileLocation {
 public:
  // Resolves `path` now. A symbolic link at the name stands for the regular file it leads to,
  // whose folder and name are used from then on; a link that leads nowhere is kind NotFound, one
  // to anything but a regular file kind InvalidInput "not a regular file". The folder must exist
  // (kind NotFound otherwise); the file need not.
  static IoResult<FileLocation> resolve(const std::filesystem::path& path);

  // The file's path: `path` as given, or for a link the file it leads to. I/O errors name it.
  const std::filesystem::path& path() const { return path_; }
  // `path` as given to resolve: what a file's own refusals name.
  const std::filesystem::path& requested() const { return requested_; }
  const std::filesystem::path& folder_path() const { return folder_path_; }
  const std::filesystem::path& name() const { return name_; }
  const platform::File& folder() const { return *folder_; }
  // The folder `requested()` names its entry in, held since resolve: folder() unless the name
  // was a link. Files that belong beside the name (a workspace's lock) are opened there.
  const platform::File& given_folder() const { return *given_folder_; }
  // What the name holds now, looked at through the file opened there: a link at the name is not
  // followed, and the open makes a network file system revalidate what it cached for the name.
  // None when the name holds nothing; something that cannot be opened for reading (a link, a
  // socket, a file this user may not read) is an entry of type Symlink or Other without identity.
  std::optional<platform::FileInfo> look() const;

 private:
  FileLocation(std::shared_ptr<const platform::File> folder, std::shared_ptr<const platform::File> given_folder,
               std::filesystem::path requested, std::filesystem::path path, std::filesystem::path folder_path,
               std::filesystem::path name)
      : folder_(std::move(folder)), given_folder_(std::move(given_folder)), requested_(std::move(requested)),
        path_(std::move(path)), folder_path_(std::move(folder_path)), name_(std::move(name)) {}

  std::shared_ptr<const platform::File> folder_;
  std::shared_ptr<const platform::File> given_folder_;
  std::filesystem::path requested_;
  std::filesystem::path path_;
  std::filesystem::path folder_path_;
  std::filesystem::path name_;
};

// A regular file held open and its look, taken through that descriptor. While the descriptor is
// open the file's inode number cannot be handed to another file, so a file found at a name with
// this identity is this very file. Copies share the descriptor.
struct OpenedFile {
  std::shared_ptr<const platform::File> file;
  platform::FileInfo info;
};

// What a write requires of the file it replaces, looked at just before the rename: anything, no
// file at all, or exactly the file that was read, kept open until then, with the content it had:
// the same identity, size and modification time.
class ReplaceOnly {
 public:
  static ReplaceOnly anything() { return ReplaceOnly(Kind::Anything, {}); }
  static ReplaceOnly nothing() { return ReplaceOnly(Kind::Nothing, {}); }
  static ReplaceOnly file(OpenedFile read) { return ReplaceOnly(Kind::File, std::move(read)); }
  // The file that was read, or nothing when none was found.
  static ReplaceOnly file_read(const std::optional<OpenedFile>& read) { return read ? file(*read) : nothing(); }

  // Whether the entry now at the name (its look, none when missing) is what may be replaced.
  bool allows(const std::optional<platform::FileInfo>& entry) const;
  // The permission bits the file that was read had, which its replacement keeps; none unless a
  // file was read.
  std::optional<std::uint32_t> read_mode() const;
  // The file that was read, still open; null unless a file was read.
  const OpenedFile* read() const { return kind_ == Kind::File ? &read_ : nullptr; }
  bool replaces_anything() const { return kind_ == Kind::Anything; }

 private:
  enum class Kind { Anything, Nothing, File };
  ReplaceOnly(Kind kind, OpenedFile read) : kind_(kind), read_(std::move(read)) {}
  Kind kind_;
  OpenedFile read_;  // holds the file read open for as long as the guard lives
};

// How a write guarded by ReplaceOnly ended: written, or refused because the name did not hold the
// file required: before the rename (nothing was written then), or when the write was read back
// (someone put another file at the name, or removed it, after the rename).
enum class [[nodiscard]] WriteOutcome { Written, TargetChanged };

}  // namespace ostrel::store
