#include "export/database_export.h"

#include <sys/stat.h>


#include "database/cell_values.h"
#include "database/connect.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "database/source_query.h"
#include "database/timed_count.h"
#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/database_source.h"
#include "export/row_block.h"
#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "files/env/staged_output.h"
#include "telemetry/log.h"

namespace kv::exporter {
namespace {

using namespace frame;
using database::Engine;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBufferBytes = 4 << 20;
constexpr std::string_view kStreamFailed = "Database streaming failed: ";

std::string_view engine_name(Engine e) {
  switch (e) {
    case Engine::Postgres: return "PostgreSQL";
    case Engine::MySql: return "MySQL";
    case Engine::SqlServer: return "SQL Server";
    case Engine::Sqlite: return "SQLite";
  }
  return "";
}

// Appends to a text held by a pipeline slot.
class TextSink final : public files::ByteSink {
 public:
  std::string text;
  std::expected<void, std::string> write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }
};

// The SQL Server count, on a connection of its own, given up after the count limit. Never fails
// the export: without a count the total is 0.
std::uint64_t sqlserver_count(const database::SourceQuery& q, const DatabaseExportOptions& options, bool announce) {
  if (announce) telemetry::debug_log([&] { return "📊 Counting rows (" + std::to_string(q.count().size()) + " chars of SQL)"; });
  const auto outcome = database::count_on_own_connection(q, options.connector, options.sqlserver_count_limit);
  switch (outcome.kind) {
    case database::CountOutcome::Counted: return outcome.count;
    case database::CountOutcome::TimedOut:
      telemetry::debug_log([&] {
        return "⚠️  Count query timed out after " + std::to_string(options.sqlserver_count_limit.count() / 1000) +
               "s — proceeding without row total";
      });
      return 0;
    case database::CountOutcome::Cancelled:
    case database::CountOutcome::Failed: break;
  }
  if (outcome.error.stage == database::kStageConnect)
    telemetry::debug_log([&] { return "⚠️  Count connection failed: " + outcome.error.text + " — proceeding without row total"; });
  else
    telemetry::debug_log([&] { return "⚠️  " + outcome.error.text + " — proceeding without row total"; });
  return 0;
}

// Everything one running export holds.
struct Run {
  const records::DatabaseStreamingExportConfig& config;
  const DatabaseExportOptions& options;
  const ProgressSink& progress;
  bool ndjson = false;
  Engine engine = Engine::Postgres;
  std::uint64_t rows_read = 0, rows_written = 0, total = 0;

  // A failure inside the engine branch, with the counters as they stand.
  records::ExportResult failed(const std::string& error) const {
    auto r = prefixed(config.output_file_path, std::string(kStreamFailed), error);
    r.total_rows_processed = rows_written;
    r.input_rows_processed = rows_read;
    return r;
  }

  // The "export-progress" event after a full block.
  void block_progress() const {
    const auto pct = [&](std::uint64_t n) { return total ? static_cast<double>(n) / static_cast<double>(total) * 100.0 : 0.0; };
    if (engine == Engine::Sqlite) {
      emit(progress, rows_written, rows_written, "Processing row " + std::to_string(rows_written), 0.0);
    } else if (ndjson) {
      const std::uint64_t current = engine == Engine::SqlServer ? rows_read : rows_written;
      emit(progress, current, total, "Processing row " + std::to_string(rows_written), pct(current));
    } else {
      const std::uint64_t current = engine == Engine::MySql ? rows_written : rows_read;
      emit(progress, current, total, "Processing row " + std::to_string(current) + " of " + std::to_string(total), pct(current));
    }
  }
};

// One pipeline slot: the block of source rows, then the bytes of its output rows. A block is
// converted by one thread, row by row, so that a slot holds no more than its own rows and text;
// blocks are converted side by side.
struct Block {
  std::unique_ptr<SourceBlock> rows;
};
struct Converted {
  OutputRow scratch;
  TextSink sink;
  std::unique_ptr<RowWriter> writer;
  std::uint64_t output_rows = 0;
};

records::ExportResult stream_rows(Run& run, DatabaseRowSource& source, std::vector<records::ColumnConfig>& columns,
                                  const protect::Pseudonymiser& pseudonymiser, const std::optional<protect::ExportEncryption>& encryption,
                                  std::vector<records::RenamedColumn> renamed) {
  const auto& config = run.config;
  const Engine engine = run.engine;
  const std::string& out_path = config.output_file_path;

  const std::size_t block_rows = std::max<std::size_t>(1, run.options.block_rows);
  const auto names = source.header_texts();
  const filter::ColumnIndex index = filter::source_header_names(names);
  telemetry::debug_log([&] { return "📊 Column mapping built: " + std::to_string(names.size()) + " columns"; });

  const bool filter_active = filter::filter_is_active(config.filter);
  const std::optional<std::vector<records::InjectedColumn>> no_injected;
  const ColumnPlan plan = plan_columns(columns, index, config.filter, filter_active, no_injected,
                                      run.ndjson ? OutputKind::Ndjson : OutputKind::Csv);
  filter::FilterContext fctx = filter::build_filter_context(columns, config.date_locale);
  if (filter_active) filter::resolve_period_bounds(fctx, *config.filter);

  auto output = files::StagedOutput::open(out_path, false, kFileBufferBytes, *run.options.env);
  if (!output) return prefixed(out_path, "Failed to create output file: ", output.error());
  if (!run.ndjson && config.include_headers) {
    CsvRowWriter header(*output);
    if (auto h = header.write_headers(plan.header); !h) return prefixed(out_path, "Failed to write CSV headers: ", h.error());
    telemetry::debug_log([&] { return "📝 CSV Headers written: " + std::to_string(plan.header.size()); });
  }

  RowBlockContext ctx{plan, pseudonymiser, encryption ? encryption->context.cipher.get() : nullptr, config.date_locale, {}};
  if (filter_active)
    ctx.expand = [&](std::span<const std::string> fields) {
      return filter::expand_row_with_period_columns(*config.filter, fctx, filter::TextRow(index, fields));
    };

  BlockStages<Block, Converted> stages;
  stages.produce = [&](Block& b) {
    if (!b.rows) b.rows = source.new_block();
    return source.read(*b.rows, block_rows);
  };
  stages.convert = [&](const Block& b, Converted& c) -> std::expected<void, std::string> {
    if (!c.writer) {
      if (run.ndjson) c.writer = std::make_unique<NdjsonRowWriter>(c.sink, config.date_locale);
      else c.writer = std::make_unique<CsvRowWriter>(c.sink);
    }
    c.sink.text.clear();
    c.output_rows = 0;
    source.decode(*b.rows);
    const SourceRows& got = b.rows->rows;
    for (std::size_t r = 0; r < got.count; ++r) {
      auto n = write_source_row(got.rows[r], ctx, c.scratch, *c.writer);
      if (!n) return std::unexpected(n.error());
      c.output_rows += *n;
    }
    return {};
  };
  stages.consume = [&](Block& b, Converted& c) -> std::expected<void, std::string> {
    if (auto w = output->write(c.sink.text); !w)
      return std::unexpected((run.ndjson ? "Failed to write batch: " : "Failed to write record: ") + w.error());
    run.rows_read += b.rows->rows.count;
    run.rows_written += c.output_rows;
    if (b.rows->rows.count >= block_rows) run.block_progress();
    return {};
  };
  if (auto done = run_block_pipeline(stages, run.options.pipeline); !done) return run.failed(done.error());

  if (engine == Engine::Postgres && !run.ndjson)
    telemetry::debug_log([&] { return "📊 ✅ Processed " + std::to_string(run.rows_written) + " rows from PostgreSQL"; });
  if (engine == Engine::SqlServer && !run.ndjson)
    telemetry::debug_log([&] { return "📊 ✅ Processed " + std::to_string(run.rows_written) + " rows from SQL Server to CSV"; });

  if (auto c = output->commit(); !c) {
    auto r = prefixed(out_path, "Failed to flush output file: ", c.error());
    r.total_rows_processed = run.rows_written;
    r.input_rows_processed = run.rows_read;
    return r;
  }
  emit(run.progress, run.rows_written, run.rows_written, "Export completed", 100.0);
  telemetry::debug_log([&] {
    return std::string(run.ndjson ? "✅ NDJSON export completed: " : "✅ CSV export completed: ") + std::to_string(run.rows_written) + " rows";
  });
  records::ExportResult r;
  r.success = true;
  r.message = "Successfully exported " + std::to_string(run.rows_written) + " rows in " + (run.ndjson ? "NDJSON" : "CSV") + " format";
  r.total_rows_processed = run.rows_written;
  r.input_rows_processed = run.rows_read;
  r.output_file_path = out_path;
  r.renamed_columns = std::move(renamed);
  if (encryption) r.encryption_key_info = protect::encryption_key_info(*encryption);
  r.identifier_report = protect::identifier_report(pseudonymiser);
  return r;
}

records::ExportResult run_export(const records::DatabaseStreamingExportConfig& config, bool ndjson, const KeyServices& keys,
                                 const ProgressSink& progress, const DatabaseExportOptions& options) {
  const std::string& out_path = config.output_file_path;
  telemetry::debug_log([&] {
    return std::string(ndjson ? "📋 Format: NDJSON (one JSON object per line)" : "📋 Format: CSV (comma-separated values)");
  });
  emit(progress, 0, 0, "Connecting to database...", 0.0);

  // Everything that can be checked is checked before a connection is opened or the output touched.
  auto planned = database::SourceQuery::plan({config.database_config, config.table_name, config.query, config.filter, std::nullopt},
                                             ndjson ? database::SourceUse::ExportNdjson : database::SourceUse::ExportCsv);
  auto source_failed = [&](const database::SourceFailure& f) {
    if (f.filter_error) return prefixed(out_path, "Invalid filter: ", *f.filter_error);
    return failure(out_path, std::string(kStreamFailed) + f.failure.text, f.failure.text);
  };
  if (!planned) return source_failed(planned.error());
  database::SourceQuery& q = *planned;
  const Engine engine = q.engine();
  if (engine == Engine::Sqlite)
    if (auto file = database::sqlite_database_path(config.database_config);
        file && files::same_file(*options.env, *file, out_path))
      return failure(out_path, std::string(files::kOutputIsInput), std::string(files::kOutputIsInput));
  std::vector<records::ColumnConfig> columns = config.columns;
  auto renamed = plan_names(columns);
  std::optional<protect::ExportEncryption> encryption;
  if (any_imported_pseudonymised(columns)) {
    auto e = setup_encryption(keys, config.id_token, config.password_hash, config.encrypted_data_key, config.client_id);
    if (!e) return failure(out_path, e.error(), e.error());
    encryption = std::move(*e);
  }
  auto pseudonymiser = setup_pseudonymiser(keys, columns, config.id_token, config.client_id, config.anonymise_key);
  if (!pseudonymiser) return prefixed(out_path, "Failed to obtain pseudonymisation key: ", pseudonymiser.error());

  Run run{config, options, progress, ndjson, engine};
  auto opened = database::open_source(config.database_config, *options.connector, q.use());
  if (!opened) return run.failed(opened.error().text);
  database::Session& s = **opened;

  if (auto b = q.bind(s); !b) return source_failed(b.error());
  for (const auto& [name, type] : q.converted_columns())
    telemetry::log_warning_message("Column '" + name + "' is " + type + " which cannot be read directly; exporting its text form");
  const std::string select = q.select();
  telemetry::debug_log([&] {
    return "🔍 Executing " + std::string(engine_name(engine)) + " query (" + std::to_string(select.size()) + " chars)";
  });

  // A custom query runs where it can write nothing, as for previews.
  auto read_only = database::ReadOnlyScope::begin(s, q);
  if (!read_only) return run.failed(read_only.error().text);

  if (engine == Engine::SqlServer) {
    run.total = sqlserver_count(q, options, !ndjson);
  } else if (engine != Engine::Sqlite) {
    auto total = database::read_count(s, q);
    if (!total) return run.failed(total.error().text);
    run.total = *total;
  }
  if (engine != Engine::Sqlite) {
    telemetry::debug_log([&] { return "📊 Total rows to export: " + std::to_string(run.total); });
    emit(progress, 0, run.total, "Starting row stream...", 0.0);
  }
  auto rows = q.run(s, select);
  if (!rows) return run.failed(q.statement_failure(rows.error(), s).text);
  DatabaseRowSource source(std::move(*opened), std::move(q), std::move(*read_only), std::move(*rows),
                           std::max<std::size_t>(1, options.block_rows));
  return stream_rows(run, source, columns, *pseudonymiser, encryption, std::move(renamed));
}

}  // namespace

records::ExportResult export_database(const records::DatabaseStreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, const DatabaseExportOptions& options) {
  const std::string format = config.export_format.value_or("ndjson");
  const auto& db = config.database_config;
  telemetry::debug_log([&] { return "🚀 Starting streaming database export (format: " + format + ")"; });
  telemetry::debug_log([&] { return "📁 Output: " + config.output_file_path; });
  telemetry::debug_log([&] { return "🗄️ Database: " + db.host + ":" + std::to_string(db.port) + "/" + db.database; });
  column_debug_lines(config.columns);
  const auto started = Clock::now();
  const std::string source_type = "database:" + db.db_type;
  export_read_started_event(source_type, 0,
                            {{"format", format},
                             {"source", config.query ? "query" : "table"},
                             {"columns", std::to_string(config.columns.size())},
                             {"filter", config.filter ? "true" : "false"}});
  if (format != "csv" && format != "ndjson")
    return failure(config.output_file_path, "Unsupported export format: " + format, "Unsupported export format: " + format);
  auto result = run_export(config, format == "ndjson", keys, progress, options);
  if (result.success) {
    struct stat st {};
    const std::uint64_t bytes = ::stat(config.output_file_path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    export_write_completed_event(source_type, bytes, result.total_rows_processed, 0, started);
  }
  return result;
}

}  // namespace kv::exporter
