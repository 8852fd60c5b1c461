// The CSV file source of the exports: the input checked and counted (the pass that settles the
// encoding gives the total), then its records read by the pipeline's producer.
#include <sys/stat.h>

#include "core/text.h"
#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/source_setup.h"
#include "files/env/staged_output.h"
#include "sources/csv_line_count.h"
#include "sources/csv_reader.h"
#include "sources/file_kind.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using namespace frame;

// The reader's buffer: few system calls per megabyte, and memory that stays flat however long
// the file.
constexpr std::size_t kReadBufferBytes = 1 << 20;

class CsvRowSource final : public RecordSource {
 public:
  CsvRowSource(std::unique_ptr<sources::CsvReader> reader, std::vector<std::string> headers, std::optional<std::vector<std::string>> first)
      : reader_(std::move(reader)), headers_(std::move(headers)), first_(std::move(first)) {}
  std::span<const std::string> header_texts() const override { return headers_; }

 protected:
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

// A CSV file positioned at its first data record, with its header names (column_N when the file
// has no header line), over a reader already opened on `path`.
std::expected<std::unique_ptr<RowSource>, std::string> open_rows(std::unique_ptr<sources::ByteReader> reader, const std::string& path,
                                                                 char delimiter, bool has_headers) {
  sources::CsvOptions opt;
  opt.delimiter = delimiter;
  opt.has_headers = has_headers;
  opt.trim_fields = true;
  opt.buffer_size = kReadBufferBytes;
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
  return std::make_unique<CsvRowSource>(std::move(csv), std::move(headers), std::move(first));
}

class CsvFileSetup final : public SourceSetupOf<CsvFileSource> {
 public:
  CsvFileSetup(const CsvFileSource& source, const ExportRequest& request, const ExportTuning& tuning, const ProgressSink& progress)
      : SourceSetupOf(source, request, tuning, progress) {
    kind_ = csv_file_kind(request.output.format);
  }

  std::optional<records::ExportResult> prepare() override {
    const bool ndjson = request_.output.format == OutputFormat::Ndjson;
    const std::string& out = request_.output.path;
    const auto& protection = request_.protection;
    telemetry::debug_log([&] { return std::string(ndjson ? "🚀 Starting streaming NDJSON export" : "🚀 Starting streaming CSV export"); });
    telemetry::debug_log([&] { return "📁 Input: " + source_.path; });
    telemetry::debug_log([&] { return "📁 Output: " + out; });
    column_debug_lines(protection.columns);
    telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(protection.encryption_enabled); });
    if (!ndjson) password_debug_lines(protection.password_hash);

    struct stat st {};
    if (::stat(source_.path.c_str(), &st) != 0) return failure(out, "Input file not found", "Input file not found");
    if (auto refused = refuse_input(source_.path, out, *tuning_.env, true)) return refused;
    emit(progress_, 0, 0, ndjson ? "Starting NDJSON export..." : "Starting export...", 0.0);

    // The count comes from the pass that settles the encoding: the file is read once before the export.
    auto counted = sources::open_counted_csv_file(source_.path, source_.has_headers);
    if (!counted) return prefixed(out, "Failed to count rows: ", counted.error());
    total_ = counted->rows;
    reader_ = std::move(counted->reader);
    telemetry::debug_log([&] { return "📊 Total rows to process: " + std::to_string(total_); });
    EventFields fields;
    if (ndjson) fields.emplace_back("format", "ndjson");
    fields.emplace_back("delimiter", source_.delimiter);
    fields.emplace_back("has_headers", source_.has_headers ? "true" : "false");
    fields.emplace_back("columns", std::to_string(protection.columns.size()));
    fields.emplace_back("filter", request_.filter ? "true" : "false");
    export_read_started_event("csv", total_, fields);
    return std::nullopt;
  }

  std::expected<OpenedSource, records::ExportResult> open() override {
    auto rows = open_rows(std::move(reader_), source_.path, records::source_delimiter(source_.delimiter), source_.has_headers);
    if (!rows) return std::unexpected(prefixed(request_.output.path, "Failed to open input file: ", rows.error()));
    return OpenedSource{std::move(*rows), total_};
  }

 private:
  std::uint64_t total_ = 0;
  std::unique_ptr<sources::ByteReader> reader_;
};

}  // namespace

std::unique_ptr<SourceSetup> csv_file_setup(const CsvFileSource& source, const ExportRequest& request, const ExportTuning& tuning,
                                            const ProgressSink& progress) {
  return std::make_unique<CsvFileSetup>(source, request, tuning, progress);
}

}  // namespace kv::exporter
