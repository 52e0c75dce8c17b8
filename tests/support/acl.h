// Test helpers for POSIX access ACLs, made and read as the kernel keeps them, the extended
// attribute system.posix_acl_access, with the system's own calls rather than the code under test:
// the attribute's bytes from a list of entries, and that attribute of a file or folder read and set.
#pragma once

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

inline constexpr char kAccessAcl[] = "system.posix_acl_access";
inline constexpr char kDefaultAcl[] = "system.posix_acl_default";

// One line of an ACL: its tag, its rwx bits and, for a named user or group, the numeric id (no
// such user need exist).
struct AclEntry {
  enum Tag : std::uint16_t { Owner = 0x01, User = 0x02, OwningGroup = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
  Tag tag;
  std::uint16_t perm;
  std::uint32_t id = 0xffffffff;  // the kernel's "no id" for the unnamed entries
};

// The attribute's bytes: version 2, then each entry as tag, bits and id, little-endian. Entries go
// in the kernel's order: owner, named users, owning group, named groups, mask, other.
inline std::vector<std::uint8_t> acl_bytes(std::initializer_list<AclEntry> entries) {
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// The attribute `name` of the path itself; none when it has none.
inline std::optional<std::vector<std::uint8_t>> acl_of(const std::filesystem::path& p, const char* name = kAccessAcl) {
  std::vector<std::uint8_t> value(65536);
  const ssize_t n = ::lgetxattr(p.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// Sets the attribute `name` of the path; 0, or the errno value of the failure.
inline int set_acl_of(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes,
                      const char* name = kAccessAcl) {
  return ::lsetxattr(p.c_str(), name, bytes.data(), bytes.size(), 0) == 0 ? 0 : errno;
}

// Why the file system of `dir` cannot be tested for ACLs; none when it keeps them (a named-user
// entry set on a probe file there reads back).
inline std::optional<std::string> acls_unsupported(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / ".acl-probe";
  { std::ofstream touch(probe); }
  const std::vector<std::uint8_t> acl = acl_bytes({{AclEntry::Owner, 6},
                                                   {AclEntry::User, 4, 4242},
                                                   {AclEntry::OwningGroup, 0},
                                                   {AclEntry::Mask, 4},
                                                   {AclEntry::Other, 0}});
  const int set = set_acl_of(probe, acl);
  const bool kept = set == 0 && acl_of(probe) == acl;
  std::filesystem::remove(probe);
  if (kept) return std::nullopt;
  return "the file system of " + dir.string() + " keeps no POSIX ACLs" +
         (set != 0 ? " (setting one fails with errno " + std::to_string(set) + ")" : "");
}

}  // namespace ostrel::testing
