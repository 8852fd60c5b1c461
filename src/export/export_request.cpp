/*
 * Converts the four wire configurations into the single request type that an export runs from. The
 * two CSV-source overloads share one template, while the worksheet and database overloads fill the
 * request themselves. All four take the protection settings through the same helper. Values are
 * copied and not checked here, so a format name that is not recognised travels on in the request.
 */
#include "export/export_request.h"

namespace kv::exporter {

namespace {

// The fields every wire record repeats.
template <class Config>
ExportProtection protection_of(const Config& c) {
  // Filled by position, so the order must follow ExportProtection's fields. The last five are all
  // optional strings there, and two swapped by mistake would still compile.
  return ExportProtection{c.columns,       c.encryption_enabled, c.id_token,     c.client_id,
                          c.password_hash, c.encrypted_data_key, c.anonymise_key};
}

// Only this path carries `append` and the injected columns over from the configuration.
template <class Config>
ExportRequest file_request(const Config& c, OutputFormat format, std::string format_name, bool include_headers) {
  ExportRequest r;
  r.source = CsvFileSource{c.input_file_path, c.delimiter, c.has_headers};
  r.output = ExportOutput{c.output_file_path, format, std::move(format_name), include_headers, c.append};
  r.protection = protection_of(c);
  r.filter = c.filter;
  r.date_locale = c.date_locale;
  r.injected_columns = c.injected_columns;
  return r;
}

}  // namespace

ExportRequest export_request(const records::StreamingExportConfig& c) {
  return file_request(c, OutputFormat::Csv, "csv", c.include_headers);
}

ExportRequest export_request(const records::NdjsonExportConfig& c) {
  return file_request(c, OutputFormat::Ndjson, "ndjson", false);
}

ExportRequest export_request(const records::ExcelStreamingExportConfig& c) {
  // An absent number stays absent instead of becoming 0, so later steps can tell "not given" from
  // a real value.
  auto value = [](const std::optional<rec::Usize>& u) {
    return u ? std::optional<std::uint64_t>(u->value) : std::nullopt;
  };
  ExportRequest r;
  r.source = SheetSource{c.input_file_path, c.sheet_name,   value(c.sheet_index), c.has_headers, value(c.start_row),
                         value(c.end_row),  c.start_column, c.end_column,         c.range_origin};
  // The comparison is exact: "NDJSON" in capitals selects CSV, yet format_name keeps the text as
  // it was given. An absent format gives CSV and the name "csv".
  const bool ndjson = c.export_format && *c.export_format == "ndjson";
  r.output = ExportOutput{c.output_file_path, ndjson ? OutputFormat::Ndjson : OutputFormat::Csv,
                          c.export_format.value_or("csv"), c.include_headers, false};
  r.protection = protection_of(c);
  r.filter = c.filter;
  r.date_locale = c.date_locale;
  return r;
}

ExportRequest export_request(const records::DatabaseStreamingExportConfig& c) {
  ExportRequest r;
  r.source = DatabaseSource{c.database_config, c.table_name, c.query};
  // The default here is "ndjson", unlike the worksheet's "csv". Any other name maps to Csv, but
  // the name itself is kept in format_name so that it can still be refused later.
  const std::string format = c.export_format.value_or("ndjson");
  r.output = ExportOutput{c.output_file_path, format == "ndjson" ? OutputFormat::Ndjson : OutputFormat::Csv, format,
                          c.include_headers, false};
  r.protection = protection_of(c);
  r.filter = c.filter;
  r.date_locale = c.date_locale;
  return r;
}

}  // namespace kv::exporter
