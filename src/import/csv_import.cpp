// The two CSV import commands: one body over the folder scan, a file loop and the two ways of
// writing (the OPENJSON pipeline and the bulk loads).
#include "import/csv_import.h"

#include <cstdio>
#include <set>

#include "core/utf8.h"
#include "database/source_commands.h"
#include "import/bulk_load.h"
#include "import/folder_scan.h"
#include "import/import_naming.h"
#include "import/import_types.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

// What one import runs against and reports to.
struct ImportRun {
  const services::View& services;
  const ImportOptions& options;
};

records::CsvImportResult early(std::string message, std::string error) {
  records::CsvImportResult r;
  r.message = std::move(message);
  r.errors.push_back(std::move(error));
  return r;
}

// Why an import stops before its first file: the result's message and its one error.
struct EarlyStop {
  std::string message;
  std::string error;
};

// The connection test and the file list shared by both commands; why the import stops otherwise.
std::expected<std::vector<records::CsvFileInfo>, EarlyStop> prepare(const records::CsvImportConfig& c,
                                                                    const ImportRun& run, bool unified,
                                                                    const char* scanning) {
  auto test = database::test_database_connection(c.database_config, *run.services.connector);
  if (!test.success)
    return std::unexpected(
        EarlyStop{"Database connection failed", test.error_details.value_or("Unknown connection error")});
  std::vector<records::CsvFileInfo> files;
  if (c.csv_files) {
    telemetry::debug_log([&] { return "Using pre-scanned files: " + std::to_string(c.csv_files->size()) + " files"; });
    files = *c.csv_files;
  } else {
    telemetry::debug_log([&] { return scanning; });
    ScanOptions o{c.delimiter, c.auto_detect_delimiter,
                  c.preview_rows ? std::optional<std::uint64_t>(*c.preview_rows) : std::nullopt, unified};
    auto scanned = scan_csv_folder(c.folder_path, o, run.services.env);
    if (!scanned) return std::unexpected(EarlyStop{"Failed to scan CSV folder", scanned.error()});
    files = std::move(*scanned);
  }
  if (files.empty())
    return std::unexpected(EarlyStop{"No CSV files found in the specified folder", "No CSV files found"});
  return files;
}

std::string table_for(const records::CsvImportConfig& c, const records::CsvFileInfo& f) {
  return c.table_prefix ? *c.table_prefix + "_" + f.table_name : f.table_name;
}

// Files always go through the SQL Server client, whatever type the record names.
std::expected<std::unique_ptr<database::Session>, std::string> connect(records::DatabaseConfig config,
                                                                       const ImportRun& run) {
  config.db_type = database::engine_operations(database::Engine::SqlServer).db_type;
  auto s = run.services.connector->open(config, database::sending_options(database::config_timeout(config)));
  if (!s) return std::unexpected(database::connect_failure_text(config, s.error()));
  return std::move(*s);
}

char delimiter_byte(const std::string& text) {
  if (text.empty()) return ',';
  std::size_t i = 0;
  return static_cast<char>(static_cast<unsigned char>(utf8::next(text, i) % 256));
}

void emit(const ImportRun& run, std::string file, std::string status, std::uint32_t processed, std::uint32_t total,
          std::uint64_t loaded, std::uint64_t converted, std::uint64_t imported, std::uint64_t total_rows,
          double percentage) {
  if (!run.options.progress) return;
  run.options.progress(
      {std::move(file), processed, total, loaded, converted, imported, total_rows, std::move(status), percentage});
}

// One file into its table, whose session is open: the rows imported, or why the file failed.
// `file` holds the columns as they are stored.
struct FileJob {
  const records::CsvImportConfig& config;
  const ImportRun& run;
  const records::CsvFileInfo& file;
  const std::string& table;
  char delimiter = ',';
  std::uint32_t position = 0, total_files = 0;  // position counts from 1
  bool table_created = false;                   // made for this file, so dropped again when the file fails
};

// Through the OPENJSON pipeline; a file is imported only when every row read reached the table.
std::expected<std::uint64_t, std::string> openjson_file(const FileJob& j, database::Session&) {
  const auto& f = j.file;
  telemetry::debug_log([] { return "Starting streaming data import with memory monitoring..."; });
  emit(j.run, f.file_name, "Starting import of " + std::to_string(f.estimated_rows) + " rows", j.position,
       j.total_files, 0, 0, 0, f.estimated_rows, 0.0);
  telemetry::debug_log([] { return "DEBUG: Starting CSV processing..."; });
  telemetry::debug_log([&] {
    return "File detected (" + std::to_string(f.estimated_rows) + " rows), using adaptive parallel processing";
  });
  PipelineInput in{j.run.services.env,
                   f.file_path,
                   j.table,
                   f.columns,
                   f.file_name,
                   f.estimated_rows,
                   j.config.database_config,
                   j.position,
                   j.total_files,
                   j.delimiter,
                   j.run.options.rows_per_chunk,
                   {}};
  const PipelineOutcome out = parallel_openjson_import(in, *j.run.services.connector, j.run.options.progress);
  if (out.error || out.failed_batches || out.failed_rows) {
    std::string why = out.error.value_or("");
    auto add = [&](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    if (out.failed_batches)
      add(std::to_string(out.failed_batches) +
          " batches failed to insert (first: " + out.first_batch_error.value_or("") + ")");
    if (out.failed_rows) add(std::to_string(out.failed_rows) + " rows were not imported");
    // Rows left in a table of the user's are counted; a table made for the file goes again.
    if (j.table_created) return std::unexpected(why);
    return std::unexpected(why + " (" + std::to_string(out.rows_imported) + " of " + std::to_string(out.rows_read) +
                           " rows are in table " + j.table + ")");
  }
  telemetry::debug_log([&] {
    return "Import completed: " + std::to_string(out.rows_imported) + "/" + std::to_string(f.estimated_rows) +
           " rows imported successfully";
  });
  return out.rows_imported;
}

// Through transactional bulk loads in the file's own session.
std::expected<std::uint64_t, std::string> bulk_file(const FileJob& j, database::Session& session) {
  telemetry::debug_log([] { return "Starting streamlined bulk import with pre-analyzed columns..."; });
  telemetry::debug_log([&] {
    return "Starting streamlined bulk processing for " + std::to_string(j.file.estimated_rows) +
           " rows with pre-analyzed columns";
  });
  return bulk_load_file(session, j.file, j.run.services.env, j.table, j.delimiter, j.position, j.total_files,
                        j.run.options.progress);
}

// The OPENJSON way's account of a file before it connects: the file, its delimiter, its size.
void announce_openjson_file(const records::CsvFileInfo& f, const std::string& delimiter) {
  telemetry::debug_log([&] { return "Processing file: " + f.file_name; });
  telemetry::debug_log([] { return "Using pre-analyzed CSV data from folder scan..."; });
  telemetry::debug_log([&] {
    char confidence[32];
    std::snprintf(confidence, sizeof confidence, "%.1f", f.delimiter_confidence * 100.0);
    return "Using delimiter: " + delimiter + " (confidence: " + confidence + "%)";
  });
  telemetry::debug_log([&] {
    return "Using pre-scanned data: " + std::to_string(f.columns.size()) + " columns, " +
           std::to_string(f.estimated_rows) + " estimated rows";
  });
  telemetry::debug_log([] { return "Configuring SQL Server connection..."; });
}

void announce_bulk_file(const records::CsvFileInfo& f, const std::string&) {
  telemetry::debug_log(
      [&] { return "Processing file with streamlined import: " + f.file_name + " (columns already analyzed)"; });
}

// What differs between the two imports: how a file's rows are written (each way runs the one row
// loop), the scan, and the texts.
struct ImportWay {
  const char* start_debug;
  bool database_debug;  // "Database: {host}:{port}/{database}" after the folder
  bool sqlserver_only;  // any other db_type is refused before anything else
  bool unified_scan;    // a folder is scanned with the unified preview
  const char* scanning_debug;
  const char* first_file;
  const char* first_status;
  const char* file_status_suffix;  // "Processing file {i} of {n}{suffix}"
  // The delimiter text a file is read with: its detected one, else (true) the configured one; ","
  // when there is none.
  bool configured_delimiter_fallback;
  void (*announce_file)(const records::CsvFileInfo&, const std::string& delimiter);
  const char* creating_table_debug;  // "{creating_table_debug}{table}"
  bool ddl_debug;                    // "SQL: {ddl}"
  std::expected<std::uint64_t, std::string> (*write_file)(const FileJob&, database::Session&);
  const char* done_status;  // "{done_status}{rows}{done_status_rows}"
  const char* done_status_rows;
  const char* last_event;
  const char* success_suffix;  // "Successfully imported {n} files with {m} total rows{suffix}"
  const char* finished_debug;  // "{finished_debug}{n} files processed, {m} rows imported"
};

constexpr ImportWay kOpenJsonWay{"Starting CSV to SQL Server import",
                                 true,
                                 true,
                                 false,
                                 "Scanning folder for CSV files...",
                                 "Starting import...",
                                 "Initializing...",
                                 "",
                                 true,
                                 announce_openjson_file,
                                 "Creating table: ",
                                 true,
                                 openjson_file,
                                 "Import completed: ",
                                 " rows processed successfully",
                                 "Import completed",
                                 "",
                                 "Import completed: "};

constexpr ImportWay kBulkLoadWay{"Starting streamlined CSV import (unified preview + bulk insert)",
                                 false,
                                 false,
                                 true,
                                 "Scanning folder for CSV files using unified preview...",
                                 "Starting streamlined import...",
                                 "Initializing unified import process...",
                                 " with streamlined import",
                                 false,
                                 announce_bulk_file,
                                 "Creating table with pre-analyzed schema: ",
                                 false,
                                 bulk_file,
                                 "Streamlined import completed: ",
                                 " rows imported",
                                 "Streamlined import completed",
                                 " using streamlined process",
                                 "Streamlined import completed: "};

// Connects, refuses a table this import has already filled and would now drop, creates the table
// when asked (every statement of the DDL batch must succeed). The session stays open for the
// caller.
std::expected<std::unique_ptr<database::Session>, std::string> open_file_table(
    const records::CsvImportConfig& c, const ImportRun& run, const ImportWay& way, const records::CsvFileInfo& f,
    const std::string& table, std::set<std::string>& filled) {
  auto session = connect(c.database_config, run);
  if (!session) return session;
  telemetry::debug_log([] { return "SQL Server connection established successfully!"; });
  if (c.create_tables && c.overwrite_existing && filled.contains(table))
    return std::unexpected("Table " + table +
                           " was already filled by an earlier file of this import; it is not dropped again");
  if (c.create_tables) {
    const std::string ddl =
        import_statements().create_table(table, f.columns, stored_names(f.columns), c.overwrite_existing);
    telemetry::debug_log([&] { return way.creating_table_debug + table; });
    if (way.ddl_debug) telemetry::debug_log([&] { return "SQL: " + ddl; });
    if (auto r = (*session)->execute(ddl); !r)
      return std::unexpected("Failed to create table " + table + ": " + r.error());
  }
  filled.insert(table);
  return session;
}

// Drops the table made for a file that then failed, on the file's session, or on a new one when
// that session no longer answers. The refusal is the last error.
std::expected<void, std::string> drop_file_table(database::Session* session, const records::CsvImportConfig& c,
                                                 const ImportRun& run, const std::string& table) {
  const std::string drop = import_statements().drop_table(table);
  if (session && session->execute(drop)) return {};
  auto fresh = connect(c.database_config, run);
  if (!fresh) return std::unexpected(fresh.error());
  if (auto r = (*fresh)->execute(drop); !r) return std::unexpected(r.error());
  return {};
}

// The result's message: a plain success only when every file was imported.
std::string result_message(const records::CsvImportResult& r, std::uint32_t total, const ImportWay& way) {
  const std::string rows = std::to_string(r.total_rows_imported) + " total rows" + way.success_suffix;
  if (r.files_processed == 0) return "No files were successfully imported";
  if (r.files_processed == total)
    return "Successfully imported " + std::to_string(r.files_processed) + " files with " + rows;
  const std::uint32_t failed = total - r.files_processed;
  return "Imported " + std::to_string(r.files_processed) + " of " + std::to_string(total) + " files with " + rows +
         "; " + std::to_string(failed) + (failed == 1 ? " file was" : " files were") + " not imported";
}

// The one body of both commands: the connection test and the file list, then each file in turn
// into a table of its own (its columns stored in the types that hold every value, connected,
// created when asked, its rows written the way's way), and the tally. A file the scan could not
// read is counted as not imported.
records::CsvImportResult run_import(const records::CsvImportConfig& c, const ImportRun& run, const ImportWay& way) {
  telemetry::debug_log([&] { return way.start_debug; });
  telemetry::debug_log([&] { return "Folder: " + c.folder_path; });
  if (way.database_debug)
    telemetry::debug_log([&] {
      const auto& d = c.database_config;
      return "Database: " + d.host + ":" + std::to_string(d.port) + "/" + d.database;
    });
  if (way.sqlserver_only && database::engine_of(c.database_config.db_type) != database::Engine::SqlServer)
    return early("Only SQL Server is supported for CSV import", "Unsupported database type");
  auto files = prepare(c, run, way.unified_scan, way.scanning_debug);
  if (!files) return early(std::move(files.error().message), std::move(files.error().error));
  records::CsvImportResult r;
  const auto total = static_cast<std::uint32_t>(files->size());
  emit(run, way.first_file, way.first_status, 0, total, 0, 0, 0, 0, 0.0);
  std::set<std::string> filled;
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& f = (*files)[i];
    emit(run, f.file_name,
         "Processing file " + std::to_string(i + 1) + " of " + std::to_string(total) + way.file_status_suffix,
         r.files_processed, total, 0, 0, 0, f.estimated_rows, static_cast<double>(i) / total * 100.0);
    const std::string table = table_for(c, f);
    const std::string delimiter = !f.detected_delimiter.empty() || !way.configured_delimiter_fallback
                                      ? f.detected_delimiter
                                      : c.delimiter.value_or(",");
    std::unique_ptr<database::Session> session;
    bool created = false;
    auto written = [&]() -> std::expected<std::uint64_t, std::string> {
      if (f.error) return std::unexpected(*f.error);
      // A file without a column has no table to go into (a CREATE TABLE of no column is no
      // statement); the scan says so, and a list handed in from an earlier scan is checked here.
      if (names_no_column(f.columns)) return std::unexpected(no_columns_problem(f.file_path, run.services.env));
      way.announce_file(f, delimiter.empty() ? "," : delimiter);
      records::CsvFileInfo stored = f;
      stored.columns = storage_columns(f, delimiter_byte(delimiter), run.services.env);
      auto opened = open_file_table(c, run, way, stored, table, filled);
      if (!opened) return std::unexpected(opened.error());
      session = std::move(*opened);
      created = c.create_tables;
      return way.write_file(FileJob{c, run, stored, table, delimiter_byte(delimiter), i + 1, total, created}, *session);
    }();
    if (!written) {
      std::string text = "Failed to import " + f.file_name + ": " + written.error();
      // A table made for the file goes again with it; one that cannot be dropped is listed as
      // created, and the error says what it holds.
      if (created) {
        if (auto dropped = drop_file_table(session.get(), c, run, table)) {
          filled.erase(table);
          text += "; table " + table + ", created for it, was dropped";
        } else {
          r.tables_created.push_back(table);
          text += "; table " + table + " was created for it and could not be dropped (" + dropped.error() +
                  "): it may hold some of the file's rows";
        }
      }
      r.errors.push_back(text);
      telemetry::log_warning_message(text);
      continue;
    }
    const std::uint64_t n = *written;
    emit(run, f.file_name, way.done_status + std::to_string(n) + way.done_status_rows, i + 1, total, n, n, n,
         f.estimated_rows, 100.0);
    ++r.files_processed;
    r.total_rows_imported += n;
    r.tables_created.push_back(table);
    telemetry::debug_log([&] {
      return "Successfully imported " + std::to_string(n) + " rows from " + f.file_name + way.success_suffix;
    });
  }
  const std::uint64_t t = r.total_rows_imported;
  emit(run, way.last_event, way.last_event, r.files_processed, total, t, t, t, t, 100.0);
  r.success = r.files_processed > 0 && r.files_processed == total;
  r.message = result_message(r, total, way);
  telemetry::debug_log([&] {
    return way.finished_debug + std::to_string(r.files_processed) + " files processed, " +
           std::to_string(r.total_rows_imported) + " rows imported";
  });
  return r;
}

}  // namespace

records::CsvImportResult import_csv_to_sqlserver(const records::CsvImportConfig& c, const services::View& services,
                                                 const ImportOptions& options) {
  return run_import(c, {services, options}, kOpenJsonWay);
}

records::CsvImportResult streamlined_csv_import(const records::CsvImportConfig& c, const services::View& services,
                                                const ImportOptions& options) {
  return run_import(c, {services, options}, kBulkLoadWay);
}

}  // namespace kv::import
