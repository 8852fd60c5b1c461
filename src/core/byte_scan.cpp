#include "core/byte_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::bytes {
namespace {

#if defined(__SSE2__)
// Whether `group` (sixteen bytes to a mask of those in the class) marks any byte of `text`. The
// last bytes are tested in a copy padded with 'a', which is in neither class.
template <class Group>
bool any_in_class(std::string_view text, Group group) {
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16)
    if (group(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)))) return true;
  if (i == text.size()) return false;
  alignas(16) char tail[16];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, text.data() + i, text.size() - i);
  return group(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))) != 0;
}

__m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#endif

}  // namespace

bool any_csv_special(std::string_view text) {
#if defined(__SSE2__)
  return any_in_class(text, [](__m128i v) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(v, ','), equal(v, '"')), _mm_or_si128(equal(v, '\r'), equal(v, '\n'))));
  });
#else
  bool any = false;
  for (char c : text) any |= (c == ',') | (c == '"') | (c == '\r') | (c == '\n');
  return any;
#endif
}

bool any_json_special(std::string_view text) {
#if defined(__SSE2__)
  // As signed bytes, everything above 0x7F is negative: one comparison finds it and the controls.
  return any_in_class(text, [](__m128i v) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_or_si128(equal(v, '"'), equal(v, '\\'))));
  });
#else
  bool any = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    any |= (c < 0x20) | (c >= 0x80) | (c == '"') | (c == '\\');
  }
  return any;
#endif
}

}  // namespace kv::bytes
