#include "core/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv;

// Mount points and roots as the kernel escapes them: a space, tab, line feed and backslash as three
// octal digits; nothing else is an escape.
TEST(MountTable, FieldEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/mnt/a\\040b", "/mnt/a b"},
      {"/mnt/t\\011\\012\\134x", "/mnt/t\t\n\\x"},
      {"/mnt/\\377", "/mnt/\xFF"},
      {"/mnt/\\400", "/mnt/\\400"},  // past a byte: no escape
      {"/mnt/\\08", "/mnt/\\08"},    // 8 is no octal digit
      {"/mnt/\\04", "/mnt/\\04"},    // cut short at the end
      {"/mnt/\\", "/mnt/\\"},
      {"\\040\\040", "  "},
      {"", ""},
  };
  for (const auto& [field, want] : cases) EXPECT_EQ(mounts::decode_mount_field(field), want) << field;
}

TEST(MountTable, Lines) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 23 0:26 /docker/abc /sys/fs/cg\\040root rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw shared:9 master:2 - cgroup cgroup rw,cpu,cpuacct\n"
      "40 22 0:40 / /mnt/no-separator rw\n"  // a line without its "-": the point alone
      "short line\n"
      "\n";
  const auto got = mounts::parse_mountinfo(text);
  ASSERT_EQ(got.size(), 4u);
  const std::vector<std::vector<std::string>> want = {
      {"/", "/", "ext4", "rw"},
      {"/docker/abc", "/sys/fs/cg root", "cgroup2", "rw,nsdelegate"},
      {"/", "/sys/fs/cgroup/cpu", "cgroup", "rw,cpu,cpuacct"},
      {"/", "/mnt/no-separator", "", ""},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((std::vector<std::string>{got[i].root, got[i].point, got[i].type, got[i].super_options}), want[i]) << i;
  }
  EXPECT_TRUE(mounts::parse_mountinfo("").empty());
}
