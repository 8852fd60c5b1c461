// Unicode text rules over UTF-8 used everywhere: the White_Space property, trimming and removing
// white space, letter and digit classes, and full case mapping (language-neutral root rules).
// ASCII texts take a fast path; the rest goes through ICU. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

bool is_ascii(std::string_view s);

// One code point of the Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode Alphabetic, and Alphabetic or numeric (decimal digit, letter number, other number).
bool is_alphabetic(char32_t c);
bool is_alphanumeric(char32_t c);

// Leading and trailing White_Space removed (a view into `s`). Bytes that are not UTF-8 are kept.
// Most values begin and end with a printable ASCII character: those are answered inline, the
// others by `trim_white_space`.
std::string_view trim_white_space(std::string_view s);
inline std::string_view trim(std::string_view s) {
  auto solid = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D);
  };
  if (s.empty() || (solid(s.front()) && solid(s.back()))) return s;
  return trim_white_space(s);
}
// Every White_Space character removed, wherever it stands.
std::string remove_white_space(std::string_view s);

// Full Unicode lower-case and upper-case mapping (one character may become several: ß → SS,
// İ → i̇). Text that is not UTF-8 comes back unchanged.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

}  // namespace kv::text
