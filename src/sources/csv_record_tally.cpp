#include "sources/csv_record_tally.h"

#include <cstring>

#include "core/byte_scan.h"

namespace kv::sources {

namespace {

bool line_break(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void CsvRecordTally::feed(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  // Most texts end their lines with LF alone: a CR is looked for only where the text holds one.
  const bool crs = n > 0 && std::memchr(p, '\r', n) != nullptr;
  std::size_t i = 0;
  while (i < n) {
    if (after_break_) {
      while (i < n && line_break(p[i])) ++i;  // blank lines
      if (i == n) return;
      ++starts_[odd_ ? 1 : 0];
      after_break_ = false;
    }
    const void* lf = std::memchr(p + i, '\n', n - i);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
    if (crs)
      if (const void* cr = std::memchr(p + i, '\r', end - i))
        end = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
    odd_ = odd_ != ((bytes::count_byte(text.substr(i, end - i), '"') & 1) != 0);
    if (end == n) return;
    after_break_ = true;
    i = end + 1;
  }
}

}  // namespace kv::sources
