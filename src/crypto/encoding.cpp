#include "crypto/encoding.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.h"
#include "core/utf8.h"

namespace kv::crypto {

namespace {

// A byte read as one character (Latin-1), written as a quoted character literal.
std::string quoted_char(std::uint8_t b) {
  char buf[16];
  switch (b) {
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\0':
      return "'\\0'";
    default:
      break;
  }
  if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0) || b == 0xAD) {
    std::snprintf(buf, sizeof buf, "'\\u{%x}'", b);
    return buf;
  }
  std::string s = "'";
  utf8::append(s, b);
  s.push_back('\'');
  return s;
}

}  // namespace

void hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  // Both digits of a byte from one table entry: one load and one two-byte store per byte.
  static constexpr auto pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 0xF]};
    return t;
  }();
  // (The size is passed on: some standard libraries hand the callback the capacity instead.)
  const std::size_t at = out.size(), size = at + 2 * bytes.size();
  out.resize_and_overwrite(size, [&](char* start, std::size_t) {
    char* o = start + at;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: high and low nibbles interleaved, then '0' added, and 'a' - '0' - 10
    // more where a nibble is above nine.
    const __m128i low = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), zero = _mm_set1_epi8('0'),
                  letters = _mm_set1_epi8('a' - '0' - 10);
    auto digits = [&](__m128i n) {
      return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), letters));
    };
    for (; i + 16 <= bytes.size(); i += 16, o += 32) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low), lo = _mm_and_si128(v, low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), digits(_mm_unpacklo_epi8(hi, lo)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), digits(_mm_unpackhi_epi8(hi, lo)));
    }
#endif
    for (; i < bytes.size(); ++i, o += 2) std::memcpy(o, pairs[bytes[i]].data(), 2);
    return size;
  });
}

std::string HexError::text() const {
  if (kind == OddLength) return "Odd number of digits";
  return "Invalid character " + quoted_char(byte) + " at position " + std::to_string(position);
}

std::expected<Bytes, HexError> decode_hex_bytes(std::string_view t) {
  if (t.size() % 2 != 0) return std::unexpected(HexError{});
  Bytes out(t.size() / 2);
  for (std::size_t i = 0; i < t.size(); i += 2) {
    int hi = text::hex_digit_value(t[i]);
    if (hi < 0) return std::unexpected(HexError{HexError::InvalidCharacter, static_cast<std::uint8_t>(t[i]), i});
    int lo = text::hex_digit_value(t[i + 1]);
    if (lo < 0)
      return std::unexpected(HexError{HexError::InvalidCharacter, static_cast<std::uint8_t>(t[i + 1]), i + 1});
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace kv::crypto
