/*
 * Reads UTF-8 text by code point, classifies characters, trims and lower-cases text, and parses
 * numbers. The decoder never fails: malformed bytes come out as U+FFFD, and trimming builds on it.
 * ASCII is handled in place; ICU is called only for other characters or for text that holds them.
 * The number functions work on bytes, must match the whole string, and accept no white space
 * around it.
 */
#include "sources/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace kv::sources {

// `i` must be inside `s`; it moves on by at least one byte, so a loop over `s` ends. A sequence
// cut short is replaced up to the byte that broke it: E2 82 41 gives U+FFFD and leaves `i` at the
// 41.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int need = 0;
  char32_t cp = 0, lower = 0x80;
  if (b >= 0xC2 && b <= 0xDF) need = 1, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) need = 2, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) need = 3, cp = b & 0x07;
  else {
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      i = j;
      return 0xFFFD;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  if (need == 2) lower = 0x800;
  if (need == 3) lower = 0x10000;
  i = j;
  // Overlong forms, surrogates and values above U+10FFFF are caught only after the whole sequence
  // is taken, so ED A0 80 gives one U+FFFD.
  if (cp < lower || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds capitals onto small letters; '@' and '[' become 0x60 and '{', just
  // outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  auto t = u_charType(static_cast<UChar32>(c));
  // Numbers that are not decimal digits count as well, such as U+00BD (one half).
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_ws(std::string_view s) {
  // Leading: walk code points forward.
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next_code_point(s, j))) break;
    i = j;
  }
  s.remove_prefix(i);
  // Trailing: find the start of the last code point and test it.
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to a possible lead byte. Decoding from
    // there must end exactly at the end of `s`; otherwise the tail is malformed and stays.
    std::size_t k = s.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && s.size() - k < 4) --k;
    std::size_t j = k;
    char32_t c = next_code_point(s, j);
    if (j != s.size() || !is_white_space(c)) break;
    s.remove_suffix(s.size() - k);
  }
  return s;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  std::string out(s);
  if (ascii) {
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8Lenient(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &err);
  // The first call only measures and reports an overflow. ICU functions do nothing when handed a
  // failed status, so it is cleared before the next step.
  err = U_ZERO_ERROR;
  std::vector<UChar> u16(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8Lenient(u16.data(), n16 + 1, &n16, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return out;
  // Lower-casing may lengthen a text, hence the spare room. If a step fails, the text is returned
  // as it came.
  std::vector<UChar> low(static_cast<std::size_t>(n16) * 3 + 4);
  err = U_ZERO_ERROR;
  int32_t nl = u_strToLower(low.data(), static_cast<int32_t>(low.size()), u16.data(), n16, "", &err);
  if (U_FAILURE(err)) return out;
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &n8, low.data(), nl, &err);
  err = U_ZERO_ERROR;
  std::string res(static_cast<std::size_t>(n8), '\0');
  u_strToUTF8(res.data(), n8, &n8, low.data(), nl, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return out;
  return res;
}

std::optional<std::int64_t> parse_int64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') neg = s[0] == '-', i = 1;
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  // The magnitude is gathered unsigned, because the lowest value, -9223372036854775808, is one
  // further from zero than the highest.
  const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests `v * 10 + d > limit` without overflowing: for the positive limit, 922337203685477580
    // may still take a 7 but not an 8.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // 2^63 does not fit in a signed value to be negated, so the minimum is returned directly.
  if (neg) return v == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

namespace {
// Only `a` is folded, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}
}  // namespace

bool is_float_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point are enough: "1." and ".5" pass, "." and "+" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_float_literal(std::string_view s) {
  if (!is_float_literal(s)) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  // `std::from_chars` accepts no leading plus, so the sign is taken off here and applied to the
  // result at the end.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) neg = body[0] == '-', body.remove_prefix(1);
  double v = 0;
  if (iequals(body, "inf") || iequals(body, "infinity")) v = std::numeric_limits<double>::infinity();
  else if (iequals(body, "nan")) v = std::numeric_limits<double>::quiet_NaN();
  else {
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity and underflow as zero, as decimal parsers do.
      bool tiny = false;
      auto epos = body.find_first_of("eE");
      if (epos != std::string_view::npos && epos + 1 < body.size() && body[epos + 1] == '-') tiny = true;
      v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
      return std::nullopt;
    }
  }
  return neg ? -v : v;
}

}  // namespace kv::sources
