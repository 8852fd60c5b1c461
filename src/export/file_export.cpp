#include "export/file_export.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "core/text.h"
#include "export/export_report.h"
#include "export/export_setup.h"
#include "files/env/staged_output.h"
#include "protect/output_columns.h"
#include "export/output_cells.h"
#include "sources/csv_line_count.h"
#include "sources/csv_reader.h"
#include "sources/file_kind.h"
#include "sources/text_decoding.h"
#include "sources/workbook/chunk_read_ahead.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "telemetry/log.h"

namespace kv::exporter {
namespace {

// Reads and writes go through buffers of this size: few system calls per megabyte, and memory
// that stays flat however long the file.
constexpr std::size_t kIoBufferBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

using namespace frame;

std::string flag_text(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "not set"; }

void password_debug_lines(const std::optional<std::string>& password_hash) {
  telemetry::debug_log([&] { return std::string("🔑 Password hash provided: ") + (password_hash ? "YES" : "NO"); });
  if (password_hash)
    telemetry::debug_log([&] { return "🔑 Password hash length: " + std::to_string(password_hash->size()) + " chars"; });
}

// The shared set-up and end of every file export, after the source-specific checks.
struct ExportFrame {
  const std::string& output_path;
  std::string source_type;
  std::string end_status;
  std::string success_message;  // followed by the rows written ... " rows" + suffix
  std::string success_suffix;
  std::string incomplete_cause;  // "read/write errors" or "write errors"
  std::string end_debug;
};

struct Keys {
  std::optional<protect::ExportEncryption> encryption;
  std::optional<protect::Pseudonymiser> pseudonymiser;
};

// Runs the loop over an opened output and builds the result.
records::ExportResult run_and_finish(const ExportFrame& f, files::StagedOutput& output, ExportRowContext& ctx,
                                     Clock::time_point started, std::vector<records::RenamedColumn> renamed,
                                     const std::optional<protect::ExportEncryption>& encryption,
                                     const protect::Pseudonymiser& pseudonymiser, const ProgressSink& progress) {
  auto counts = stream_export_rows(ctx);
  if (!counts) {
    output.abandon();
    return prefixed(f.output_path, "Export failed: ", counts.error());
  }
  emit(progress, counts->rows_written, ctx.total_rows, f.end_status, 100.0);
  telemetry::debug_log([&] { return f.end_debug + std::to_string(counts->rows_written) + " rows processed"; });
  export_write_completed_event(f.source_type, output.size(), counts->rows_written,
                                        counts->rows_dropped, started);
  if (counts->rows_dropped > 0) {
    output.abandon();
    auto r = failure(f.output_path,
                     "Export INCOMPLETE: " + std::to_string(counts->rows_dropped) + " row(s) dropped due to " +
                         f.incomplete_cause + "; " + std::to_string(counts->rows_written) +
                         " written. The output is missing data and must not be uploaded.",
                     std::to_string(counts->rows_dropped) + " rows dropped during export");
    r.total_rows_processed = counts->rows_written;
    r.input_rows_processed = counts->rows_processed;
    return r;
  }
  if (auto c = output.commit(); !c) return prefixed(f.output_path, "Failed to write output file: ", c.error());
  records::ExportResult r;
  r.success = true;
  r.message = f.success_message + std::to_string(counts->rows_written) + " rows" + f.success_suffix;
  r.total_rows_processed = counts->rows_written;
  r.input_rows_processed = counts->rows_processed;
  r.output_file_path = f.output_path;
  r.renamed_columns = std::move(renamed);
  if (encryption) r.encryption_key_info = protect::encryption_key_info(*encryption);
  r.identifier_report = protect::identifier_report(pseudonymiser);
  return r;
}

// ---- CSV source ----

class CsvSource final : public RowSource {
 public:
  CsvSource(std::unique_ptr<sources::CsvReader> reader, std::vector<std::string> headers,
            std::optional<std::vector<std::string>> first)
      : reader_(std::move(reader)), headers_(std::move(headers)), first_(std::move(first)) {}
  std::span<const std::string> header_texts() const override { return headers_; }
  std::expected<bool, std::string> next_row(std::vector<std::string>& fields) override {
    if (first_) {
      fields = std::move(*first_);
      first_.reset();
      return true;
    }
    auto got = reader_->read_record(rec_);
    if (!got) return std::unexpected(got.error());
    if (!*got) return false;
    fields.resize(rec_.size());
    for (std::size_t i = 0; i < rec_.size(); ++i) fields[i].assign(rec_[i]);
    return true;
  }
  bool errors_skip_one_record() const override { return false; }

 private:
  std::unique_ptr<sources::CsvReader> reader_;
  std::vector<std::string> headers_;
  std::optional<std::vector<std::string>> first_;
  sources::CsvRecord rec_;
};

// ---- Worksheet source ----

// The texts of a chunk's rows in the window's columns, as the export writes them.
class ChunkTexts final : public workbook::ChunkSink {
 public:
  ChunkTexts(std::size_t columns, std::uint64_t first_col) : columns_(columns), first_col_(first_col) {}
  std::vector<std::vector<std::string>> rows;

  void begin(const workbook::SheetChunk& chunk) override {
    first_row_ = chunk.first_row;
    const std::uint64_t count = chunk.end_row - chunk.first_row;
    if (rows.size() < count) rows.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      rows[i].resize(columns_);
      for (auto& f : rows[i]) f.clear();
    }
  }
  void cell(std::uint64_t row, std::uint64_t col, const workbook::CellView& v) override {
    std::string& field = rows[row - first_row_][col - first_col_];
    switch (v.kind) {
      case workbook::CellKind::Text:
      case workbook::CellKind::DateTimeIso:
      case workbook::CellKind::DurationIso: field.assign(v.text); break;
      default: {
        workbook::CellView plain = v;
        plain.text = {};  // only text kinds carry their text into the export
        field = excel_cell_text(plain.to_cell());
      }
    }
  }

 private:
  std::size_t columns_;
  std::uint64_t first_row_ = 0, first_col_ = 0;
};

// The window's rows of a sheet, streamed chunk by chunk; chunks are parsed into texts ahead of
// the export on `threads` threads.
class WorksheetRowCursor final : public RowSource {
 public:
  WorksheetRowCursor(std::unique_ptr<workbook::Workbook> book, std::unique_ptr<workbook::SheetRows> rows,
                     workbook::ColumnWindow window, unsigned threads)
      : book_(std::move(book)), rows_(std::move(rows)), window_(std::move(window)),
        ahead_(*rows_, threads, [this] {
          return std::make_unique<ChunkTexts>(window_.columns.size(), window_.columns.empty() ? 0 : window_.columns.front());
        }) {}
  std::span<const std::string> header_texts() const override { return window_.headers; }
  std::expected<bool, std::string> next_row(std::vector<std::string>& fields) override {
    if (next_ == count_) {
      auto got = ahead_.next();
      if (!got) return std::unexpected(got.error());
      if (!*got) return false;
      count_ = (*got)->chunk.end_row - (*got)->chunk.first_row;
      next_ = 0;
      texts_ = static_cast<ChunkTexts*>(&(*got)->sink);
    }
    fields.swap(texts_->rows[next_++]);
    return true;
  }
  // A sheet that cannot be read on as it was first read ends the export.
  bool errors_skip_one_record() const override { return false; }

 private:
  std::unique_ptr<workbook::Workbook> book_;
  std::unique_ptr<workbook::SheetRows> rows_;
  workbook::ColumnWindow window_;
  workbook::ChunkReadAhead ahead_;
  ChunkTexts* texts_ = nullptr;
  std::uint64_t next_ = 0, count_ = 0;
};

// An input the export must not read: its own output (whose replacement would destroy it, or an
// append that would feed on itself), or for a CSV source a file that is not text.
std::optional<records::ExportResult> refuse_input(const std::string& input, const std::string& out_path, files::Env& env,
                                                  bool csv) {
  if (files::same_file(env, input, out_path)) {
    const std::string why(files::kOutputIsInput);
    return failure(out_path, why, why);
  }
  if (csv)
    if (auto refusal = sources::csv_source_refusal(input)) return failure(out_path, *refusal, *refusal);
  return std::nullopt;
}

// ---- CSV and NDJSON from a CSV file ----

template <class Config>
records::ExportResult export_from_csv(const Config& config, const KeyServices& keys, const ProgressSink& progress,
                                      bool ndjson, bool include_headers, files::Env& env,
                                      const FileExportTuning& tuning) {
  const auto started = Clock::now();
  const std::string& out_path = config.output_file_path;
  telemetry::debug_log([&] { return std::string(ndjson ? "🚀 Starting streaming NDJSON export" : "🚀 Starting streaming CSV export"); });
  telemetry::debug_log([&] { return "📁 Input: " + config.input_file_path; });
  telemetry::debug_log([&] { return "📁 Output: " + out_path; });
  column_debug_lines(config.columns);
  telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(config.encryption_enabled); });
  if (!ndjson) password_debug_lines(config.password_hash);

  struct stat st {};
  if (::stat(config.input_file_path.c_str(), &st) != 0) return failure(out_path, "Input file not found", "Input file not found");
  if (auto refused = refuse_input(config.input_file_path, out_path, env, true)) return *refused;
  const char delimiter = records::source_delimiter(config.delimiter);
  emit(progress, 0, 0, ndjson ? "Starting NDJSON export..." : "Starting export...", 0.0);

  // The count comes from the pass that settles the encoding: the file is read once before the export.
  auto counted = sources::open_counted_csv_file(config.input_file_path, config.has_headers);
  if (!counted) return prefixed(out_path, "Failed to count rows: ", counted.error());
  const std::uint64_t* total = &counted->rows;
  telemetry::debug_log([&] { return "📊 Total rows to process: " + std::to_string(*total); });
  EventFields fields;
  if (ndjson) fields.emplace_back("format", "ndjson");
  fields.emplace_back("delimiter", config.delimiter);
  fields.emplace_back("has_headers", config.has_headers ? "true" : "false");
  fields.emplace_back("columns", std::to_string(config.columns.size()));
  fields.emplace_back("filter", config.filter ? "true" : "false");
  export_read_started_event("csv", *total, fields);

  // Keys and the source come first: a failure there leaves an existing output file untouched.
  std::optional<protect::ExportEncryption> encryption;
  if (any_imported_pseudonymised(config.columns)) {
    auto e = setup_encryption(keys, config.id_token, config.password_hash, config.encrypted_data_key,
                              config.client_id);
    if (!e) return failure(out_path, e.error(), e.error());
    encryption = std::move(*e);
  }
  std::vector<records::ColumnConfig> columns = config.columns;
  auto renamed = plan_names(columns);
  auto pseudonymiser = setup_pseudonymiser(keys, columns, config.id_token, config.client_id, config.anonymise_key);
  if (!pseudonymiser) return prefixed(out_path, "Failed to obtain pseudonymisation key: ", pseudonymiser.error());
  auto source = open_csv_export_source(std::move(counted->reader), config.input_file_path, delimiter, config.has_headers);
  if (!source) return prefixed(out_path, "Failed to open input file: ", source.error());

  auto output = files::StagedOutput::open(out_path, config.append, kIoBufferBytes, env);
  if (!output) return prefixed(out_path, "Failed to create output file: ", output.error());

  CsvRowWriter csv(*output);
  NdjsonRowWriter nd(*output, config.date_locale);
  RowWriter& writer = ndjson ? static_cast<RowWriter&>(nd) : csv;
  ExportRowContext ctx{**source,
                       writer,
                       columns,
                       include_headers,
                       config.filter,
                       *pseudonymiser,
                       encryption ? encryption->context.cipher.get() : nullptr,
                       config.date_locale,
                       config.injected_columns,
                       *total,
                       progress};
  ctx.threads = tuning.threads;
  ctx.block_rows = tuning.block_rows;
  ctx.kind = ndjson ? OutputKind::Ndjson : OutputKind::Csv;
  ExportFrame frame{out_path,
                    "csv",
                    ndjson ? "NDJSON export completed" : "Export completed",
                    "Successfully exported ",
                    ndjson ? " to NDJSON" : "",
                    ndjson ? "read/serialise/write errors" : "read/write errors",
                    ndjson ? "✅ Streaming NDJSON export completed: " : "✅ Streaming export completed: "};
  return run_and_finish(frame, *output, ctx, started, std::move(renamed), encryption, *pseudonymiser, progress);
}

}  // namespace

KeyServices key_services(protect::ConfigLoader load_config) {
  KeyServices k;
  k.setup_encryption = [load_config](const protect::ExportKeyRequest& r) {
    return protect::setup_export_encryption(r, load_config);
  };
  k.prepare_pseudonymiser = [load_config](const protect::PseudonymiserRequest& r) {
    return protect::prepare_pseudonymiser(r, load_config);
  };
  return k;
}

std::expected<std::unique_ptr<RowSource>, std::string> open_csv_export_source(
    std::unique_ptr<sources::ByteReader> reader, const std::string& path, char delimiter, bool has_headers) {
  sources::CsvOptions opt;
  opt.delimiter = delimiter;
  opt.has_headers = has_headers;
  opt.trim_fields = true;
  opt.buffer_size = kIoBufferBytes;
  opt.source_name = sources::csv_source_name(path);
  auto csv = std::make_unique<sources::CsvReader>(std::move(reader), opt);
  std::vector<std::string> headers;
  std::optional<std::vector<std::string>> first;
  if (has_headers) {
    auto h = csv->headers();
    if (!h) return std::unexpected("Failed to read headers: " + h.error());
    for (std::size_t i = 0; i < (*h)->size(); ++i) headers.emplace_back(text::trim((**h)[i]));
  } else {
    sources::CsvRecord rec;
    auto got = csv->read_record(rec);
    if (!got) return std::unexpected("Failed to read headers: " + got.error());
    if (*got) {
      first.emplace();
      for (std::size_t i = 0; i < rec.size(); ++i) {
        headers.push_back("column_" + std::to_string(i));
        first->emplace_back(rec[i]);
      }
    }
  }
  return std::make_unique<CsvSource>(std::move(csv), std::move(headers), std::move(first));
}

records::ExportResult export_csv_file(const records::StreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, files::Env& env, const FileExportTuning& tuning) {
  return export_from_csv(config, keys, progress, false, config.include_headers, env, tuning);
}

records::ExportResult export_ndjson_file(const records::NdjsonExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, files::Env& env,
                                         const FileExportTuning& tuning) {
  return export_from_csv(config, keys, progress, true, false, env, tuning);
}

records::ExportResult export_excel_sheet(const records::ExcelStreamingExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, files::Env& env,
                                         const FileExportTuning& tuning) {
  const auto started = Clock::now();
  const std::string& out_path = config.output_file_path;
  telemetry::debug_log([] { return std::string("🚀 Starting streaming Excel export"); });
  telemetry::debug_log([&] { return "📁 Input: " + config.input_file_path; });
  telemetry::debug_log([&] { return "📁 Output: " + out_path; });
  telemetry::debug_log([&] { return "📊 Sheet: " + config.sheet_name.value_or("not set"); });
  column_debug_lines(config.columns);
  telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(config.encryption_enabled); });
  password_debug_lines(config.password_hash);

  struct stat st {};
  if (::stat(config.input_file_path.c_str(), &st) != 0)
    return failure(out_path, "Input Excel file not found", "Input Excel file not found");
  if (auto refused = refuse_input(config.input_file_path, out_path, env, false)) return *refused;
  emit(progress, 0, 0, "Opening Excel file...", 0.0);

  auto book = workbook::open_workbook(config.input_file_path);
  if (!book) return prefixed(out_path, "Failed to open Excel file: ", book.error());
  const auto names = (*book)->sheet_names();
  std::string sheet;
  if (config.sheet_name) {
    sheet = *config.sheet_name;
  } else if (config.sheet_index) {
    if (config.sheet_index->value >= names.size())
      return failure(out_path, "Sheet index out of range", "Sheet index out of range");
    sheet = names[config.sheet_index->value];
  } else {
    if (names.empty()) return failure(out_path, "No worksheets found in Excel file", "No worksheets found in Excel file");
    sheet = names.front();
  }
  telemetry::debug_log([&] { return "📋 Using sheet: " + sheet; });
  const std::uint64_t start_row = config.start_row ? config.start_row->value : 1;
  const bool origin_a1 = config.range_origin == records::RangeOrigin::A1;
  workbook::SheetOpen open;
  open.start_row = start_row;
  open.origin_a1 = origin_a1;
  open.threads = tuning.threads;
  auto rows = (*book)->open_rows(sheet, open);
  if (!rows) return failure(out_path, "Failed to read worksheet '" + sheet + "': " + rows.error(), rows.error());
  const workbook::Range& range = (*rows)->head();

  auto window = workbook::excel_column_window(range, config.has_headers, start_row, config.start_column,
                                              config.end_column, origin_a1);
  const std::uint64_t sheet_rows =
      range.empty() ? 0 : workbook::excel_row_end(range, config.end_row ? std::optional<std::uint64_t>(config.end_row->value) : std::nullopt, origin_a1);
  const std::uint64_t data_rows = sheet_rows > window.data_start ? sheet_rows - window.data_start : 0;
  if (window.columns.empty()) (*rows)->set_window(window.data_start, sheet_rows, 0, 0);
  else (*rows)->set_window(window.data_start, sheet_rows, window.columns.front(), window.columns.back() + 1);
  telemetry::debug_log([&] {
    return "📊 Total rows in sheet: " + std::to_string(sheet_rows) + ", Data rows: " + std::to_string(data_rows);
  });
  const std::string format = config.export_format.value_or("csv");
  export_read_started_event(
      "excel", data_rows,
      {{"sheet_index", config.sheet_index ? std::to_string(config.sheet_index->value) : ""},
       {"has_headers", config.has_headers ? "true" : "false"},
       {"start_row", std::to_string(start_row)},
       {"end_row", config.end_row ? std::to_string(config.end_row->value) : ""},
       {"source_columns", std::to_string(window.columns.size())},
       {"columns", std::to_string(config.columns.size())},
       {"filter", config.filter ? "true" : "false"},
       {"format", format}});

  std::vector<records::ColumnConfig> columns = config.columns;
  auto renamed = plan_names(columns);
  auto pseudonymiser = setup_pseudonymiser(keys, columns, config.id_token, config.client_id, config.anonymise_key);
  if (!pseudonymiser) return prefixed(out_path, "Failed to obtain pseudonymisation key: ", pseudonymiser.error());
  std::optional<protect::ExportEncryption> encryption;
  if (any_imported_pseudonymised(config.columns)) {
    auto e = setup_encryption(keys, config.id_token, config.password_hash, config.encrypted_data_key,
                              config.client_id);
    if (!e) return failure(out_path, e.error(), e.error());
    encryption = std::move(*e);
  }

  auto output = files::StagedOutput::open(out_path, false, kIoBufferBytes, env);
  if (!output) return prefixed(out_path, "Failed to create output file: ", output.error());
  const bool ndjson = config.export_format && *config.export_format == "ndjson";
  CsvRowWriter csv(*output);
  NdjsonRowWriter nd(*output, config.date_locale);
  RowWriter& writer = ndjson ? static_cast<RowWriter&>(nd) : csv;
  WorksheetRowCursor cursor(std::move(*book), std::move(*rows), std::move(window), tuning.threads);
  const std::optional<std::vector<records::InjectedColumn>> no_injected;
  ExportRowContext ctx{cursor,
                       writer,
                       columns,
                       config.include_headers,
                       config.filter,
                       *pseudonymiser,
                       encryption ? encryption->context.cipher.get() : nullptr,
                       config.date_locale,
                       no_injected,
                       data_rows,
                       progress};
  ctx.threads = tuning.threads;
  ctx.block_rows = tuning.block_rows;
  ctx.kind = ndjson ? OutputKind::Ndjson : OutputKind::Csv;
  ExportFrame frame{out_path,
                    "excel",
                    "Export completed",
                    "Successfully exported ",
                    " from Excel",
                    "write errors",
                    "✅ Streaming Excel export completed: "};
  return run_and_finish(frame, *output, ctx, started, std::move(renamed), encryption, *pseudonymiser, progress);
}

}  // namespace kv::exporter
