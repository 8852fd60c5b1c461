/*
 * Splits the table into lines and space-separated fields, then decodes root and point only after
 * the split, so an escaped blank cannot break a field in two.
 */
#include "core/mount_table.h"

#include <algorithm>

#include "core/text.h"

namespace kv::mounts {

std::string decode_mount_field(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte: "\040" gives 0*64 + 4*8 + 0 =
    // 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<Mount> parse_mountinfo(std::string_view table) {
  std::vector<Mount> out;
  for (auto line : text::split(table, '\n')) {
    const auto fields = text::split(line, ' ');
    if (fields.size() < 5) continue;
    Mount m{decode_mount_field(fields[3]), decode_mount_field(fields[4]), {}, {}};
    // The optional fields after the mount options end at a lone "-"; the file system's type, its
    // source and its options follow it.
    const auto dash =
        std::find(fields.begin() + std::min<std::size_t>(6, fields.size()), fields.end(), std::string_view("-"));
    // Without a "-" the distance is 0, so this one test also guards the reads of dash[1] and
    // dash[3].
    if (fields.end() - dash >= 4) {
      m.type = std::string(dash[1]);
      m.super_options = std::string(dash[3]);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kv::mounts
