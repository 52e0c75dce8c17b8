// A file's access ACL: which attribute bytes are an ACL, the mode an ACL shows, the ACL narrowed
// to a mode, the mode that grants no one more than an ACL, and the ACL read and set through
// descriptors on a real file, the one a mode makes removing an extended one.
#include "platform/access_acl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/acl.h"
#include "support/scratch.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::acl_bytes;
using ostrel::testing::acl_of;
using ostrel::testing::AclEntry;
using ostrel::testing::mode_of;
using ostrel::testing::ScratchDir;
using ostrel::testing::write_file;
using enum AclEntry::Tag;

const std::vector<std::uint8_t> kNamedReader =
    acl_bytes({{Owner, 6}, {User, 4, 4242}, {OwningGroup, 4}, {Mask, 4}, {Other, 0}});
const std::vector<std::uint8_t> kOwningGroupDenied =
    acl_bytes({{Owner, 6}, {User, 6, 4242}, {OwningGroup, 0}, {Mask, 6}, {Other, 0}});

TEST(AccessAcl, ParsesOnlyWellFormedAcls) {
  const std::vector<std::uint8_t> cut(kNamedReader.begin(), kNamedReader.end() - 1);
  std::vector<std::uint8_t> version_1 = kNamedReader;
  version_1[0] = 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool want;
  };
  const Case cases[] = {
      {"owner_group_other", acl_bytes({{Owner, 6}, {OwningGroup, 4}, {Other, 4}}), true},
      {"named_user_and_mask", kNamedReader, true},
      {"named_group_and_mask", acl_bytes({{Owner, 7}, {OwningGroup, 5}, {Group, 7, 4343}, {Mask, 7}, {Other, 0}}),
       true},
      {"empty", {}, false},
      {"header_only", acl_bytes({}), false},
      {"version_1", version_1, false},
      {"entry_cut_short", cut, false},
      {"unknown_tag", acl_bytes({{Owner, 6}, {OwningGroup, 4}, {Other, 4}, {AclEntry::Tag(0x40), 0}}), false},
      {"bits_above_rwx", acl_bytes({{Owner, 8}, {OwningGroup, 4}, {Other, 4}}), false},
      {"no_owner", acl_bytes({{OwningGroup, 4}, {Other, 4}}), false},
      {"no_owning_group", acl_bytes({{Owner, 6}, {Other, 4}}), false},
      {"two_others", acl_bytes({{Owner, 6}, {OwningGroup, 4}, {Other, 4}, {Other, 0}}), false},
      {"named_user_without_mask", acl_bytes({{Owner, 6}, {User, 4, 4242}, {OwningGroup, 4}, {Other, 0}}), false},
      {"two_masks", acl_bytes({{Owner, 6}, {User, 4, 4242}, {OwningGroup, 4}, {Mask, 4}, {Mask, 6}, {Other, 0}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = AccessAcl::parse(c.bytes);
    ASSERT_EQ(acl.has_value(), c.want);
    if (acl) {
      EXPECT_EQ(std::vector<std::uint8_t>(acl->bytes().begin(), acl->bytes().end()), c.bytes);
    }
  }
}

TEST(AccessAcl, TheModeItShowsAndTheModeGrantingNoMore) {
  // Without the ACL, the group bits reach the whole owning group and the other bits everyone who
  // is neither owner nor in that group, named users and groups among them.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> acl;
    std::uint32_t shows;
    std::uint32_t granting_no_more;
  };
  const Case cases[] = {
      {"owner_group_other", acl_bytes({{Owner, 7}, {OwningGroup, 5}, {Other, 4}}), 0754, 0754},
      // The named reader's grant is lost; the owning group keeps its own entry.
      {"named_reader", kNamedReader, 0640, 0640},
      // The mask (rw-) is what the group bits show, but the owning group was denied everything.
      {"owning_group_denied", kOwningGroupDenied, 0660, 0600},
      // Others may read, but a named user was denied that; he may be in the owning group or not.
      {"named_user_denied_what_others_get",
       acl_bytes({{Owner, 6}, {User, 0, 4242}, {OwningGroup, 4}, {Mask, 4}, {Other, 4}}), 0644, 0600},
      // A named group's members who are not in the owning group would fall among the others.
      {"named_group_denied_what_others_get",
       acl_bytes({{Owner, 6}, {OwningGroup, 4}, {Group, 0, 4343}, {Mask, 4}, {Other, 4}}), 0644, 0640},
      // A named entry grants only what the mask lets through.
      {"mask_below_named_grant", acl_bytes({{Owner, 6}, {User, 6, 4242}, {OwningGroup, 6}, {Mask, 4}, {Other, 0}}),
       0640, 0640},
      {"mask_below_others", acl_bytes({{Owner, 6}, {User, 6, 4242}, {OwningGroup, 6}, {Mask, 0}, {Other, 4}}), 0604,
       0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = AccessAcl::parse(c.acl);
    ASSERT_TRUE(acl);
    EXPECT_EQ(acl->mode(), c.shows);
    EXPECT_EQ(acl->mode_granting_no_more(), c.granting_no_more);
  }
}

TEST(AccessAcl, NarrowedToAModeAsChmodWouldChangeIt) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> acl;
    std::uint32_t mode;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      // The mask stands for the group class; named entries keep their bits, bounded by it.
      {"with_mask",
       acl_bytes({{Owner, 7}, {User, 7, 4242}, {OwningGroup, 7}, {Group, 5, 4343}, {Mask, 7}, {Other, 7}}), 0640,
       acl_bytes({{Owner, 6}, {User, 7, 4242}, {OwningGroup, 7}, {Group, 5, 4343}, {Mask, 4}, {Other, 0}})},
      {"without_mask", acl_bytes({{Owner, 7}, {OwningGroup, 7}, {Other, 7}}), 0640,
       acl_bytes({{Owner, 6}, {OwningGroup, 4}, {Other, 0}})},
      // Nothing is added that the ACL did not grant.
      {"never_widened", kOwningGroupDenied, 0777, kOwningGroupDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = AccessAcl::parse(c.acl);
    ASSERT_TRUE(acl);
    const AccessAcl narrowed = acl->narrowed_to(c.mode);
    EXPECT_EQ(std::vector<std::uint8_t>(narrowed.bytes().begin(), narrowed.bytes().end()), c.want);
    EXPECT_EQ(narrowed.mode(), acl->mode() & c.mode);
  }
}

TEST(AccessAcl, ReadAndSetThroughDescriptors) {
  ScratchDir d;
  if (auto why = ostrel::testing::acls_unsupported(d.path())) {
    GTEST_SKIP() << *why;
  }
  write_file(d / "f", "x");
  ASSERT_EQ(::chmod((d / "f").c_str(), 0644), 0);
  auto file = open_for_read(d / "f");
  ASSERT_TRUE(file);

  // A file without an extended ACL has none to read.
  auto none = read_access_acl(*file);
  ASSERT_TRUE(none) << none.error().code;
  EXPECT_FALSE(*none);

  // An ACL set through the descriptor is the attribute, sets the mode's bits, and reads back. One
  // with more entries than the first read has room for is read whole.
  std::vector<std::uint8_t> many = acl_bytes({{Owner, 6}});
  for (std::uint32_t id = 5000; id < 5040; ++id) {
    const std::vector<std::uint8_t> entry = acl_bytes({{User, 4, id}});
    many.insert(many.end(), entry.begin() + 4, entry.end());
  }
  const std::vector<std::uint8_t> tail = acl_bytes({{OwningGroup, 0}, {Mask, 4}, {Other, 0}});
  many.insert(many.end(), tail.begin() + 4, tail.end());
  for (const std::vector<std::uint8_t>& bytes : {kOwningGroupDenied, kNamedReader, many}) {
    auto acl = AccessAcl::parse(bytes);
    ASSERT_TRUE(acl);
    ASSERT_TRUE(set_access_acl(*file, *acl));
    EXPECT_EQ(acl_of(d / "f"), bytes);
    EXPECT_EQ(mode_of(d / "f"), acl->mode());
    auto read = read_access_acl(*file);
    ASSERT_TRUE(read) << read.error().code;
    ASSERT_TRUE(*read);
    EXPECT_EQ(**read, *acl);
  }

  // What the kernel refuses is reported, and the file keeps what it had.
  auto out_of_order = AccessAcl::parse(acl_bytes({{Owner, 6}, {OwningGroup, 0}, {User, 4, 4242}, {Mask, 4}, {Other, 0}}));
  ASSERT_TRUE(out_of_order);
  auto refused = set_access_acl(*file, *out_of_order);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EINVAL);
  EXPECT_EQ(acl_of(d / "f"), many);

  // The ACL a mode makes is its three entries; set, it leaves the file no extended ACL.
  const AccessAcl plain = AccessAcl::of_mode(0640);
  EXPECT_EQ(std::vector<std::uint8_t>(plain.bytes().begin(), plain.bytes().end()),
            acl_bytes({{Owner, 6}, {OwningGroup, 4}, {Other, 0}}));
  ASSERT_TRUE(set_access_acl(*file, plain));
  EXPECT_EQ(acl_of(d / "f"), std::nullopt);
  EXPECT_EQ(mode_of(d / "f"), 0640u);
  auto none_again = read_access_acl(*file);
  ASSERT_TRUE(none_again);
  EXPECT_FALSE(*none_again);
}

}  // namespace
}  // namespace ostrel::platform
