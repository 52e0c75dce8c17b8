/*
 * Parses, builds and adjusts POSIX access ACLs held in the kernel's extended-attribute byte form,
 * and reads or writes them through an open descriptor. for_each_entry walks the entries in place
 * and decodes their little-endian tag and permission fields. mode_entries picks out the entries a
 * file mode reflects, and mode, narrowed_to and mode_granting_no_more are computed from them.
 * parse is the gate: read_access_acl returns only bytes that parse accepts. In test builds,
 * set_acl_refusal can make reads or sets fail with a chosen error.
 */
#include "platform/access_acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

#include "platform/test_hooks.h"

#if defined(OSTREL_TEST_HOOKS)
#include <atomic>
#endif

namespace ostrel::platform {
namespace {

constexpr char kAttribute[] = "system.posix_acl_access";
constexpr std::uint32_t kVersion = 2;
// The header holds the 4-byte version. Each entry is 2 bytes of tag, 2 of permission bits and 4 of
// id, as of_mode writes it.
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kEntryBytes = 8;

// Entry tags.
constexpr std::uint16_t kOwner = 0x01;
constexpr std::uint16_t kNamedUser = 0x02;
constexpr std::uint16_t kOwningGroup = 0x04;
constexpr std::uint16_t kNamedGroup = 0x08;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;

// Builds the value from the last byte down, so the first byte is the least significant: bytes 02
// 00 00 00 with width 4 give 2. Callers keep at + width within the span.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = v << 8 | bytes[at + i];
  return v;
}

struct Entry {
  std::uint32_t tag;
  std::uint32_t perm;
  std::size_t at;  // where the entry starts in the bytes
};

template <class Visit>
void for_each_entry(std::span<const std::uint8_t> bytes, Visit&& visit) {
  // Only whole 8-byte entries are visited; a trailing partial entry is skipped, and parse rejects
  // such lengths anyway.
  for (std::size_t at = kHeaderBytes; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
    visit(Entry{little_endian(bytes, at, 2), little_endian(bytes, at + 2, 2), at});
  }
}

// The bits of the entries that a file's mode shows.
struct ModeEntries {
  std::uint32_t owner = 0;
  std::uint32_t owning_group = 0;
  std::uint32_t other = 0;
  std::optional<std::uint32_t> mask;
};

// If a tag repeats, the last entry wins; parse admits exactly one owner, owning-group and others
// entry, and at most one mask.
ModeEntries mode_entries(std::span<const std::uint8_t> bytes) {
  ModeEntries m;
  for_each_entry(bytes, [&](const Entry& e) {
    if (e.tag == kOwner) m.owner = e.perm;
    if (e.tag == kOwningGroup) m.owning_group = e.perm;
    if (e.tag == kOther) m.other = e.perm;
    if (e.tag == kMask) m.mask = e.perm;
  });
  return m;
}

#if defined(OSTREL_TEST_HOOKS)
struct Refusal {
  std::atomic<int> read{0};
  std::atomic<int> set{0};
};

Refusal& refusal() {
  static Refusal instance;
  return instance;
}
#endif

}  // namespace

std::optional<AccessAcl> AccessAcl::parse(std::span<const std::uint8_t> bytes) {
  // The length must be the header plus whole entries: 28 bytes (three entries) pass, 30 do not.
  if (bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % kEntryBytes != 0 ||
      little_endian(bytes, 0, 4) != kVersion) {
    return std::nullopt;
  }
  bool known = true;
  int owners = 0, owning_groups = 0, others = 0, masks = 0, named = 0;
  for_each_entry(bytes, [&](const Entry& e) {
    if (e.perm > 7) known = false;
    switch (e.tag) {
      case kOwner: ++owners; break;
      case kOwningGroup: ++owning_groups; break;
      case kOther: ++others; break;
      case kMask: ++masks; break;
      case kNamedUser:
      case kNamedGroup: ++named; break;
      default: known = false;
    }
  });
  // Permission values above 7 or unknown tags reject the ACL. Named entries are only valid
  // alongside a mask.
  if (!known || owners != 1 || owning_groups != 1 || others != 1 || masks > 1 || (named > 0 && masks == 0)) {
    return std::nullopt;
  }
  return AccessAcl(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

AccessAcl AccessAcl::of_mode(std::uint32_t mode) {
  std::vector<std::uint8_t> bytes;
  auto put = [&](std::uint32_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto entry = [&](std::uint16_t tag, std::uint32_t perm) {
    put(tag, 2);
    put(perm, 2);
    put(0xffffffff, 4);  // no id
  };
  put(kVersion, 4);
  // Mode 0640 gives owner 6, owning group 4 and others 0.
  entry(kOwner, mode >> 6 & 7);
  entry(kOwningGroup, mode >> 3 & 7);
  entry(kOther, mode & 7);
  return AccessAcl(std::move(bytes));
}

std::uint32_t AccessAcl::mode() const {
  const ModeEntries m = mode_entries(bytes_);
  // With a mask, the group bits shown are the mask's: owning group 7 and mask 5 show as group 5.
  return m.owner << 6 | m.mask.value_or(m.owning_group) << 3 | m.other;
}

AccessAcl AccessAcl::narrowed_to(std::uint32_t mode) const {
  // When a mask exists, chmod's group bits act on the mask and leave the owning-group entry alone.
  const std::uint32_t group_class = mode_entries(bytes_).mask ? kMask : kOwningGroup;
  std::vector<std::uint8_t> out = bytes_;
  for_each_entry(bytes_, [&](const Entry& e) {
    // Named entries, and the owning group when a mask exists, keep all their bits.
    std::uint32_t kept = 7;
    if (e.tag == kOwner) kept = mode >> 6 & 7;
    if (e.tag == group_class) kept = mode >> 3 & 7;
    if (e.tag == kOther) kept = mode & 7;
    // Only the low byte of the permission field is rewritten; parse keeps values at or below 7.
    out[e.at + 2] = static_cast<std::uint8_t>(e.perm & kept);  // the bits' high byte is 0
  });
  return AccessAcl(std::move(out));
}

std::uint32_t AccessAcl::mode_granting_no_more() const {
  const ModeEntries m = mode_entries(bytes_);
  // With no mask, 7 bounds nothing.
  const std::uint32_t mask = m.mask.value_or(7);
  // Example: owning group 7 and mask 5 give group 5. A named user granting 4 then lowers both
  // group and others to 4.
  std::uint32_t group = m.owning_group & mask;
  std::uint32_t other = m.other;
  for_each_entry(bytes_, [&](const Entry& e) {
    if (e.tag != kNamedUser && e.tag != kNamedGroup) return;
    // A named user may or may not belong to the owning group, so both classes are bounded by what
    // the entry grants. A member of a named group who is in the owning group too kept at least
    // the owning group's bits, so a named group bounds only the others.
    const std::uint32_t granted = e.perm & mask;
    if (e.tag == kNamedUser) group &= granted;
    other &= granted;
  });
  return m.owner << 6 | group << 3 | other;
}

OsResult<std::optional<AccessAcl>> read_access_acl(const File& file) {
#if defined(OSTREL_TEST_HOOKS)
  if (const int refused = refusal().read.load()) return std::unexpected(OsError{refused});
#endif
  // Room for 32 entries, so one call reads any ACL written by hand; a longer one is measured first.
  std::vector<std::uint8_t> value(kHeaderBytes + 32 * kEntryBytes);
  for (;;) {
    const ssize_t n = ::fgetxattr(file.fd(), kAttribute, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      break;
    }
    // ENODATA means the file has no extended ACL, only its mode.
    if (errno == ENODATA) return std::nullopt;
    if (errno != ERANGE) return std::unexpected(OsError{errno});
    // ERANGE means the buffer was too small. The size is asked for and the loop reads again, since
    // the attribute may grow between the two calls.
    const ssize_t needed = ::fgetxattr(file.fd(), kAttribute, nullptr, 0);
    if (needed < 0) {
      if (errno == ENODATA) return std::nullopt;
      return std::unexpected(OsError{errno});
    }
    value.resize(static_cast<std::size_t>(needed));
  }
  auto acl = AccessAcl::parse(value);
  // Bytes that parse rejects are reported as EINVAL.
  if (!acl) return std::unexpected(OsError{EINVAL});
  return acl;
}

OsResult<void> set_access_acl(const File& file, const AccessAcl& acl) {
#if defined(OSTREL_TEST_HOOKS)
  if (const int refused = refusal().set.load()) return std::unexpected(OsError{refused});
#endif
  const std::span<const std::uint8_t> bytes = acl.bytes();
  // Flags 0 create the attribute or replace it.
  if (::fsetxattr(file.fd(), kAttribute, bytes.data(), bytes.size(), 0) != 0) return std::unexpected(OsError{errno});
  return {};
}

#if defined(OSTREL_TEST_HOOKS)
// Zero in either field lets that call reach the system again.
void set_acl_refusal(AclRefusal refused) {
  refusal().read.store(refused.read);
  refusal().set.store(refused.set);
}
#endif

}  // namespace ostrel::platform
