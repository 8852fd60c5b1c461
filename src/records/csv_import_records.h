// Records of the CSV folder import and the upload target: the import configuration, one scanned
// CSV file with its described columns (also written as the scan's reply and in previews), and
// the data set folder of an upload. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "records/database_config.h"

namespace kv::records {

// One described column of a file, a sheet or a query result.
struct CsvColumn {
  std::string name;
  std::string type;  // inferred type name
  bool nullable = false;
  std::optional<std::string> format;        // recognised date or time format
  std::optional<std::string> renamed_from;  // header text when the column was given another name
  std::optional<std::string> derived;       // "coverage" or "daily" for columns a period filter adds
};

// One CSV file of a scanned folder.
struct CsvFileInfo {
  std::string file_name;
  std::string file_path;
  std::uint64_t estimated_rows = 0;
  std::vector<CsvColumn> columns;
  std::string table_name;
  std::string detected_delimiter;
  double delimiter_confidence = 0;
  // Why the file cannot be imported (its preview failed: it is no CSV text, cannot be opened,
  // ...); such a file is listed and counted as not imported.
  std::optional<std::string> error;
};

struct CsvImportConfig {
  std::string folder_path;
  DatabaseConfig database_config;
  bool create_tables = false;
  bool overwrite_existing = false;
  std::optional<std::string> table_prefix;
  std::optional<std::string> delimiter;
  bool auto_detect_delimiter = false;
  std::optional<std::vector<CsvFileInfo>> csv_files;
  std::optional<rec::Usize> preview_rows;
};

// The folder (data set) an upload is filed under.
struct DatasetFolder {
  std::string name;
  std::int32_t financial_year = 0;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::CsvColumn> {
  using R = kv::records::CsvColumn;
  static constexpr std::string_view name = "CsvColumn";
  static constexpr auto fields = std::make_tuple(
      req("name", &R::name), req("type", &R::type), req("nullable", &R::nullable), opt("format", &R::format, true),
      opt("renamed_from", &R::renamed_from, true), opt("derived", &R::derived, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::CsvFileInfo> {
  using R = kv::records::CsvFileInfo;
  static constexpr std::string_view name = "CsvFileInfo";
  static constexpr auto fields = std::make_tuple(
      req("file_name", &R::file_name), req("file_path", &R::file_path), req("estimated_rows", &R::estimated_rows),
      req("columns", &R::columns), req("table_name", &R::table_name), req("detected_delimiter", &R::detected_delimiter),
      req("delimiter_confidence", &R::delimiter_confidence), opt("error", &R::error, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::CsvImportConfig> {
  using R = kv::records::CsvImportConfig;
  static constexpr std::string_view name = "CsvImportConfig";
  static constexpr auto fields =
      std::make_tuple(req("folder_path", &R::folder_path), req("database_config", &R::database_config),
                      req("create_tables", &R::create_tables), req("overwrite_existing", &R::overwrite_existing),
                      opt("table_prefix", &R::table_prefix), opt("delimiter", &R::delimiter),
                      req("auto_detect_delimiter", &R::auto_detect_delimiter), opt("csv_files", &R::csv_files),
                      opt("preview_rows", &R::preview_rows));
};
template <>
struct kv::rec::RecordTraits<kv::records::DatasetFolder> {
  using R = kv::records::DatasetFolder;
  static constexpr std::string_view name = "DatasetFolder";
  static constexpr auto fields = std::make_tuple(req("name", &R::name), req("financial_year", &R::financial_year));
};
