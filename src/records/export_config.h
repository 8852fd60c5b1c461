// The configurations of the four export commands (CSV file to CSV or NDJSON, Excel sheet and
// database table or query), with the constant columns an export adds. Plain values, owned by
// the export that received them; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "records/column_config.h"
#include "records/database_config.h"
#include "records/dialog_records.h"
#include "records/filter_config.h"

namespace kv::records {

// A constant column added to every output row.
struct InjectedColumn {
  std::string name;
  std::string value;
};

// CSV source file to a CSV file.
struct StreamingExportConfig {
  std::string input_file_path;
  std::string output_file_path;
  std::string delimiter;  // of the source; see source_delimiter()
  bool has_headers = false;
  std::vector<ColumnConfig> columns;
  bool include_headers = false;
  std::optional<bool> encryption_enabled;  // only logged
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;
  std::optional<std::string> encrypted_data_key;
  bool append = false;
  std::optional<std::vector<InjectedColumn>> injected_columns;
  std::optional<std::string> anonymise_key;
  std::optional<RowFilter> filter;
  std::optional<std::string> date_locale;
};

// CSV source file to an NDJSON file.
struct NdjsonExportConfig {
  std::string input_file_path;
  std::string output_file_path;
  std::string delimiter;
  bool has_headers = false;
  std::vector<ColumnConfig> columns;
  std::optional<bool> encryption_enabled;
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;
  std::optional<std::string> encrypted_data_key;
  std::optional<std::string> date_locale;
  bool append = false;
  std::optional<std::vector<InjectedColumn>> injected_columns;
  std::optional<std::string> anonymise_key;
  std::optional<RowFilter> filter;
};

// One worksheet range to a CSV or NDJSON file.
struct ExcelStreamingExportConfig {
  std::string input_file_path;
  std::string output_file_path;
  std::optional<std::string> sheet_name;
  std::optional<rec::Usize> sheet_index;
  bool has_headers = false;
  std::optional<rec::Usize> start_row;  // 1-based
  std::optional<rec::Usize> end_row;    // 1-based, inclusive; absent reads to the end
  std::optional<std::string> start_column;
  std::optional<std::string> end_column;
  RangeOrigin range_origin = RangeOrigin::UsedRange;
  std::string delimiter;  // required, not read
  std::vector<ColumnConfig> columns;
  bool include_headers = false;
  std::optional<bool> encryption_enabled;
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;
  std::optional<std::string> encrypted_data_key;
  std::optional<std::string> export_format;  // exactly "ndjson" writes NDJSON; anything else CSV
  std::optional<std::string> anonymise_key;
  std::optional<RowFilter> filter;
  std::optional<std::string> date_locale;
};

// One database table or custom query to a CSV or NDJSON file.
struct DatabaseStreamingExportConfig {
  DatabaseConfig database_config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;  // takes precedence over table_name
  std::string output_file_path;
  std::string delimiter;  // required, not read
  std::vector<ColumnConfig> columns;
  bool include_headers = false;
  std::optional<bool> encryption_enabled;
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;
  std::optional<std::string> encrypted_data_key;
  std::optional<std::string> export_format;  // "csv", "ndjson"; none means "ndjson"
  std::optional<std::string> anonymise_key;
  std::optional<RowFilter> filter;
  std::optional<std::string> date_locale;
};

// The field separator a source `delimiter` text selects: a text of exactly one byte that is a tab,
// a semicolon or a vertical bar selects that byte; anything else (a comma, the empty text, longer
// texts) means a comma.
constexpr char source_delimiter(std::string_view text) {
  if (text.size() == 1 && (text[0] == '\t' || text[0] == ';' || text[0] == '|')) return text[0];
  return ',';
}

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::InjectedColumn> {
  using R = kv::records::InjectedColumn;
  static constexpr std::string_view name = "InjectedColumn";
  static constexpr auto fields = std::make_tuple(req("name", &R::name), req("value", &R::value));
};

// In the positional forms the `client_id` element takes none when the array ends just before it
// (the next needed element is then reported missing), and the trailing optional elements may be
// left off.
template <>
struct kv::rec::RecordTraits<kv::records::StreamingExportConfig> {
  using R = kv::records::StreamingExportConfig;
  static constexpr std::string_view name = "StreamingExportConfig";
  static constexpr auto fields = std::make_tuple(
      req("input_file_path", &R::input_file_path), req("output_file_path", &R::output_file_path),
      req("delimiter", &R::delimiter), req("has_headers", &R::has_headers), req("columns", &R::columns),
      req("include_headers", &R::include_headers), opt("encryption_enabled", &R::encryption_enabled),
      opt("id_token", &R::id_token), opt("client_id", &R::client_id, true), opt("password_hash", &R::password_hash),
      opt("encrypted_data_key", &R::encrypted_data_key), def("append", &R::append),
      opt("injected_columns", &R::injected_columns, true), opt("anonymise_key", &R::anonymise_key, true),
      opt("filter", &R::filter, true), opt("date_locale", &R::date_locale, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::NdjsonExportConfig> {
  using R = kv::records::NdjsonExportConfig;
  static constexpr std::string_view name = "NdjsonExportConfig";
  static constexpr auto fields =
      std::make_tuple(req("input_file_path", &R::input_file_path), req("output_file_path", &R::output_file_path),
                      req("delimiter", &R::delimiter), req("has_headers", &R::has_headers), req("columns", &R::columns),
                      opt("encryption_enabled", &R::encryption_enabled), opt("id_token", &R::id_token),
                      opt("client_id", &R::client_id, true), opt("password_hash", &R::password_hash),
                      opt("encrypted_data_key", &R::encrypted_data_key), opt("date_locale", &R::date_locale),
                      def("append", &R::append), opt("injected_columns", &R::injected_columns, true),
                      opt("anonymise_key", &R::anonymise_key, true), opt("filter", &R::filter, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::ExcelStreamingExportConfig> {
  using R = kv::records::ExcelStreamingExportConfig;
  static constexpr std::string_view name = "ExcelStreamingExportConfig";
  static constexpr auto fields = std::make_tuple(
      req("input_file_path", &R::input_file_path), req("output_file_path", &R::output_file_path),
      opt("sheet_name", &R::sheet_name), opt("sheet_index", &R::sheet_index), req("has_headers", &R::has_headers),
      opt("start_row", &R::start_row, true), opt("start_column", &R::start_column, true),
      opt("end_column", &R::end_column, true), def("range_origin", &R::range_origin), req("delimiter", &R::delimiter),
      req("columns", &R::columns), req("include_headers", &R::include_headers),
      opt("encryption_enabled", &R::encryption_enabled), opt("id_token", &R::id_token),
      opt("client_id", &R::client_id, true), opt("password_hash", &R::password_hash),
      opt("encrypted_data_key", &R::encrypted_data_key), opt("export_format", &R::export_format, true),
      opt("anonymise_key", &R::anonymise_key, true), opt("filter", &R::filter, true),
      opt("date_locale", &R::date_locale, true),
      // Added last, so records written before it (named or positional) read as before.
      opt("end_row", &R::end_row, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::DatabaseStreamingExportConfig> {
  using R = kv::records::DatabaseStreamingExportConfig;
  static constexpr std::string_view name = "DatabaseStreamingExportConfig";
  static constexpr auto fields = std::make_tuple(
      req("database_config", &R::database_config), opt("table_name", &R::table_name), opt("query", &R::query),
      req("output_file_path", &R::output_file_path), req("delimiter", &R::delimiter), req("columns", &R::columns),
      req("include_headers", &R::include_headers), opt("encryption_enabled", &R::encryption_enabled),
      opt("id_token", &R::id_token), opt("client_id", &R::client_id, true), opt("password_hash", &R::password_hash),
      opt("encrypted_data_key", &R::encrypted_data_key), opt("export_format", &R::export_format),
      opt("anonymise_key", &R::anonymise_key, true), opt("filter", &R::filter, true),
      opt("date_locale", &R::date_locale, true));
};
