// The two CSV import commands over the folder scan, the parallel pipeline and the bulk loads.
#include "import/csv_import.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/utf8.h"
#include "database/operations.h"
#include "import/bulk_load.h"
#include "import/file_bytes.h"
#include "import/folder_scan.h"
#include "import/import_naming.h"
#include "sources/csv_reader.h"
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

void finish(records::CsvImportResult& r, const char* success_text) {
  r.success = r.files_processed > 0;
  r.message = r.success ? "Successfully imported " + std::to_string(r.files_processed) + " files with " + std::to_string(r.total_rows_imported) +
                              " total rows" + success_text
                        : "No files were successfully imported";
}

}  // namespace

records::CsvImportResult import_csv_to_sqlserver(const records::CsvImportConfig& c, const ImportEnv& env) {
  telemetry::debug_log([] { return "Starting CSV to SQL Server import"; });
  if (c.database_config.db_type != "sqlserver") return early("Only SQL Server is supported for CSV import", "Unsupported database type");
  auto files = prepare(c, env, false);
  if (!files) return files.error();
  records::CsvImportResult r;
  const auto total = static_cast<std::uint32_t>(files->size());
  emit(env, "Starting import...", "Initializing...", 0, total, 0, 0, 0, 0, 0.0);
  std::set<std::string> filled;
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& f = (*files)[i];
    emit(env, f.file_name, "Processing file " + std::to_string(i + 1) + " of " + std::to_string(total), r.files_processed, total, 0, 0, 0,
         f.estimated_rows, static_cast<double>(i) / total * 100.0);
    const std::string delimiter = !f.detected_delimiter.empty() ? f.detected_delimiter : c.delimiter.value_or(",");
    const std::string table = table_for(c, f);
    auto fail = [&](const std::string& why) {
      const std::string text = "Failed to import " + f.file_name + ": " + why;
      r.errors.push_back(text);
      telemetry::log_warning_message(text);
    };
    auto session = open_file_table(c, env, f, table, filled);
    if (!session) {
      fail(session.error());
      continue;
    }
    emit(env, f.file_name, "Starting import of " + std::to_string(f.estimated_rows) + " rows", i + 1, total, 0, 0, 0, f.estimated_rows, 0.0);
    PipelineInput in{f.file_path, table, f.columns, f.file_name, f.estimated_rows, c.database_config, i + 1, total, delimiter_byte(delimiter),
                     env.rows_per_chunk, {}};
    const PipelineOutcome out = parallel_openjson_import(in, *env.connector, env.progress);
    session->reset();
    // A file is imported only when every row read reached the table.
    if (out.error || out.failed_batches || out.failed_rows) {
      std::string why = out.error.value_or("");
      auto add = [&](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
      if (out.failed_batches) add(std::to_string(out.failed_batches) + " batches failed to insert (first: " + out.first_batch_error.value_or("") + ")");
      if (out.failed_rows) add(std::to_string(out.failed_rows) + " rows were not imported");
      fail(why + " (" + std::to_string(out.rows_imported) + " of " + std::to_string(out.rows_read) + " rows are in table " + table + ")");
      continue;
    }
    const std::uint64_t n = out.rows_imported;
    emit(env, f.file_name, "Import completed: " + std::to_string(n) + " rows processed successfully", i + 1, total, n, n, n, f.estimated_rows, 100.0);
    ++r.files_processed;
    r.total_rows_imported += n;
    r.tables_created.push_back(table);
  }
  const std::uint64_t t = r.total_rows_imported;
  emit(env, "Import completed", "Import completed", r.files_processed, total, t, t, t, t, 100.0);
  finish(r, "");
  return r;
}

namespace {

std::expected<std::uint64_t, std::string> import_file_streamlined(const records::CsvImportConfig& c, const ImportEnv& env,
                                                                   const records::CsvFileInfo& f, std::uint32_t i, std::uint32_t total,
                                                                   std::set<std::string>& filled) {
  const std::string table = table_for(c, f);
  auto session = open_file_table(c, env, f, table, filled);
  if (!session) return std::unexpected(session.error());
  auto file = open_file_bytes(f.file_path);
  if (!file) return std::unexpected("Failed to open CSV file: " + file.error());
  sources::CsvOptions o;
  o.delimiter = delimiter_byte(f.detected_delimiter);
  o.has_headers = true;
  o.source_name = f.file_name;
  sources::CsvReader reader(std::move(*file), o);
  const DateFormatMap formats = collect_date_formats(f.columns);
  const ColumnSlots slots(f.columns);
  const std::size_t cols = f.columns.size();
  const std::size_t batch_size = cols < 16 ? 5'000 : cols <= 50 ? 3'500 : 2'500;
  std::vector<TextRow> batch;
  batch.reserve(batch_size);
  std::uint64_t read = 0, imported = 0, batches = 0;
  const double e = static_cast<double>(f.estimated_rows);
  emit(env, f.file_name, "Reading and processing data with direct conversion...", i, total, 0, 0, 0, f.estimated_rows, 0.0);
  auto load = [&]() -> std::expected<void, std::string> {
    auto n = bulk_insert_in_transaction(**session, table, f.columns, slots, batch, formats);
    if (!n) return std::unexpected(n.error());
    imported += *n;
    batch.clear();
    return {};
  };
  if (auto h = reader.headers(); !h) return std::unexpected(h.error());
  sources::CsvRecord rec;
  for (;;) {
    // A record that cannot be read, or is not UTF-8, ends the file (the bulk load would otherwise
    // store replacement characters): the rows before it are loaded, and the file is reported
    // failed with the row and line.
    auto more = next_import_record(reader, rec, read);
    if (!more) {
      if (!batch.empty())
        if (auto r = load(); !r) return std::unexpected(r.error());
      return std::unexpected(more.error());
    }
    if (!*more) break;
    ++read;
    TextRow row(slots.names.size());
    for (std::size_t j = 0; j < std::min(rec.size(), cols); ++j) row[slots.slot_of[j]] = std::string(rec[j]);
    batch.push_back(std::move(row));
    if (batch.size() == batch_size) {
      if (imported > 800'000) {
        if (auto r = (*session)->execute("SELECT 1"); !r)
          telemetry::debug_log([&] { return "Connection issue detected: " + r.error() + " - continuing with current connection"; });
      }
      if (auto r = load(); !r) return std::unexpected(r.error());
      if (++batches % 5 == 0)
        emit(env, f.file_name, "Imported " + std::to_string(imported) + " of " + std::to_string(f.estimated_rows) + " rows", i, total, read, read,
             imported, f.estimated_rows, static_cast<double>(imported) / e * 100.0);
    }
  }
  if (!batch.empty())
    if (auto r = load(); !r) return std::unexpected(r.error());
  emit(env, f.file_name, "Streamlined import completed: " + std::to_string(imported) + " rows imported", i, total, read, read, imported,
       f.estimated_rows, 100.0);
  return imported;
}

}  // namespace

records::CsvImportResult streamlined_csv_import(const records::CsvImportConfig& c, const ImportEnv& env) {
  telemetry::debug_log([] { return "Starting streamlined CSV import (unified preview + bulk insert)"; });
  auto files = prepare(c, env, true);
  if (!files) return files.error();
  records::CsvImportResult r;
  const auto total = static_cast<std::uint32_t>(files->size());
  emit(env, "Starting streamlined import...", "Initializing unified import process...", 0, total, 0, 0, 0, 0, 0.0);
  std::set<std::string> filled;
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& f = (*files)[i];
    emit(env, f.file_name, "Processing file " + std::to_string(i + 1) + " of " + std::to_string(total) + " with streamlined import", r.files_processed,
         total, 0, 0, 0, f.estimated_rows, static_cast<double>(i) / total * 100.0);
    auto n = import_file_streamlined(c, env, f, i + 1, total, filled);
    if (!n) {
      const std::string text = "Failed to import " + f.file_name + ": " + n.error();
      r.errors.push_back(text);
      telemetry::log_warning_message(text);
      continue;
    }
    ++r.files_processed;
    r.total_rows_imported += *n;
    r.tables_created.push_back(table_for(c, f));
  }
  const std::uint64_t t = r.total_rows_imported;
  emit(env, "Streamlined import completed", "Streamlined import completed", r.files_processed, total, t, t, t, t, 100.0);
  finish(r, " using streamlined process");
  return r;
}

}  // namespace kv::import
