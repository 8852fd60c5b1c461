// Unicode text rules over UTF-8 used everywhere: the White_Space property, trimming and removing
// white space, letter and digit classes, and full case mapping (language-neutral root rules);
// the one ASCII case-insensitive comparison, the one split and the one join of texts, hexadecimal
// digits, percent-decoding and percent-encoding.
// ASCII texts take a fast path; the rest goes through ICU. Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// ASCII letters in lower case, every other byte as it is: for names that compare without the
// case of ASCII letters only (schemes and host names, header and type names, file extensions).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Whether `a` and `b` are equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether `s` starts with `prefix` but for the case of ASCII letters.
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// The value of one hexadecimal digit (either letter case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes (either letter case) decoded to their bytes. A '%' without two hexadecimal digits
// after it stays as it stands, and `well_formed` is false.
struct PercentDecoded {
  std::string text;
  bool well_formed = true;
};
PercentDecoded percent_decode(std::string_view s);
// RFC 3986's unreserved characters (letters, digits, "-", "_", ".", "~") as they are, every other
// byte as "%XX": a text that stays one path segment of an address.
constexpr bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
std::string percent_encode(std::string_view s);

// The pieces of `s` between the `by` characters, as views into `s`: one more piece than there are
// separators ("" is one empty piece, ",a," three).
std::vector<std::string_view> split(std::string_view s, char by);

// The first `limit` bytes of `text` at most, backed off to the start of a UTF-8 character, and
// `mark` after them when that is not the whole text.
std::string cut_marked(std::string_view text, std::size_t limit, std::string_view mark);

// The items with `separator` between each two.
std::string join(std::span<const std::string> items, std::string_view separator);
// The same of any range, each item written by `format` (whose answer is appended: a string, a
// view or a character).
template <class Items, class Format>
std::string join(const Items& items, std::string_view separator, Format&& format) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += format(item);
  }
  return out;
}

}  // namespace kv::text
