#include "preview/csv_count.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "preview/preview_filter.h"
#include "sources/analyze_columns.h"
#include "sources/csv_reader.h"
#include "sources/delimiter.h"
#include "sources/file_kind.h"
#include "sources/text_decoding.h"
#include "telemetry/log.h"

namespace kv::preview {

namespace {

std::string row_error(std::uint64_t n, const std::string& e) { return "Error reading row " + std::to_string(n) + ": " + e; }

}  // namespace

std::expected<CountOutcome, std::string> count_csv_rows_worker(const std::string& file_path, char delimiter, bool has_headers,
                                                              const std::optional<std::string>& date_locale,
                                                              const std::optional<records::RowFilter>& filter,
                                                              const CancelToken& token) {
  if (auto refusal = sources::csv_source_refusal(file_path)) return std::unexpected(*refusal);
  auto source = sources::open_transcoding_reader(file_path);
  if (!source) return std::unexpected("Failed to open file: " + source.error());
  sources::CsvReader r(std::move(*source), sources::CsvOptions{.delimiter = delimiter,
                                                               .has_headers = has_headers,
                                                               .trim_fields = filter.has_value(),
                                                               .buffer_size = 65'536,
                                                               .source_name = sources::csv_source_name(file_path)});
  std::uint64_t read = 0;
  if (!filter) {
    for (;;) {
      auto got = r.skip_record();
      if (!got) return std::unexpected(row_error(read + 1, got.error()));
      if (!*got) return CountOutcome{read};
      ++read;
      if (read % kCancelCheckEvery == 0 && token.cancelled()) return CountOutcome{CountCancelled{}};
    }
  }

  std::vector<std::string> names;
  if (has_headers) {
    auto h = r.headers();
    if (!h) return std::unexpected("Failed to read headers: " + h.error());
    names = filter::unique_header_names((*h)->texts()).names;
  }
  // The sample: the first 1,000 records, kept for type inference.
  std::vector<sources::CsvRecord> sample;
  for (;;) {
    if (sample.size() == 1000) break;
    sources::CsvRecord rec;
    auto got = r.read_record(rec);
    if (!got) return std::unexpected(row_error(read + 1, got.error()));
    if (!*got) break;
    ++read;
    sample.push_back(std::move(rec));
  }
  if (!has_headers) {
    std::size_t widest = 0;
    for (const auto& rec : sample) widest = std::max(widest, rec.size());
    for (std::size_t i = 0; i < widest; ++i) names.push_back("Column" + std::to_string(i + 1));
  }
  std::vector<sources::RowMap> rows;
  rows.reserve(sample.size());
  for (const auto& rec : sample) {
    sources::RowMap row;
    for (std::size_t j = 0; j < std::min(names.size(), rec.size()); ++j) row.insert_or_assign(names[j], json::Value(rec[j]));
    rows.push_back(std::move(row));
  }
  auto columns = sources::analyze_columns(names, rows, nullptr, date_locale);
  rows.clear();
  auto ctx = filter::build_preview_filter_context(columns, date_locale);
  filter::ColumnIndex index;
  for (std::size_t i = 0; i < names.size(); ++i) index.insert_or_assign(names[i], i);

  std::uint64_t matches = 0;
  for (const auto& rec : sample) matches += filter::row_matches_filter(*filter, ctx, CsvRecordRow(index, rec));
  sample.clear();
  sources::CsvRecord rec;
  for (;;) {
    auto got = r.read_record(rec);
    if (!got) return std::unexpected(row_error(read + 1, got.error()));
    if (!*got) return CountOutcome{matches};
    ++read;
    matches += filter::row_matches_filter(*filter, ctx, CsvRecordRow(index, rec));
    if (read % kCancelCheckEvery == 0 && token.cancelled()) return CountOutcome{CountCancelled{}};
  }
}

std::expected<records::RowCountResult, std::string> count_csv_rows(const CsvCountRequest& req) {
  CancelToken token = register_row_count(req.count_id);
  auto delim = sources::delimiter_byte(req.delimiter);
  if (!delim) {
    unregister_row_count(req.count_id, token);
    return std::unexpected(delim.error());
  }
  const auto started = std::chrono::steady_clock::now();
  std::expected<CountOutcome, std::string> outcome;
  try {
    outcome = count_csv_rows_worker(req.file_path, *delim, req.has_headers.value_or(true), req.date_locale, req.filter, token);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("Count task failed: ") + e.what());
  } catch (...) {
    outcome = std::unexpected(std::string("Count task failed: unknown failure"));
  }
  unregister_row_count(req.count_id, token);
  if (!outcome) return std::unexpected(outcome.error());
  const std::uint64_t* counted = std::get_if<std::uint64_t>(&*outcome);
  telemetry::debug_log([&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return "CSV row count: " + (counted ? "Some(" + std::to_string(*counted) + ")" : std::string("None")) + " in " +
           std::to_string(ms) + " ms";
  });
  records::RowCountResult out;
  if (counted) out.count = *counted;
  else out.cancelled = true;
  return out;
}

}  // namespace kv::preview
