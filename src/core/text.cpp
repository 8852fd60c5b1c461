/*
 * Classifies, trims, maps and escapes text held as UTF-8 bytes. Character tests settle code points
 * below 0x80 with plain comparisons and use a fixed list or ICU property lookups above that. Both
 * case conversions run through map_case, which needs ICU only for non-ASCII text and borrows a
 * case map owned by the calling thread. The trimming and removing loops step through code points
 * with the utf8 helpers, while the ASCII, percent and split functions work byte by byte.
 */
#include "core/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "core/utf8.h"

namespace kv::text {

namespace {

bool ascii_space(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// One case map per thread (root locale: the default, language-neutral mappings).
UCaseMap* case_map() {
  // Opened on a thread's first non-ASCII conversion and closed when that thread ends, so callers
  // must not close it or hand it to another thread. If opening fails the pointer stays null for
  // the life of the thread, and map_case then returns its input unchanged.
  struct Holder {
    UCaseMap* m = nullptr;
    Holder() {
      UErrorCode err = U_ZERO_ERROR;
      m = ucasemap_open("", 0, &err);
      if (U_FAILURE(err)) m = nullptr;
    }
    ~Holder() {
      if (m) ucasemap_close(m);
    }
  };
  thread_local Holder h;
  return h.m;
}

std::string map_case(std::string_view s, bool upper) {
  if (is_ascii(s)) {
    std::string out(s);
    const char from = upper ? 'a' : 'A', to = upper ? 'z' : 'Z';
    // Upper and lower case ASCII letters differ only in bit 0x20, so one XOR serves both
    // directions: 'a' (0x61) becomes 'A' (0x41).
    for (char& c : out)
      if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
    return out;
  }
  UCaseMap* cm = case_map();
  if (!cm || !utf8::valid(s)) return std::string(s);
  // A first guess with room for growth, since mapping can lengthen the text. If it is too small,
  // ICU reports the size needed in n and the second attempt uses exactly that. A result that fills
  // the buffer without a terminator is only a warning, which U_FAILURE lets pass.
  std::string out(s.size() + s.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const auto in_size = static_cast<int32_t>(s.size());
    const auto out_size = static_cast<int32_t>(out.size());
    int32_t n = upper ? ucasemap_utf8ToUpper(cm, out.data(), out_size, s.data(), in_size, &err)
                      : ucasemap_utf8ToLower(cm, out.data(), out_size, s.data(), in_size, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(s);
}

}  // namespace

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_space(c);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case without letting neighbours in: '@' becomes
  // 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  // Adds numbers that are not alphabetic, such as the digits of other scripts and fractions like
  // ½.
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!is_white_space(utf8::next(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = utf8::previous_start(s, e);
    if (start < b) break;
    std::size_t i = start;
    // The decoded character must end exactly at e; otherwise stray bytes follow it, and trimming
    // stops so that they are kept.
    if (!is_white_space(utf8::next(s, i)) || i != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string remove_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    // Copies the source bytes rather than encoding the code point again, so whatever is kept stays
    // byte for byte the same.
    if (!is_white_space(utf8::next(s, i))) out.append(s.substr(start, i - start));
  }
  return out;
}

std::string to_lower(std::string_view s) { return map_case(s, false); }
std::string to_upper(std::string_view s) { return map_case(s, true); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  // The length test comes first because substr would otherwise shorten silently.
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

PercentDecoded percent_decode(std::string_view s) {
  PercentDecoded out;
  out.text.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, 'A'; in "%4g" the
      // second digit is -1, so the '%' is copied and "4g" follows as ordinary characters. Decoded
      // bytes are not read again: "%2541" yields "%41".
      const int hi = i + 2 < s.size() ? hex_digit_value(s[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_digit_value(s[i + 2]) : -1;
      if (lo >= 0) {
        out.text.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      out.well_formed = false;
    }
    out.text.push_back(s[i]);
  }
  return out;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (is_unreserved(c)) {
      out.push_back(c);
      continue;
    }
    // Unsigned, so that a byte such as 0xC3 indexes the digit table with 12 and 3, not with a
    // negative number.
    const auto b = static_cast<unsigned char>(c);
    out += {'%', kDigits[b >> 4], kDigits[b & 15]};
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t end = s.find(by, at);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, end - at));
    // May equal s.size() after a trailing separator; substr then yields the final empty piece.
    at = end + 1;
  }
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string cut_marked(std::string_view text, std::size_t limit, std::string_view mark) {
  if (text.size() <= limit) return std::string(text);
  // text[limit] exists because the text is longer than the limit. For "aé" and limit 2 that byte
  // is a continuation byte, so n drops to 1 and only "a" is kept. The mark is added on top of the
  // limit.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::string out;
  out.reserve(n + mark.size());
  out.append(text.substr(0, n));
  out.append(mark);
  return out;
}

}  // namespace kv::text
