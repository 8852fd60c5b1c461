/*
 * Converts text between UTF-8, UTF-16LE and Windows-1252 for the byte writer and reader, and folds
 * the case of names. The conversions from UTF-8 share one walk over code points, so malformed
 * input is replaced in the same way by each of them. The writer's length-prefixed texts are
 * converted first and measured afterwards, because the prefix counts UTF-16 units and not UTF-8
 * bytes.
 */
#include "support/tds/bytes.h"

#include <array>
#include <cctype>

#include "core/utf8.h"

namespace kv::test::tds {
namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves undefined, which
// stand for the C1 control character of the same number.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t cp1252_char(std::uint8_t b) {
  if (b < 0x80 || b >= 0xA0) return b;
  char16_t c = kCp1252High[b - 0x80];
  return c ? c : b;
}

// Calls f(code point) for every character of a UTF-8 text; invalid bytes give U+FFFD.
template <typename F>
void each_code_point(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = kv::utf8::sequence(s, i, &cp);
    // Length 0 marks an invalid byte. Stepping over that one byte keeps the loop moving and lets a
    // valid character right after it still be read.
    if (n == 0) {
      f(U'\uFFFD');
      ++i;
    } else {
      f(cp);
      i += n;
    }
  }
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which bytes from 0x80 up would be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

void ByteWriter::utf16(std::string_view utf8) { out_.append(utf8_to_utf16le(utf8)); }

void ByteWriter::b_varchar(std::string_view utf8) {
  std::string u = utf8_to_utf16le(utf8);
  // Two bytes make one unit: "abc" becomes six bytes and gets the length 3.
  u8(static_cast<std::uint8_t>(u.size() / 2));
  out_.append(u);
}

void ByteWriter::us_varchar(std::string_view utf8) {
  std::string u = utf8_to_utf16le(utf8);
  u16(static_cast<std::uint16_t>(u.size() / 2));
  out_.append(u);
}

std::string ByteReader::utf16(std::size_t units) { return utf16le_to_utf8(bytes(units * 2)); }

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto unit = [&](char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  each_code_point(utf8, [&](char32_t cp) {
    // Above the BMP a character takes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
    // upper bits give 0xD83D and whose low ten bits give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  });
  return out;
}

std::string utf16le_to_utf8(std::string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  auto at = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<std::uint8_t>(utf16[i]) | (static_cast<std::uint8_t>(utf16[i + 1]) << 8));
  };
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    char32_t c = at(i);
    // The bound on i + 3 keeps the look at the second unit inside the text, so a high surrogate at
    // the very end falls through to the replacement branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < utf16.size() && at(i + 2) >= 0xDC00 && at(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (at(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    kv::utf8::append(out, c);
  }
  return out;
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t n = 0;
  each_code_point(utf8, [&](char32_t cp) { n += cp >= 0x10000 ? 2 : 1; });
  return n;
}

std::string utf8_to_cp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  each_code_point(utf8, [&](char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    // Searches the table backwards through cp1252_char: U+20AC is found at 0x80, and U+0081 at
    // 0x81, since undefined bytes stand for themselves.
    for (int b = 0x80; b < 0xA0; ++b) {
      if (cp1252_char(static_cast<std::uint8_t>(b)) == cp) {
        out.push_back(static_cast<char>(b));
        return;
      }
    }
    out.push_back('?');
  });
  return out;
}

std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) kv::utf8::append(out, cp1252_char(static_cast<std::uint8_t>(c)));
  return out;
}

}  // namespace kv::test::tds
