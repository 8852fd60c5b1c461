// The CSV file source of the exports: the input checked and counted (the pass that settles the
// encoding gives the total), then its records read in blocks by the one CSV reader
// (sources/csv/csv_block_reader.h): cut by the pipeline's producer and parsed on the pool, or read straight
// from the stream on one thread. The row source itself (csv_rows.h) serves the decryption too.

#include "export/csv_source.h"
#include "env/staged_output.h"
#include "export/csv_rows.h"
#include "export/export_report.h"
#include "export/export_setup.h"
#include "filter/header_index.h"
#include "parallel/pool.h"
#include "preview/preview_bounds.h"
#include "sources/csv/csv_block_reader.h"
#include "sources/csv/csv_line_count.h"
#include "sources/csv/csv_reader.h"
#include "sources/csv/csv_shape.h"
#include "sources/file_kind.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using namespace steps;

// The reader's buffer: few system calls per megabyte, and memory that stays flat however long
// the file.
constexpr std::size_t kReadBufferBytes = 1 << 20;
// The text one block holds (more where a line is longer): what bounds the memory of the blocks in
// flight, about the size of the file exports' blocks of rows.
constexpr std::size_t kBlockBytes = 192 << 10;

// A block of the file's records, as the reader keeps them.
struct CsvBlock final : SourceBlock {
  sources::CsvRecordBlock records;
};

// The block's records as the views the engine reads: those the reader made of the text are
// handed over as they are (the block's own are left behind, to be read into again).
void view_records(CsvBlock& b) {
  SourceRows& rows = b.rows;
  rows.clear();
  rows.count = b.records.count();
  rows.starts.assign(b.records.ends.begin(), b.records.ends.end());
  if (b.records.viewed)
    rows.fields.swap(b.records.views.fields);
  else
    b.records.record.append_views(0, rows.fields);
  rows.failure = b.records.failure;
}

// The CSV reader's blocks as the engine's row source: on one thread the producer reads the
// records straight from the stream; on several it cuts the text, the pool parses each block and
// the consumer mends, in order, a block that began inside a record (see sources/csv/csv_block_reader.h).
class CsvRowSource final : public RowSource {
 public:
  // `named`: the header names its columns (none of a file without a header row, whose fields are
  // all named past it: Column1, Column2, ... as the preview names them).
  CsvRowSource(std::unique_ptr<sources::CsvBlockReader> reader, std::vector<std::string> headers, bool named)
      : reader_(std::move(reader)),
        headers_(std::move(headers)),
        past_(named ? filter::unique_header_names(headers_).names : std::vector<std::string>{}) {}
  std::span<const std::string> header_texts() const override { return headers_; }
  std::optional<std::size_t> position_past_header(std::string_view name) const override { return past_.position(name); }
  std::optional<std::string> name_past_header(std::size_t position) const override { return past_.name(position); }
  PastHeaderWording past_header_wording() const override { return {.listed_records = preview::kPreviewSampleRows}; }
  std::unique_ptr<SourceBlock> new_block() const override { return std::make_unique<CsvBlock>(); }

  std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) override {
    auto& b = static_cast<CsvBlock&>(block);
    b.rows.clear();
    return reader_->read(b.records, max_rows);
  }

  void decode(SourceBlock& block) const override {
    auto& b = static_cast<CsvBlock&>(block);
    reader_->decode(b.records);
    view_records(b);
  }

  bool settle(SourceBlock& block) override {
    auto& b = static_cast<CsvBlock&>(block);
    if (!reader_->settle(b.records)) return false;
    view_records(b);
    return true;
  }

 private:
  std::unique_ptr<sources::CsvBlockReader> reader_;
  std::vector<std::string> headers_;
  sources::PastHeaderNames past_;
};

class CsvFileSetup final : public SourceSetupOf<CsvFileSource> {
 public:
  CsvFileSetup(const CsvFileSource& source, const ExportRequest& request, const services::View& services,
               const ExportTuning& tuning, const ProgressSink& progress)
      : SourceSetupOf(source, request, services, tuning, progress) {
    kind_ = csv_file_kind(request.output.format);
  }

  std::expected<void, ExportError> prepare() override {
    const bool ndjson = request_.output.format == OutputFormat::Ndjson;
    const std::string& out = request_.output.path;
    const auto& protection = request_.protection;
    telemetry::debug_log(
        [&] { return std::string(ndjson ? "🚀 Starting streaming NDJSON export" : "🚀 Starting streaming CSV export"); });
    telemetry::debug_log([&] { return "📁 Input: " + source_.path; });
    telemetry::debug_log([&] { return "📁 Output: " + out; });
    column_debug_lines(protection.columns);
    telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(protection.encryption_enabled); });
    if (!ndjson) password_debug_lines(protection.password_hash);

    if (!services_.env.stat(source_.path))
      return std::unexpected(failure("Input file not found", "Input file not found"));
    if (auto refused = refuse_input(source_.path, out, services_.env, true); !refused) return refused;
    emit(progress_, 0, 0, ndjson ? "Starting NDJSON export..." : "Starting export...", 0.0);

    // The count comes from the pass that settles the encoding: the file is read once before the export.
    auto counted = sources::open_counted_csv_file(source_.path, source_.has_headers, tuning_.threads, services_.env);
    if (!counted) return std::unexpected(prefixed("Failed to count rows: ", counted.error()));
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
    return {};
  }

  std::expected<OpenedSource, ExportError> open() override {
    CsvRowsOptions options;
    options.delimiter = records::source_delimiter(source_.delimiter);
    options.has_headers = source_.has_headers;
    options.block_bytes = tuning_.csv_block_bytes;
    options.one_thread = pipeline_on_one_thread(tuning_.threads);
    auto rows = open_csv_rows(std::move(reader_), source_.path, options);
    if (!rows) return std::unexpected(prefixed("Failed to open input file: ", rows.error()));
    return OpenedSource{std::move(*rows), total_};
  }

 private:
  std::uint64_t total_ = 0;
  std::unique_ptr<sources::ByteReader> reader_;
};

}  // namespace

std::expected<std::unique_ptr<RowSource>, std::string> open_csv_rows(std::unique_ptr<sources::ByteReader> source,
                                                                     const std::string& path,
                                                                     const CsvRowsOptions& options) {
  sources::CsvOptions opt;
  opt.delimiter = options.delimiter;
  opt.has_headers = options.has_headers;
  opt.trim_fields = options.trim;
  opt.buffer_size = kReadBufferBytes;
  opt.source_name = sources::csv_source_name(path);
  using Mode = sources::CsvBlockReader::Mode;
  auto reader =
      std::make_unique<sources::CsvBlockReader>(std::move(source), opt, options.one_thread ? Mode::Stream : Mode::Split,
                                                options.block_bytes ? options.block_bytes : kBlockBytes);
  std::vector<std::string> headers;
  if (options.has_headers) {
    auto h = reader->headers();
    if (!h) return std::unexpected("Failed to read headers: " + h.error());
    // The header's texts as the preview reads them (untrimmed, a long one cut as it is shown):
    // trimming the fields leaves the names the user chose by as they are.
    for (std::size_t i = 0; i < (*h)->size(); ++i) headers.push_back(filter::header_name_text((**h)[i]));
  } else {
    sources::CsvRecord rec;
    auto got = reader->first_record(rec);
    if (!got) return std::unexpected("Failed to read headers: " + got.error());
    if (*got)
      for (std::size_t i = 0; i < rec.size(); ++i) headers.push_back("column_" + std::to_string(i));
  }
  return std::make_unique<CsvRowSource>(std::move(reader), std::move(headers), options.has_headers);
}

bool pipeline_on_one_thread(unsigned threads) { return parallel::threads_for(threads) == 1; }

std::unique_ptr<SourceSetup> csv_file_setup(const CsvFileSource& source, const ExportRequest& request,
                                            const services::View& services, const ExportTuning& tuning,
                                            const ProgressSink& progress) {
  return std::make_unique<CsvFileSetup>(source, request, services, tuning, progress);
}

}  // namespace kv::exporter
