#include "preview/csv_preview.h"

#include <algorithm>

#include "env/env.h"
#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "preview/preview_bounds.h"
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

constexpr std::size_t kSampleRows = kPreviewSampleRows;
constexpr std::uint64_t kKeepAllRows = 100'000;

// Field j under header name j, or under its name past the header (sources/csv/csv_shape.h), for
// the fields within the column window, their texts as the preview shows them (spent from `budget`
// for a row the preview keeps); a later equal key wins. `widest` grows to the record's width.
sources::RowMap make_row(const std::vector<std::string>& names, const sources::PastHeaderNames& past,
                         const sources::CsvFields& rec, std::size_t& widest, PreviewTextBudget* budget) {
  sources::RowMap row;
  widest = std::max(widest, rec.size());
  const std::size_t shown = std::min(rec.size(), kPreviewColumnWindow);
  for (std::size_t j = 0; j < shown; ++j)
    row.insert_or_assign(j < names.size() ? names[j] : past.name(j),
                         json::Value(budget ? budget->show(rec[j]) : preview_cell_text(rec[j])));
  return row;
}

json::Value to_object(sources::RowMap&& row) {
  json::Object o;
  o.reserve(row.size());
  for (auto& [k, v] : row) o.push_back(json::Member{k, std::move(v)});
  return json::Value(std::move(o));
}

// Sum of the compact JSON lengths of the cell values (keys not counted).
std::uint64_t row_size(const sources::RowMap& row) {
  std::uint64_t n = 0;
  std::string scratch;
  for (const auto& [k, v] : row) {
    if (v.is_string()) {
      scratch.clear();
      json::append_string(scratch, v.as_string());
      n += scratch.size();
    } else {
      n += json::to_string(v).size();
    }
  }
  return n;
}

std::uint64_t estimate_divisor(const std::vector<sources::RowMap>& rows) {
  if (rows.empty()) return 100;
  std::size_t m = std::min<std::size_t>(rows.size(), 10);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < m; ++i) sum += row_size(rows[i]);
  return sum / m + 10;
}

void put_coverage(sources::RowMap& row, const records::RowFilter& filter, const filter::FilterContext& ctx) {
  for (auto& [name, value] : filter::period_coverage_columns(filter, ctx, row))
    row.insert_or_assign(name, json::Value(std::move(value)));
}

struct Common {
  char delim;
  bool has_headers;
  std::uint64_t preview_rows;
  bool count_rows;
  bool in_force;
  std::uint64_t file_size;
  // Above the in-memory size: at most the sample and one more record are read, and the preview
  // says so ("UTF-8 (streaming)"); the file is read through the same reader either way.
  bool large;
};

// The file through the one CSV reader, its header names and the label of its encoding.
struct Opened {
  std::unique_ptr<sources::CsvBlockReader> reader;
  std::vector<std::string> names;
  filter::ColumnIndex index;  // the header's own names, as the export finds a column
  std::vector<std::optional<std::string>> renamed_from;
  std::optional<sources::PastHeaderNames> past;  // the names of the fields past `names`
  std::string encoding;
  std::size_t widest = 0;    // the widest record read, the header's too
  PreviewTextBudget budget;  // the texts of the rows kept
};

// Columns past the window in the widest record read; nothing when there are none. The reader
// keeps no field past the window and counts them.
std::optional<std::uint64_t> columns_left_out(const Opened& o) {
  const std::uint64_t past = std::max<std::uint64_t>(
      o.reader->most_fields_left_out(), o.widest > kPreviewColumnWindow ? o.widest - kPreviewColumnWindow : 0);
  if (past == 0) return std::nullopt;
  return past;
}

// A small file's failures to read are those of reading it whole ("Failed to read file: …").
std::string read_failure(const Common& c, bool source_failed, std::string else_text, const std::string& error) {
  return (!c.large && source_failed ? std::string("Failed to read file: ") : std::move(else_text)) + error;
}

std::expected<Opened, std::string> open_file(const CsvPreviewRequest& req, const Common& c, env::Env& env) {
  auto source = sources::open_transcoding_reader(req.file_path, env, nullptr, 1, 0);
  if (!source) return std::unexpected((c.large ? "Failed to open file: " : "Failed to read file: ") + source.error());
  Opened o;
  const sources::EncodingPlan& plan = (*source)->plan();
  o.encoding = c.large ? std::string(sources::encoding_name(plan.encoding)) + " (streaming)" : plan.label;
  const sources::CsvOptions opts{.delimiter = c.delim,
                                 .has_headers = c.has_headers,
                                 .buffer_size = c.large ? std::size_t{8192} : std::size_t{65536},
                                 .keep_fields = kPreviewColumnWindow,
                                 .source_name = sources::csv_source_name(req.file_path)};
  o.reader = std::make_unique<sources::CsvBlockReader>(std::move(*source), opts, sources::CsvBlockReader::Mode::Stream);
  if (c.has_headers) {
    auto h = o.reader->headers();
    if (!h) return std::unexpected(read_failure(c, o.reader->source_failed(), "Failed to read headers: ", h.error()));
    const sources::CsvRecord& header = **h;
    o.widest = header.size();
    std::vector<std::string> texts;
    texts.reserve(std::min(header.size(), kPreviewColumnWindow));
    for (std::size_t i = 0; i < header.size() && i < kPreviewColumnWindow; ++i)
      texts.push_back(filter::header_name_text(header[i]));
    o.index = filter::source_header_names(texts);
    auto u = filter::unique_header_names(texts);
    o.names = std::move(u.names);
    // The preview of a large file names no column's earlier header text.
    if (!c.large) o.renamed_from = std::move(u.original);
  } else {
    sources::CsvRecord first;
    auto got = o.reader->first_record(first);
    if (!got && !c.large && o.reader->source_failed()) return std::unexpected("Failed to read file: " + got.error());
    if (!got || !*got) return std::unexpected(std::string("Failed to read first record to determine column count"));
    o.widest = first.size();
    sources::name_fields_past_header(o.names, std::min(first.size(), kPreviewColumnWindow));
    o.index = filter::source_header_names(o.names);
  }
  o.renamed_from.resize(o.names.size());
  o.past.emplace(o.names);
  return o;
}

// The columns: the header's names, then those of the fields past them in the widest record read
// (within the window), so that every field a row shows is a column the user can choose.
std::vector<std::string> column_names(const Opened& o) {
  std::vector<std::string> names = o.names;
  sources::name_fields_past_header(names, std::min(o.widest, kPreviewColumnWindow));
  return names;
}

// The rows, the sample and the total of a file of at most the in-memory size: every record is
// read where the total is counted (fewer records than the limit, `previewRows` of 100,000 or
// more, `countRows`, a filter in force), else the total is estimated from the size.
std::expected<records::CsvPreviewResult, std::string> in_memory(const CsvPreviewRequest& req, const Common& c,
                                                                Opened& o) {
  const std::uint64_t limit = c.in_force                       ? kSampleRows
                              : c.preview_rows >= kKeepAllRows ? sources::CsvRecordCursor::kNoLimit
                                                               : std::max<std::uint64_t>(kSampleRows, c.preview_rows);
  sources::CsvRecordCursor cur(*o.reader, limit);
  auto row_failure = [&](const std::string& error) {
    return std::unexpected(
        read_failure(c, cur.source_failed(), "Error reading row " + std::to_string(cur.records() + 1) + ": ", error));
  };
  std::vector<sources::RowMap> preview, sample;
  std::uint64_t sample_cells = 0;
  std::uint64_t total = 0;
  bool estimate = false;
  sources::CsvFields rec;
  for (;;) {
    auto got = cur.next(rec);
    if (!got) return row_failure(got.error());
    if (!*got) break;
    sources::RowMap row = make_row(o.names, *o.past, rec, o.widest, &o.budget);
    // The sample that settles the columns' types takes no more records once it holds its cells;
    // with a filter, the records after it are read and tested one at a time.
    if (sample.size() < kSampleRows && sample_cells < kPreviewSampleCells) {
      sample_cells += row.size();
      sample.push_back(c.in_force ? std::move(row) : row);
      if (c.in_force && sample_cells >= kPreviewSampleCells) break;
    }
    if (!c.in_force && (cur.records() <= c.preview_rows || c.preview_rows >= kKeepAllRows))
      preview.push_back(std::move(row));
  }
  if (!c.in_force) {
    if (!cur.at_limit()) {
      total = cur.records();
    } else if (c.count_rows) {
      cur.set_limit(sources::CsvRecordCursor::kNoLimit);
      for (;;) {
        auto n = cur.skip(sources::CsvRecordCursor::kNoLimit);
        if (!n) return row_failure(n.error());
        if (*n == 0) break;
      }
      total = cur.records();
    } else {
      total = std::max(c.file_size / estimate_divisor(preview), cur.records());
      estimate = true;
    }
  }

  const std::vector<std::string> names = column_names(o);
  telemetry::debug_log([&] {
    return "🔍 Analyzing " + std::to_string(names.size()) + " columns with " + std::to_string(sample.size()) +
           " sample rows";
  });
  auto columns = sources::analyze_columns(names, sample, nullptr, req.date_locale);
  for (std::size_t i = 0; i < std::min(columns.size(), o.renamed_from.size()); ++i)
    columns[i].renamed_from = o.renamed_from[i];

  if (c.in_force) {
    // Every record is tested, the sample first, so the number of matches is exact.
    const auto filter = filter::filter_on_shown_names(*req.filter, o.index, names);
    auto ctx = filter::build_preview_filter_context(columns, req.date_locale);
    add_period_columns(columns, filter);
    std::uint64_t matches = 0;
    // A record past the sample is tested with its texts cut; kept, they are spent from the budget.
    auto test = [&](sources::RowMap&& row, bool spent) {
      if (!filter::row_matches_filter(filter, ctx, filter::RowMapRow(row))) return;
      ++matches;
      if (preview.size() < c.preview_rows) {
        if (!spent) o.budget.spend(row);
        put_coverage(row, filter, ctx);
        preview.push_back(std::move(row));
      }
    };
    for (auto& row : sample) test(std::move(row), true);
    sample.clear();
    cur.set_limit(sources::CsvRecordCursor::kNoLimit);
    for (;;) {
      auto got = cur.next(rec);
      if (!got) return row_failure(got.error());
      if (!*got) break;
      test(make_row(o.names, *o.past, rec, o.widest, nullptr), false);
    }
    total = matches;
    estimate = false;
  }

  telemetry::debug_log([&] {
    return "✅ CSV analysis completed: " + std::to_string(columns.size()) + " columns analyzed, " +
           std::to_string(preview.size()) + " rows for preview, " + std::to_string(total) + " total estimated";
  });
  records::CsvPreviewResult out;
  out.columns = std::move(columns);
  out.rows.reserve(preview.size());
  for (auto& row : preview) out.rows.push_back(to_object(std::move(row)));
  out.total_rows = total;
  out.file_size = c.file_size;
  out.encoding = std::move(o.encoding);
  out.total_rows_is_estimate = estimate;
  out.columns_left_out = columns_left_out(o);
  return out;
}

// A file above the in-memory size: its first 1,000 records (the 1,001st tells whether the total
// is counted or estimated).
std::expected<records::CsvPreviewResult, std::string> streaming(const CsvPreviewRequest& req, const Common& c,
                                                                Opened& o) {
  sources::CsvRecordCursor cur(*o.reader, kSampleRows + 1);
  std::vector<sources::RowMap> kept;
  std::uint64_t total = 0;
  bool estimate = false;
  sources::CsvFields rec;
  for (;;) {
    auto got = cur.next(rec);
    // A record the reader cannot read (the file's end inside a quoted field, a record beyond
    // the size bound, a read error) leaves nothing sound to show.
    if (!got) return std::unexpected("Error reading row " + std::to_string(cur.records() + 1) + ": " + got.error());
    if (!*got) {
      total = cur.records();
      break;
    }
    if (cur.records() > kSampleRows) {
      total = std::max({c.file_size / estimate_divisor(kept), static_cast<std::uint64_t>(kept.size()), cur.records()});
      estimate = true;
      break;
    }
    kept.push_back(make_row(o.names, *o.past, rec, o.widest, &o.budget));
  }

  const std::vector<std::string> names = column_names(o);
  auto columns = sources::analyze_columns(names, kept, nullptr, req.date_locale);
  if (c.in_force) {
    const auto filter = filter::filter_on_shown_names(*req.filter, o.index, names);
    auto ctx = filter::build_preview_filter_context(columns, req.date_locale);
    add_period_columns(columns, filter);
    std::vector<sources::RowMap> passed;
    for (auto& row : kept) {
      if (!filter::row_matches_filter(filter, ctx, filter::RowMapRow(row))) continue;
      put_coverage(row, filter, ctx);
      passed.push_back(std::move(row));
    }
    kept = std::move(passed);
  }
  if (kept.size() > c.preview_rows) kept.resize(static_cast<std::size_t>(c.preview_rows));

  records::CsvPreviewResult out;
  out.columns = std::move(columns);
  for (auto& row : kept) out.rows.push_back(to_object(std::move(row)));
  out.total_rows = total;
  out.file_size = c.file_size;
  out.encoding = std::move(o.encoding);
  out.total_rows_is_estimate = estimate;
  out.columns_left_out = columns_left_out(o);
  return out;
}

}  // namespace

std::expected<records::CsvPreviewResult, std::string> preview_csv_data(const CsvPreviewRequest& req, env::Env& env) {
  auto delim = sources::delimiter_byte(req.delimiter);
  if (!delim) return std::unexpected(delim.error());
  Common c{*delim,
           req.has_headers.value_or(true),
           req.preview_rows.value_or(100),
           req.count_rows.value_or(false),
           filter::filter_is_active(req.filter),
           0,
           false};
  auto st = env.stat(req.file_path);
  if (!st) return std::unexpected("Failed to read file metadata: " + st.error().text());
  if (auto accepted = sources::check_csv_source(req.file_path, env); !accepted)
    return std::unexpected(std::move(accepted.error()));
  c.file_size = st->size;
  c.large = c.file_size > kInMemoryPreviewLimit;
  telemetry::debug_log([&] {
    std::string mb = std::to_string(c.file_size / 1'000'000);
    return c.large ? "📊 Large file detected (" + mb + " MB), using streaming approach"
                   : "📊 Standard file size (" + mb + " MB), using in-memory approach";
  });
  auto opened = open_file(req, c, env);
  if (!opened) return std::unexpected(opened.error());
  return c.large ? streaming(req, c, *opened) : in_memory(req, c, *opened);
}

}  // namespace kv::preview
