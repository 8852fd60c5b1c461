/*
 * Counts the records of a CSV file, or those that pass a row filter, by pulling them through one
 * cursor. Without a filter, records are skipped in runs and their fields go unused. With one, the
 * first records are buffered to infer the column types the filter needs, then tested, and the same
 * cursor goes on with the rest one at a time. The entry point wraps this worker: it registers a
 * cancel token, turns exceptions into error messages, unregisters, and maps the outcome to a count
 * or a cancelled mark.
 */
#include "preview/csv_count.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "preview/preview_filter.h"
#include "sources/analyze_columns.h"
#include "sources/csv/csv_block_reader.h"
#include "sources/csv/csv_shape.h"
#include "sources/csv/delimiter.h"
#include "sources/file_kind.h"
#include "sources/text_decoding.h"
#include "telemetry/log.h"

namespace kv::preview {

namespace {

constexpr std::uint64_t kSampleRecords = 1000;

// `n` counts from 1. Callers pass `records() + 1`, so a failure after 41 records names row 42.
std::string row_error(std::uint64_t n, const std::string& e) {
  return "Error reading row " + std::to_string(n) + ": " + e;
}

}  // namespace

std::expected<CountOutcome, std::string> count_csv_rows_worker(const std::string& file_path, char delimiter,
                                                               bool has_headers,
                                                               const std::optional<std::string>& date_locale,
                                                               const std::optional<records::RowFilter>& filter,
                                                               const CancelToken& token, env::Env& env) {
  if (auto accepted = sources::check_csv_source(file_path, env); !accepted)
    return std::unexpected(std::move(accepted.error()));
  auto source = sources::open_transcoding_reader(file_path, env, nullptr, 1, 0);
  if (!source) return std::unexpected("Failed to open file: " + source.error());
  sources::CsvBlockReader reader(std::move(*source),
                                 sources::CsvOptions{.delimiter = delimiter,
                                                     .has_headers = has_headers,
                                                     .trim_fields = filter.has_value(),
                                                     .buffer_size = 65'536,
                                                     .source_name = sources::csv_source_name(file_path)},
                                 sources::CsvBlockReader::Mode::Stream);
  sources::CsvRecordCursor cur(reader);
  // The token is looked at only when the record count is a multiple of `kCancelCheckEvery`, so a
  // loop that uses this must land on those multiples and not step over them.
  auto cancelled_now = [&] { return cur.records() % kCancelCheckEvery == 0 && token.cancelled(); };
  if (!filter) {
    // Passed over in runs that end where the token is tested.
    for (;;) {
      // Asks for just the distance to the next multiple: 65,536 from 0, or 61,072 from 70,000. The
      // request is at least 1, so a result of 0 can only mean the end of the file.
      auto n = cur.skip(kCancelCheckEvery - cur.records() % kCancelCheckEvery);
      if (!n) return std::unexpected(row_error(cur.records() + 1, n.error()));
      if (*n == 0) return CountOutcome{cur.records()};
      if (cancelled_now()) return CountOutcome{CountCancelled{}};
    }
  }

  std::vector<std::string> names, own;
  if (has_headers) {
    auto h = reader.headers();
    if (!h) return std::unexpected("Failed to read headers: " + h.error());
    std::vector<std::string> texts;
    for (const auto& t : (*h)->texts()) texts.push_back(filter::header_name_text(t));
    names = filter::unique_header_names(texts).names;
    // `own` keeps the header texts as they were before being made unique; the filter's columns are
    // matched through both forms.
    own = std::move(texts);
  }
  // The sample: the first 1,000 records, kept for type inference.
  std::vector<sources::CsvRecord> sample;
  // With the limit set, `next` reports no record either after the 1,000th or at the end of a
  // shorter file; the sample loop treats both alike.
  cur.set_limit(kSampleRecords);
  sources::CsvFields rec;
  for (;;) {
    auto got = cur.next(rec);
    if (!got) return std::unexpected(row_error(cur.records() + 1, got.error()));
    if (!*got) break;
    // `rec` is reused for each read, so the fields are copied into a record that the sample owns.
    sources::CsvRecord& kept = sample.emplace_back();
    for (std::size_t i = 0; i < rec.size(); ++i) kept.push_field(rec[i]);
  }
  // Fields past the header (every field of a file without one) are columns of their own.
  std::size_t widest = 0;
  // Only the sample sets the width. A later, wider record adds no name, so its extra fields have
  // no entry in `index`.
  for (const auto& r : sample) widest = std::max(widest, r.size());
  sources::name_fields_past_header(names, widest);
  std::vector<sources::RowMap> rows;
  rows.reserve(sample.size());
  for (const auto& r : sample) {
    sources::RowMap row;
    // A record shorter than the names leaves its missing columns out of the row: 3 fields under 5
    // names give 3 keys.
    for (std::size_t j = 0; j < std::min(names.size(), r.size()); ++j)
      row.insert_or_assign(names[j], json::Value(r[j]));
    rows.push_back(std::move(row));
  }
  auto columns = sources::analyze_columns(names, rows, nullptr, date_locale);
  rows.clear();
  auto ctx = filter::build_preview_filter_context(columns, date_locale);
  filter::ColumnIndex index;
  // Maps each name to its field position, so records are tested without building a keyed row for
  // each.
  for (std::size_t i = 0; i < names.size(); ++i) index.insert_or_assign(names[i], i);
  // The filter names its columns as the page shows them, found as the export finds them.
  const records::RowFilter shown = filter::filter_on_shown_names(
      *filter, has_headers ? filter::source_header_names(own) : filter::source_header_names(names), names);

  std::uint64_t matches = 0;
  // The cursor has already passed these records, so they are tested here or their matches would be
  // lost.
  for (const auto& r : sample)
    matches += filter::row_matches_filter(shown, ctx, CsvRecordRow(index, sources::CsvFields::of(r)));
  sample.clear();
  // Lifting the limit lets the cursor carry on after the sample. If the file ended within it, the
  // loop returns the sample's matches.
  cur.set_limit(sources::CsvRecordCursor::kNoLimit);
  for (;;) {
    auto got = cur.next(rec);
    if (!got) return std::unexpected(row_error(cur.records() + 1, got.error()));
    if (!*got) return CountOutcome{matches};
    matches += filter::row_matches_filter(shown, ctx, CsvRecordRow(index, rec));
    if (cancelled_now()) return CountOutcome{CountCancelled{}};
  }
}

std::expected<records::RowCountResult, std::string> count_csv_rows(CancelRegistry& counts, const CsvCountRequest& req,
                                                                   env::Env& env) {
  CancelToken token = counts.register_count(req.count_id);
  auto delim = sources::delimiter_byte(req.delimiter);
  if (!delim) {
    // This return comes before the shared unregister call below, so it has to release the id
    // itself.
    counts.unregister_count(req.count_id, token);
    return std::unexpected(delim.error());
  }
  const auto started = std::chrono::steady_clock::now();
  std::expected<CountOutcome, std::string> outcome;
  // Exceptions from the worker become an error outcome, so control still reaches the unregister
  // call.
  try {
    outcome = count_csv_rows_worker(req.file_path, *delim, req.has_headers.value_or(true), req.date_locale, req.filter,
                                    token, env);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("Count task failed: ") + e.what());
  } catch (...) {
    outcome = std::unexpected(std::string("Count task failed: unknown failure"));
  }
  counts.unregister_count(req.count_id, token);
  if (!outcome) return std::unexpected(outcome.error());
  // Null means cancelled. A count of 0 still gives a non-null pointer, so an empty result is not
  // mistaken for a cancelled one.
  const std::uint64_t* counted = std::get_if<std::uint64_t>(&*outcome);
  telemetry::debug_log([&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return "CSV row count: " + (counted ? "Some(" + std::to_string(*counted) + ")" : std::string("None")) + " in " +
           std::to_string(ms) + " ms";
  });
  records::RowCountResult out;
  if (counted)
    out.count = *counted;
  else
    out.cancelled = true;
  return out;
}

}  // namespace kv::preview
