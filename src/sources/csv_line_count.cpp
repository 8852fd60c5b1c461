/*
 * Reads the decoded text in 64 KiB pieces, carrying the count and the last byte from one piece to
 * the next.
 */
#include "sources/csv_line_count.h"

#include "sources/text_decoding.h"

namespace kv::sources {

std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers) {
  auto reader = open_transcoding_reader(path);
  if (!reader) return std::unexpected("Failed to open file for counting: " + reader.error());
  std::string buf(65536, '\0');
  std::uint64_t lines = 0;
  bool any = false;
  char last = '\n';
  for (;;) {
    auto n = (*reader)->read(buf.data(), buf.size());
    if (!n) return std::unexpected("Failed to read file for counting: " + n.error());
    if (*n == 0) break;
    any = true;
    for (std::size_t i = 0; i < *n; ++i) lines += buf[i] == '\n';
    last = buf[*n - 1];
  }
  // "a\nb" has one line feed but two lines; an empty file stays at 0.
  if (any && last != '\n') ++lines;
  // The guard keeps the unsigned count from wrapping below zero.
  if (has_headers && lines > 0) --lines;
  return lines;
}

}  // namespace kv::sources
