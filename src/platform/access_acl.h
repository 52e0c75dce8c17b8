// A file's POSIX access ACL, read and set through an open descriptor as the extended attribute
// system.posix_acl_access, so that a file written in place of another can grant exactly what the
// old one granted. AccessAcl is a value; the functions keep no state. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace ostrel::platform {

// The attribute's bytes as the kernel gives and takes them: a 4-byte version (2), then one 8-byte
// entry per line of the ACL (tag, permission bits, user or group id), little-endian. Every value is
// well formed: an owner, an owning-group and an others entry, and a mask where named entries are.
class AccessAcl {
 public:
  // The ACL those bytes hold; none when they are not a well-formed one.
  static std::optional<AccessAcl> parse(std::span<const std::uint8_t> bytes);
  // The ACL a file of `mode` has without an extended one: the owner, owning group and others
  // entries. Set on a file, it leaves the file no extended ACL, even one it had.
  static AccessAcl of_mode(std::uint32_t mode);

  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // The permission bits a file with this ACL shows in its mode: the owner's, the group class's (the
  // mask, or the owning group's entry where there is none) and the others'.
  std::uint32_t mode() const;

  // The ACL with every bit `mode` lacks taken from the owner, the group class and the others, the
  // entries chmod changes: a named entry keeps its bits, but the mask bounds what it grants.
  AccessAcl narrowed_to(std::uint32_t mode) const;

  // Permission bits that grant no one more than this ACL does on a file that has none. In a mode
  // the group bits reach every member of the owning group and the other bits everyone else, while
  // the ACL may grant the owning group less than its mask and deny a named user or group what it
  // grants others; so no one gets a bit that some entry they might match withholds.
  std::uint32_t mode_granting_no_more() const;

  friend bool operator==(const AccessAcl&, const AccessAcl&) = default;

 private:
  explicit AccessAcl(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

// The file's access ACL; none when it has no extended one (its mode then says everything).
// EOPNOTSUPP where the file system keeps no ACLs; EINVAL for an attribute that is not an ACL.
OsResult<std::optional<AccessAcl>> read_access_acl(const File& file);

// Gives the file this access ACL. It sets the permission bits of the file's mode too (the owner's,
// the group class's and the others'), so a later chmod would change the ACL's mask.
OsResult<void> set_access_acl(const File& file, const AccessAcl& acl);

}  // namespace ostrel::platform
