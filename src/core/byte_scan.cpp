#include "core/byte_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::bytes {
namespace {

bool csv_byte(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }
bool json_byte(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
int load4(const char* p) {
  int v;
  std::memcpy(&v, p, 4);
  return v;
}

// The first byte of `text` that `group` (sixteen bytes to a mask of those in the class) marks.
// Only the text's own bytes are read: groups of sixteen, then one group ending at the text's end
// (overlapping bytes already found clean); a shorter text is read as two overlapping halves, the
// rest of the group padded with 'a', which is in neither class.
template <class Group, class Byte>
std::size_t find_in_class(std::string_view text, Group group, Byte in_class) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const unsigned m = group(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) return i + __builtin_ctz(m);
    if (i == n) return n;
    // Lanes below 16 - (n - i) hold bytes before `i`, already clean.
    const unsigned m = group(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) >> (16 - (n - i));
    return m ? i + __builtin_ctz(m) : n;
  }
  if (n >= 8) {
    // Lanes 0-7 hold bytes 0-7, lanes 8-15 bytes n-8 to n-1.
    const unsigned m = group(_mm_set_epi64x(static_cast<long long>(load8(p + n - 8)), static_cast<long long>(load8(p))));
    if (m & 0xff) return __builtin_ctz(m);
    return m ? n - 8 + __builtin_ctz(m >> 8) : n;
  }
  if (n >= 4) {
    // Lanes 0-3 hold bytes 0-3, lanes 4-7 bytes n-4 to n-1.
    constexpr int pad = 0x61616161;
    const unsigned m = group(_mm_set_epi32(pad, pad, load4(p + n - 4), load4(p)));
    if (m & 0xf) return __builtin_ctz(m);
    return m ? n - 4 + __builtin_ctz(m >> 4) : n;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (in_class(static_cast<unsigned char>(p[i]))) return i;
  return n;
}

__m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#endif

}  // namespace

std::size_t find_csv_special(std::string_view text) {
#if defined(__SSE2__)
  return find_in_class(
      text,
      [](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(equal(v, ','), equal(v, '"')), _mm_or_si128(equal(v, '\r'), equal(v, '\n')))));
      },
      csv_byte);
#else
  for (std::size_t i = 0; i < text.size(); ++i)
    if (csv_byte(static_cast<unsigned char>(text[i]))) return i;
  return text.size();
#endif
}

std::size_t find_json_special(std::string_view text) {
#if defined(__SSE2__)
  // As signed bytes, everything above 0x7F is negative: one comparison finds it and the controls.
  return find_in_class(
      text,
      [](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_or_si128(equal(v, '"'), equal(v, '\\')))));
      },
      json_byte);
#else
  for (std::size_t i = 0; i < text.size(); ++i)
    if (json_byte(static_cast<unsigned char>(text[i]))) return i;
  return text.size();
#endif
}

}  // namespace kv::bytes
