#include "preview/csv_preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "preview/preview_filter.h"
#include "sources/analyze_columns.h"
#include "sources/csv_reader.h"
#include "sources/file_kind.h"
#include "sources/delimiter.h"
#include "sources/text_decoding.h"
#include "telemetry/log.h"

namespace kv::preview {

namespace {

constexpr std::size_t kSampleRows = 1000;
constexpr std::uint64_t kKeepAllRows = 100'000;

std::string column_name(std::size_t i) { return "Column" + std::to_string(i + 1); }

std::vector<std::string> numbered_names(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(column_name(i));
  return out;
}

// Field j under header name j, or "Column{j+1}" beyond the names; a later equal key wins.
sources::RowMap make_row(const std::vector<std::string>& names, const sources::CsvRecord& rec) {
  sources::RowMap row;
  for (std::size_t j = 0; j < rec.size(); ++j)
    row.insert_or_assign(j < names.size() ? names[j] : column_name(j), json::Value(rec[j]));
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
  for (auto& [name, value] : filter::period_coverage_columns(filter, ctx, row)) row.insert_or_assign(name, json::Value(std::move(value)));
}

struct Common {
  char delim;
  bool has_headers;
  std::uint64_t preview_rows;
  bool count_rows;
  bool in_force;
  std::uint64_t file_size;
};

std::expected<records::CsvPreviewResult, std::string> in_memory(const CsvPreviewRequest& req, const Common& c) {
  auto decoded = sources::read_text_with_encoding(req.file_path);
  if (!decoded) return std::unexpected("Failed to read file: " + decoded.error());
  const std::string& text = decoded->text;
  const sources::CsvOptions opts{
      .delimiter = c.delim, .has_headers = c.has_headers, .source_name = sources::csv_source_name(req.file_path)};

  std::vector<std::string> names;
  std::vector<std::optional<std::string>> renamed_from;
  if (c.has_headers) {
    sources::CsvReader r(text, opts);
    auto h = r.headers();
    if (!h) return std::unexpected("Failed to read headers: " + h.error());
    auto u = filter::unique_header_names((*h)->texts());
    names = std::move(u.names);
    renamed_from = std::move(u.original);
  } else {
    sources::CsvReader r(text, sources::CsvOptions{.delimiter = c.delim, .has_headers = false, .source_name = opts.source_name});
    sources::CsvRecord first;
    auto got = r.read_record(first);
    if (!got || !*got) return std::unexpected(std::string("Failed to read first record to determine column count"));
    names = numbered_names(first.size());
    renamed_from.assign(names.size(), std::nullopt);
  }

  std::vector<sources::RowMap> preview, sample;
  std::uint64_t k = 0, total = 0;
  bool estimate = false;
  {
    sources::CsvReader r(text, opts);
    sources::CsvRecord rec;
    bool early = false;
    for (;;) {
      if (c.preview_rows < kKeepAllRows && sample.size() == kSampleRows && preview.size() >= c.preview_rows) {
        early = true;
        break;
      }
      auto got = r.read_record(rec);
      if (!got) return std::unexpected("Error reading row " + std::to_string(k + 1) + ": " + got.error());
      if (!*got) break;
      sources::RowMap row = make_row(names, rec);
      if (sample.size() < kSampleRows) sample.push_back(row);
      if (k < c.preview_rows || c.preview_rows >= kKeepAllRows) preview.push_back(std::move(row));
      ++k;
    }
    if (!early) {
      total = k;
    } else if (c.count_rows && !c.in_force) {
      for (;;) {
        auto got = r.skip_record();
        if (!got) return std::unexpected("Error reading row " + std::to_string(k + 1) + ": " + got.error());
        if (!*got) break;
        ++k;
      }
      total = k;
    } else {
      total = std::max(c.file_size / estimate_divisor(preview), k);
      estimate = true;
    }
  }

  telemetry::debug_log([&] {
    return "🔍 Analyzing " + std::to_string(names.size()) + " columns with " + std::to_string(sample.size()) + " sample rows";
  });
  auto columns = sources::analyze_columns(names, sample, nullptr, req.date_locale);
  for (std::size_t i = 0; i < std::min(columns.size(), renamed_from.size()); ++i)
    columns[i].renamed_from = renamed_from[i];

  if (c.in_force) {
    const auto& filter = *req.filter;
    auto ctx = filter::build_preview_filter_context(columns, req.date_locale);
    add_period_columns(columns, filter);
    // Every record is read again and tested, so the number of matches is exact.
    preview.clear();
    std::uint64_t matches = 0;
    sources::CsvReader r(text, opts);
    sources::CsvRecord rec;
    for (std::uint64_t n = 1;; ++n) {
      auto got = r.read_record(rec);
      if (!got) return std::unexpected("Error reading row " + std::to_string(n) + ": " + got.error());
      if (!*got) break;
      sources::RowMap row = make_row(names, rec);
      if (!filter::row_matches_filter(filter, ctx, filter::RowMapRow(row))) continue;
      ++matches;
      if (preview.size() < c.preview_rows) {
        put_coverage(row, filter, ctx);
        preview.push_back(std::move(row));
      }
    }
    total = matches;
    estimate = false;
  }

  telemetry::debug_log([&] {
    return "✅ CSV analysis completed: " + std::to_string(columns.size()) + " columns analyzed, " + std::to_string(preview.size()) +
           " rows for preview, " + std::to_string(total) + " total estimated";
  });
  records::CsvPreviewResult out;
  out.columns = std::move(columns);
  out.rows.reserve(preview.size());
  for (auto& row : preview) out.rows.push_back(to_object(std::move(row)));
  out.total_rows = total;
  out.file_size = c.file_size;
  out.encoding = decoded->encoding;
  out.total_rows_is_estimate = estimate;
  return out;
}

std::expected<records::CsvPreviewResult, std::string> streaming(const CsvPreviewRequest& req, const Common& c) {
  // Large files go through the same decoding as everything else (never read as raw UTF-8).
  auto source = sources::open_transcoding_reader(req.file_path);
  if (!source) return std::unexpected("Failed to open file: " + source.error());
  const sources::TextEncoding enc = (*source)->plan().encoding;
  const sources::CsvOptions opts{.delimiter = c.delim,
                                 .has_headers = c.has_headers,
                                 .buffer_size = 8192,
                                 .source_name = sources::csv_source_name(req.file_path)};
  sources::CsvReader r(std::move(*source), opts);

  std::vector<std::string> names;
  if (c.has_headers) {
    auto h = r.headers();
    if (!h) return std::unexpected("Failed to read headers: " + h.error());
    names = filter::unique_header_names((*h)->texts()).names;
  } else {
    auto second = sources::open_transcoding_reader(req.file_path);
    if (!second) return std::unexpected("Failed to open file for header detection: " + second.error());
    sources::CsvReader first_reader(std::move(*second), sources::CsvOptions{.delimiter = c.delim,
                                                                            .has_headers = false,
                                                                            .buffer_size = 8192,
                                                                            .source_name = opts.source_name});
    sources::CsvRecord first;
    auto got = first_reader.read_record(first);
    if (!got || !*got) return std::unexpected(std::string("Failed to read first record to determine column count"));
    names = numbered_names(first.size());
  }

  std::vector<sources::RowMap> kept;
  std::uint64_t read = 0, total = 0;
  bool estimate = false;
  sources::CsvRecord rec;
  for (;;) {
    auto got = r.read_record(rec);
    // A record the reader cannot read (the file's end inside a quoted field, a record beyond
    // the size bound, a read error) leaves nothing sound to show.
    if (!got) return std::unexpected("Error reading row " + std::to_string(read + 1) + ": " + got.error());
    if (!*got) {
      total = read;
      break;
    }
    ++read;
    if (read > kSampleRows) {
      total = std::max({c.file_size / estimate_divisor(kept), static_cast<std::uint64_t>(kept.size()), read});
      estimate = true;
      break;
    }
    kept.push_back(make_row(names, rec));
  }

  auto columns = sources::analyze_columns(names, kept, nullptr, req.date_locale);
  if (c.in_force) {
    const auto& filter = *req.filter;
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
  out.encoding = std::string(sources::encoding_name(enc)) + " (streaming)";
  out.total_rows_is_estimate = estimate;
  return out;
}

}  // namespace

std::expected<records::CsvPreviewResult, std::string> preview_csv_data(const CsvPreviewRequest& req) {
  auto delim = sources::delimiter_byte(req.delimiter);
  if (!delim) return std::unexpected(delim.error());
  Common c{*delim, req.has_headers.value_or(true), req.preview_rows.value_or(100), req.count_rows.value_or(false),
           filter::filter_is_active(req.filter), 0};
  struct stat st;
  if (::stat(req.file_path.c_str(), &st) != 0) return std::unexpected("Failed to read file metadata: " + os_error_text(errno));
  if (auto refusal = sources::csv_source_refusal(req.file_path)) return std::unexpected(*refusal);
  c.file_size = static_cast<std::uint64_t>(st.st_size);
  const bool large = c.file_size > kInMemoryPreviewLimit;
  telemetry::debug_log([&] {
    std::string mb = std::to_string(c.file_size / 1'000'000);
    return large ? "📊 Large file detected (" + mb + " MB), using streaming approach"
                 : "📊 Standard file size (" + mb + " MB), using in-memory approach";
  });
  return large ? streaming(req, c) : in_memory(req, c);
}

}  // namespace kv::preview
