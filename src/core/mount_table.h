// The kernel's table of mounts as "/proc/<pid>/mountinfo" writes it, read into its fields: the one
// reader for the free-space check and the CPU quota. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::mounts {

// One line: "id parent major:minor root point options [optional fields...] - type source
// super-options". `root` and `point` are decoded (the kernel writes a space, tab, line feed and
// backslash in them as "\ooo"); `type` and `super_options` are empty on a line without the "-".
struct Mount {
  std::string root, point;
  std::string type, super_options;
};

// The lines that hold at least the five leading fields, in the kernel's order.
std::vector<Mount> parse_mountinfo(std::string_view table);

// A field with its "\ooo" escapes (three octal digits, at most \377) turned into their bytes; a
// backslash before anything else stays as it is.
std::string decode_mount_field(std::string_view field);

}  // namespace kv::mounts
