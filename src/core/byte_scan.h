// Where a text holds a byte that CSV must quote or JSON must escape, found sixteen bytes at a
// time: the writers' test of every field and string; and counts of bytes and of the quotes and
// line breaks of a CSV text, sixteen at a time. Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::bytes {

namespace detail {

inline bool csv_byte(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }
inline bool json_byte(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
inline long long load8(const char* p) {
  long long v;
  std::memcpy(&v, p, 8);
  return v;
}
inline int load4(const char* p) {
  int v;
  std::memcpy(&v, p, 4);
  return v;
}
inline __m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// The first byte of `text` that `group` (sixteen bytes to a mask of those in the class) marks.
// Only the text's own bytes are read: groups of sixteen, then one group ending at the text's end
// (overlapping bytes already found clean); a shorter text is read as two overlapping halves, the
// rest of the group padded with 'a', which is in neither class. Inline: the writers call it for
// every cell, most of them short.
template <class Group, class Byte>
inline std::size_t find_in_class(std::string_view text, Group group, Byte in_class) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const unsigned m = group(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))))
        return i + __builtin_ctz(m);
    if (i == n) return n;
    // Lanes below 16 - (n - i) hold bytes before `i`, already clean.
    const unsigned m = group(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) >> (16 - (n - i));
    return m ? i + __builtin_ctz(m) : n;
  }
  if (n >= 8) {
    // Lanes 0-7 hold bytes 0-7, lanes 8-15 bytes n-8 to n-1.
    const unsigned m = group(_mm_set_epi64x(load8(p + n - 8), load8(p)));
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
#endif

}  // namespace detail

// The index of the first comma, double quote, CR or LF, or the text's size when it has none.
inline std::size_t find_csv_special(std::string_view text) {
#if defined(__SSE2__)
  using detail::equal;
  return detail::find_in_class(
      text,
      [](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(equal(v, ','), equal(v, '"')), _mm_or_si128(equal(v, '\r'), equal(v, '\n')))));
      },
      detail::csv_byte);
#else
  for (std::size_t i = 0; i < text.size(); ++i)
    if (detail::csv_byte(static_cast<unsigned char>(text[i]))) return i;
  return text.size();
#endif
}

// The index of the first control character (below 0x20), double quote, backslash or byte above
// 0x7F, or the text's size when it has none.
inline std::size_t find_json_special(std::string_view text) {
#if defined(__SSE2__)
  using detail::equal;
  // As signed bytes, everything above 0x7F is negative: one comparison finds it and the controls.
  return detail::find_in_class(
      text,
      [](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_or_si128(equal(v, '"'), equal(v, '\\')))));
      },
      detail::json_byte);
#else
  for (std::size_t i = 0; i < text.size(); ++i)
    if (detail::json_byte(static_cast<unsigned char>(text[i]))) return i;
  return text.size();
#endif
}

inline bool any_csv_special(std::string_view text) { return find_csv_special(text) != text.size(); }

// How many bytes of `text` are `c`, counted sixteen at a time.
inline std::uint64_t count_byte(std::string_view text, char c) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint64_t count = 0;
#if defined(__SSE2__)
  // Each match subtracts -1 from its byte of `hits`, which is summed before any byte can pass 255.
  const __m128i want = _mm_set1_epi8(c);
  while (i + 16 <= n) {
    __m128i hits = _mm_setzero_si128();
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16)
      hits = _mm_sub_epi8(hits, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), want));
    const __m128i sums = _mm_sad_epu8(hits, _mm_setzero_si128());
    count +=
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == c;
  return count;
}

// The double quotes and the line breaks of `text`, counted in one pass sixteen bytes at a time: a
// CR, a LF and a CR LF are one line break each, and a LF first in the text is none when the byte
// before the text was a CR (`after_cr`).
struct QuotesAndBreaks {
  std::uint64_t quotes = 0, breaks = 0;
};
inline QuotesAndBreaks count_quotes_and_breaks(std::string_view text, bool after_cr) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint64_t quotes = 0, feeds = 0, returns = 0;
#if defined(__SSE2__)
  // As in count_byte: each match subtracts -1 from its byte of a counter, summed before it can wrap.
  const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  auto sum = [](__m128i hits) {
    const __m128i sums = _mm_sad_epu8(hits, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  };
  while (n - i >= 16) {
    __m128i q = _mm_setzero_si128(), f = _mm_setzero_si128(), r = _mm_setzero_si128();
    const char* g = p + i;
    const char* const end = g + 16 * std::min<std::size_t>((n - i) / 16, 255);
    for (; g != end; g += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
      q = _mm_sub_epi8(q, _mm_cmpeq_epi8(v, quote));
      f = _mm_sub_epi8(f, _mm_cmpeq_epi8(v, lf));
      r = _mm_sub_epi8(r, _mm_cmpeq_epi8(v, cr));
    }
    i = static_cast<std::size_t>(g - p);
    quotes += sum(q);
    feeds += sum(f);
    returns += sum(r);
  }
#endif
  for (; i < n; ++i) {
    quotes += p[i] == '"';
    feeds += p[i] == '\n';
    returns += p[i] == '\r';
  }
  // A LF right after a CR ends the line break the CR began.
  std::uint64_t pairs = after_cr && n > 0 && p[0] == '\n';
  for (const char* c = p; returns > 0; ++c) {
    c = static_cast<const char*>(std::memchr(c, '\r', static_cast<std::size_t>(p + n - c)));
    if (!c || c + 1 == p + n) break;
    pairs += c[1] == '\n';
  }
  return {quotes, feeds + returns - pairs};
}

}  // namespace kv::bytes
