#include "sources/csv/csv_line_count.h"

#include "core/byte_scan.h"
#include "parallel/pool.h"

namespace kv::sources {
namespace {

std::uint64_t data_rows(std::uint64_t feeds, bool any, bool ends_with_feed, bool has_headers) {
  std::uint64_t lines = feeds + (any && !ends_with_feed ? 1 : 0);
  if (has_headers && lines > 0) --lines;
  return lines;
}

}  // namespace

std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers,
                                                                env::Env& env) {
  auto reader = open_transcoding_reader(path, nullptr, 1, 0, env);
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
    lines += bytes::count_byte(std::string_view(buf.data(), *n), '\n');
    last = buf[*n - 1];
  }
  return data_rows(lines, any, last == '\n', has_headers);
}

std::expected<CountedCsvFile, std::string> open_counted_csv_file(const std::string& path, bool has_headers,
                                                                 unsigned threads, env::Env& env) {
  std::optional<RawLineFeeds> feeds;
  threads = parallel::threads_for(threads);
  auto reader = open_transcoding_reader(path, &feeds, threads, 0, env);
  if (!reader) return std::unexpected("Failed to open file for counting: " + reader.error());
  CountedCsvFile out;
  if (feeds) {
    out.rows = data_rows(feeds->count, feeds->any, feeds->ends_with_feed, has_headers);
  } else {
    // A file with a byte-order mark is decoded first (UTF-16 line feeds are two bytes).
    auto rows = count_csv_export_rows(path, has_headers, env);
    if (!rows) return std::unexpected(rows.error());
    out.rows = *rows;
  }
  out.reader = std::move(*reader);
  return out;
}

}  // namespace kv::sources
