// The two CSV import commands: one body over the folder scan, a file loop and the two ways of
// writing (the OPENJSON pipeline and the bulk loads).
#include "import/csv_import.h"

#include <set>

#include "core/utf8.h"
#include "database/operations.h"
#include "import/bulk_load.h"
#include "import/folder_scan.h"
#include "import/import_naming.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

records::CsvImportResult early(std::string message, std::string error) {
  records::CsvImportResult r;
  r.message = std::move(message);
  r.errors.push_back(std::move(error));
  return r;
}

// The connection test and the file list shared by both commands; an early result otherwise.
std::expected<std::vector<records::CsvFileInfo>, records::CsvImportResult> prepare(const records::CsvImportConfig& c, const ImportEnv& env,
                                                                                    bool unified) {
  auto test = database::test_database_connection(c.database_config, *env.connector);
  if (!test.success) return std::unexpected(early("Database connection failed", test.error_details.value_or("Unknown connection error")));
  std::vector<records::CsvFileInfo> files;
  if (c.csv_files) {
    telemetry::debug_log([&] { return "Using pre-scanned files: " + std::to_string(c.csv_files->size()) + " files"; });
    files = *c.csv_files;
  } else {
    ScanOptions o{c.delimiter, c.auto_detect_delimiter, c.preview_rows ? std::optional<std::uint64_t>(*c.preview_rows) : std::nullopt, unified};
    auto scanned = scan_csv_folder(c.folder_path, o);
    if (!scanned) return std::unexpected(early("Failed to scan CSV folder", scanned.error()));
    files = std::move(*scanned);
  }
  if (files.empty()) return std::unexpected(early("No CSV files found in the specified folder", "No CSV files found"));
  return files;
}

std::string table_for(const records::CsvImportConfig& c, const records::CsvFileInfo& f) {
  return c.table_prefix ? *c.table_prefix + "_" + f.table_name : f.table_name;
}

// Files always go through the SQL Server client, whatever type the record names.
std::expected<std::unique_ptr<database::Session>, std::string> connect(records::DatabaseConfig config, const ImportEnv& env) {
  config.db_type = "sqlserver";
  auto s = env.connector->open(config, database::ConnectOptions{database::config_timeout(config)});
  if (!s) return std::unexpected(database::connect_failure_text(config, s.error()));
  return std::move(*s);
}

// Connects, refuses a table this import has already filled and would now drop, creates the table
// when asked. The session stays open for the caller.
std::expected<std::unique_ptr<database::Session>, std::string> open_file_table(const records::CsvImportConfig& c, const ImportEnv& env,
                                                                               const records::CsvFileInfo& f, const std::string& table,
                                                                               std::set<std::string>& filled) {
  auto session = connect(c.database_config, env);
  if (!session) return session;
  if (c.create_tables && c.overwrite_existing && filled.contains(table))
    return std::unexpected("Table " + table + " was already filled by an earlier file of this import; it is not dropped again");
  if (c.create_tables) {
    const std::string ddl = build_create_table_sql(table, f.columns, c.overwrite_existing);
    telemetry::debug_log([&] { return "Creating table: " + table; });
    if (auto r = (*session)->execute(ddl); !r) return std::unexpected("Failed to create table " + table + ": " + r.error());
  }
  filled.insert(table);
  return session;
}

char delimiter_byte(const std::string& text) {
  if (text.empty()) return ',';
  std::size_t i = 0;
  return static_cast<char>(static_cast<unsigned char>(utf8::next(text, i) % 256));
}

void emit(const ImportEnv& env, std::string file, std::string status, std::uint32_t processed, std::uint32_t total, std::uint64_t loaded,
          std::uint64_t converted, std::uint64_t imported, std::uint64_t total_rows, double percentage) {
  if (!env.progress) return;
  env.progress({std::move(file), processed, total, loaded, converted, imported, total_rows, std::move(status), percentage});
}

// One file into its table, whose session is open: the rows imported, or why the file failed.
struct FileJob {
  const records::CsvImportConfig& config;
  const ImportEnv& env;
  const records::CsvFileInfo& file;
  const std::string& table;
  std::uint32_t position = 0, total_files = 0;  // position counts from 1
};

// Through the OPENJSON pipeline; a file is imported only when every row read reached the table.
std::expected<std::uint64_t, std::string> openjson_file(const FileJob& j, database::Session&) {
  const auto& f = j.file;
  const std::string delimiter = !f.detected_delimiter.empty() ? f.detected_delimiter : j.config.delimiter.value_or(",");
  emit(j.env, f.file_name, "Starting import of " + std::to_string(f.estimated_rows) + " rows", j.position, j.total_files, 0, 0, 0,
       f.estimated_rows, 0.0);
  PipelineInput in{f.file_path, j.table, f.columns, f.file_name, f.estimated_rows, j.config.database_config, j.position, j.total_files,
                   delimiter_byte(delimiter), j.env.rows_per_chunk, {}};
  const PipelineOutcome out = parallel_openjson_import(in, *j.env.connector, j.env.progress);
  if (out.error || out.failed_batches || out.failed_rows) {
    std::string why = out.error.value_or("");
    auto add = [&](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    if (out.failed_batches) add(std::to_string(out.failed_batches) + " batches failed to insert (first: " + out.first_batch_error.value_or("") + ")");
    if (out.failed_rows) add(std::to_string(out.failed_rows) + " rows were not imported");
    return std::unexpected(why + " (" + std::to_string(out.rows_imported) + " of " + std::to_string(out.rows_read) + " rows are in table " + j.table + ")");
  }
  return out.rows_imported;
}

// Through transactional bulk loads in the file's own session.
std::expected<std::uint64_t, std::string> bulk_file(const FileJob& j, database::Session& session) {
  return bulk_load_file(session, j.file, j.table, delimiter_byte(j.file.detected_delimiter), j.position, j.total_files, j.env.progress);
}

// What differs between the two imports: how a file's rows are written (each way runs the one row
// loop), the scan, and the texts.
struct ImportWay {
  const char* start_debug;
  bool sqlserver_only;  // any other db_type is refused before anything else
  bool unified_scan;    // a folder is scanned with the unified preview
  const char* first_file;
  const char* first_status;
  const char* file_status_suffix;  // "Processing file {i} of {n}{suffix}"
  std::expected<std::uint64_t, std::string> (*write_file)(const FileJob&, database::Session&);
  const char* done_status;  // "{done_status}{rows}{done_status_rows}"
  const char* done_status_rows;
  const char* last_event;
  const char* success_suffix;  // "Successfully imported {n} files with {m} total rows{suffix}"
};

constexpr ImportWay kOpenJsonWay{"Starting CSV to SQL Server import",
                                 true,
                                 false,
                                 "Starting import...",
                                 "Initializing...",
                                 "",
                                 openjson_file,
                                 "Import completed: ",
                                 " rows processed successfully",
                                 "Import completed",
                                 ""};

constexpr ImportWay kBulkLoadWay{"Starting streamlined CSV import (unified preview + bulk insert)",
                                 false,
                                 true,
                                 "Starting streamlined import...",
                                 "Initializing unified import process...",
                                 " with streamlined import",
                                 bulk_file,
                                 "Streamlined import completed: ",
                                 " rows imported",
                                 "Streamlined import completed",
                                 " using streamlined process"};

// The one body of both commands: the connection test and the file list, then each file in turn
// into a table of its own (connected, created when asked, its rows written the way's way), and
// the tally.
records::CsvImportResult run_import(const records::CsvImportConfig& c, const ImportEnv& env, const ImportWay& way) {
  telemetry::debug_log([&] { return way.start_debug; });
  if (way.sqlserver_only && c.database_config.db_type != "sqlserver") return early("Only SQL Server is supported for CSV import", "Unsupported database type");
  auto files = prepare(c, env, way.unified_scan);
  if (!files) return files.error();
  records::CsvImportResult r;
  const auto total = static_cast<std::uint32_t>(files->size());
  emit(env, way.first_file, way.first_status, 0, total, 0, 0, 0, 0, 0.0);
  std::set<std::string> filled;
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& f = (*files)[i];
    emit(env, f.file_name, "Processing file " + std::to_string(i + 1) + " of " + std::to_string(total) + way.file_status_suffix, r.files_processed,
         total, 0, 0, 0, f.estimated_rows, static_cast<double>(i) / total * 100.0);
    const std::string table = table_for(c, f);
    auto written = [&]() -> std::expected<std::uint64_t, std::string> {
      auto session = open_file_table(c, env, f, table, filled);
      if (!session) return std::unexpected(session.error());
      return way.write_file(FileJob{c, env, f, table, i + 1, total}, **session);
    }();
    if (!written) {
      const std::string text = "Failed to import " + f.file_name + ": " + written.error();
      r.errors.push_back(text);
      telemetry::log_warning_message(text);
      continue;
    }
    const std::uint64_t n = *written;
    emit(env, f.file_name, way.done_status + std::to_string(n) + way.done_status_rows, i + 1, total, n, n, n, f.estimated_rows, 100.0);
    ++r.files_processed;
    r.total_rows_imported += n;
    r.tables_created.push_back(table);
  }
  const std::uint64_t t = r.total_rows_imported;
  emit(env, way.last_event, way.last_event, r.files_processed, total, t, t, t, t, 100.0);
  r.success = r.files_processed > 0;
  r.message = r.success ? "Successfully imported " + std::to_string(r.files_processed) + " files with " + std::to_string(r.total_rows_imported) +
                              " total rows" + way.success_suffix
                        : "No files were successfully imported";
  return r;
}

}  // namespace

records::CsvImportResult import_csv_to_sqlserver(const records::CsvImportConfig& c, const ImportEnv& env) {
  return run_import(c, env, kOpenJsonWay);
}

records::CsvImportResult streamlined_csv_import(const records::CsvImportConfig& c, const ImportEnv& env) {
  return run_import(c, env, kBulkLoadWay);
}

}  // namespace kv::import
