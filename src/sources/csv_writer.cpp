#include "sources/csv_writer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::sources {

namespace {

#if defined(__SSE2__)
// Bytes of one 16-byte group that are a comma, a double quote, CR or LF, as a bit mask.
int special_bytes(__m128i v) {
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
  return _mm_movemask_epi8(hits);
}
#endif

// True when the field holds a comma, a double quote, CR or LF: sixteen bytes at a time, the last
// few through a zeroed copy (a NUL is never special), so short fields cost one group.
bool needs_csv_quotes(std::string_view f) {
#if defined(__SSE2__)
  std::size_t i = 0;
  for (; i + 16 <= f.size(); i += 16)
    if (special_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f.data() + i)))) return true;
  if (i == f.size()) return false;
  alignas(16) char tail[16] = {};
  std::memcpy(tail, f.data() + i, f.size() - i);
  return special_bytes(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))) != 0;
#else
  bool any = false;
  for (char ch : f) any |= (ch == ',') | (ch == '"') | (ch == '\r') | (ch == '\n');
  return any;
#endif
}

}  // namespace

void append_csv_field(std::string& out, std::string_view f) {
  if (!needs_csv_quotes(f)) {
    out.append(f);
    return;
  }
  out.push_back('"');
  // Runs between quotes are copied whole; each quote is doubled.
  for (std::size_t at = 0;;) {
    const std::size_t q = f.find('"', at);
    if (q == std::string_view::npos) {
      out.append(f.substr(at));
      break;
    }
    out.append(f.substr(at, q + 1 - at));
    out.push_back('"');
    at = q + 1;
  }
  out.push_back('"');
}

template <class T>
std::expected<void, std::string> CsvWriter::write_fields(std::span<const T> fields) {
  line_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line_.push_back(',');
    append_csv_field(line_, fields[i]);
  }
  line_.push_back('\n');
  return sink_.write(line_);
}

std::expected<void, std::string> CsvWriter::write_record(std::span<const std::string> f) { return write_fields(f); }
std::expected<void, std::string> CsvWriter::write_record(std::span<const std::string_view> f) { return write_fields(f); }

}  // namespace kv::sources
