// The one request every export runs from: which source, which output, how the columns are
// protected, the row filter and the date locale. The commands' four wire records (CSV to CSV,
// CSV to NDJSON, worksheet, database) each turn into one; benchmarks and tests build them too.
// Plain values; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "database/source_rows.h"
#include "records/column_config.h"
#include "records/database_config.h"
#include "records/dialog_records.h"
#include "records/export_config.h"
#include "records/filter_config.h"

namespace kv::exporter {

struct CsvFileSource {
  std::string path;
  std::string delimiter;  // as the request gave it; see records::source_delimiter()
  bool has_headers = false;
};

struct SheetSource {
  std::string path;
  std::optional<std::string> sheet_name;  // takes precedence over the index
  std::optional<std::uint64_t> sheet_index;
  bool has_headers = false;
  std::optional<std::uint64_t> start_row, end_row;  // 1-based; end inclusive
  std::optional<std::string> start_column, end_column;
  records::RangeOrigin range_origin = records::RangeOrigin::UsedRange;
};

struct DatabaseSource {
  records::DatabaseConfig config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;  // takes precedence over table_name
};

enum class OutputFormat { Csv, Ndjson };

struct ExportOutput {
  std::string path;
  OutputFormat format = OutputFormat::Csv;
  std::string format_name;  // as the request named it (telemetry; a database export refuses other names)
  bool include_headers = false;
  bool append = false;
};

struct ExportProtection {
  std::vector<records::ColumnConfig> columns;
  std::optional<bool> encryption_enabled;  // only logged
  std::optional<std::string> id_token, client_id, password_hash, encrypted_data_key, anonymise_key;
};

struct ExportRequest {
  std::variant<CsvFileSource, SheetSource, DatabaseSource> source;
  ExportOutput output;
  ExportProtection protection;
  std::optional<records::RowFilter> filter;
  std::optional<std::string> date_locale;
  std::optional<std::vector<records::InjectedColumn>> injected_columns;
};

// CSV to CSV; CSV to NDJSON (no header line); a worksheet to CSV, or to NDJSON when
// `export_format` is exactly "ndjson"; a database to "csv" or "ndjson" (absent: "ndjson"; another
// name fails the export once it has started).
ExportRequest export_request(const records::StreamingExportConfig& config);
ExportRequest export_request(const records::NdjsonExportConfig& config);
ExportRequest export_request(const records::ExcelStreamingExportConfig& config);
ExportRequest export_request(const records::DatabaseStreamingExportConfig& config);

// How an export spreads its work and paces its reports; the defaults are the program's. What it
// runs against (its file system, outputs and connector) is the services' view it is handed.
struct ExportTuning {
  unsigned threads = 0;             // threads working on blocks; 0: as many as the process may use
  std::size_t block_rows = 0;       // source rows per converted block; 0: the kind's own
  std::size_t csv_block_bytes = 0;  // CSV files: the most text per block; 0: the source's own
  // Database exports report progress each time this many more source rows have been read,
  // however their blocks are cut.
  std::uint64_t database_progress_rows = 20'000;
  // How long a count on a connection of its own (SQL Server) may take before the export goes on
  // without a total.
  std::chrono::milliseconds count_limit{30'000};
  // How a database source's rows are read (PostgreSQL: the connections and page ranges of a table).
  database::SourceReadOptions database_read;
};

}  // namespace kv::exporter
