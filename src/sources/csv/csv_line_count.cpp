/*
 * Counts a CSV file's data rows or its text lines from the decoded text. `read_decoded` pulls that
 * text through one 64 KiB buffer and hands each piece to a callback that keeps the running count,
 * so a record or line may span pieces. Opening for an export takes the count left by the opening
 * itself where there is one, else counts in a separate read. A failure gives an error, never a
 * partial count.
 */
#include "sources/csv/csv_line_count.h"

#include "core/byte_scan.h"
#include "parallel/pool.h"
#include "sources/csv_record_tally.h"

namespace kv::sources {
namespace {

std::uint64_t data_rows(std::uint64_t records, bool has_headers) {
  // Without the zero test an empty file with headers would wrap round to the largest unsigned
  // value; 3 records with a header give 2.
  return has_headers && records > 0 ? records - 1 : records;
}

// Hands the decoded text of the file to `take` in blocks.
template <class Take>
std::expected<void, std::string> read_decoded(const std::string& path, env::Env& env, Take&& take) {
  auto reader = open_transcoding_reader(path, env, nullptr, 1, 0);
  if (!reader) return std::unexpected("Failed to open file for counting: " + reader.error());
  std::string buf(65536, '\0');
  for (;;) {
    auto n = (*reader)->read(buf.data(), buf.size());
    if (!n) return std::unexpected("Failed to read file for counting: " + n.error());
    // Returning before `take` means it never gets an empty view, which `text.back()` in
    // `count_csv_lines` relies on.
    if (*n == 0) return {};
    take(std::string_view(buf.data(), *n));
  }
}

}  // namespace

std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers,
                                                                env::Env& env) {
  CsvRecordTally tally;
  if (auto r = read_decoded(path, env, [&](std::string_view text) { tally.feed(text); }); !r)
    return std::unexpected(r.error());
  return data_rows(tally.starts(false), has_headers);
}

std::expected<std::uint64_t, std::string> count_csv_lines(const std::string& path, env::Env& env) {
  std::uint64_t feeds = 0;
  // Starting as a line feed makes an empty file count 0 lines; "a\nb" gives 1 feed plus 1, so 2.
  char last = '\n';
  auto r = read_decoded(path, env, [&](std::string_view text) {
    feeds += bytes::count_byte(text, '\n');
    last = text.back();
  });
  if (!r) return std::unexpected(r.error());
  return feeds + (last != '\n' ? 1 : 0);
}

std::expected<CountedCsvFile, std::string> open_counted_csv_file(const std::string& path, bool has_headers,
                                                                 unsigned threads, env::Env& env) {
  std::optional<RawLineFeeds> feeds;
  threads = parallel::threads_for(threads);
  auto reader = open_transcoding_reader(path, env, &feeds, threads, 0);
  if (!reader) return std::unexpected("Failed to open file for counting: " + reader.error());
  CountedCsvFile out;
  if (feeds) {
    out.rows = data_rows(feeds->records, has_headers);
  } else {
    // A file with a byte-order mark is decoded first (UTF-16 line feeds are two bytes).
    auto rows = count_csv_export_rows(path, has_headers, env);
    if (!rows) return std::unexpected(rows.error());
    out.rows = *rows;
  }
  // The fallback count read through a reader of its own, so this one has not been advanced by it.
  out.reader = std::move(*reader);
  return out;
}

}  // namespace kv::sources
