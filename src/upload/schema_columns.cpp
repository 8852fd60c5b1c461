/*
 * Describes each exported file by its treated columns, which the supplied function provides, and
 * appends the injected and period columns. Both kinds of added column get their names through one
 * set, filled beforehand with the output names of the imported columns. schema_file_entries does
 * this for the entries in their given order and puts the data set name, the time and the version
 * numbers around the result.
 */
#include "upload/schema_columns.h"

#include <chrono>

#include "filter/period_columns.h"
#include "protect/output_columns.h"

namespace kv::upload {

void add_schema_column(std::vector<records::SchemaColumn>& columns, std::string_view name, records::ColumnType type) {
  for (const auto& c : columns)
    if (c.name == name) return;
  records::SchemaColumn c;
  c.name = std::string(name);
  c.type = std::string(rec::enum_name(type));
  c.nullable = true;
  c.pseudonymized = false;
  columns.push_back(std::move(c));
}

records::SchemaSource schema_source_for_file(const records::NdjsonFileEntry& entry,
                                             const records::CompiledIdentifierPlaceholders& placeholders,
                                             const TreatmentDescriptors& descriptors) {
  // Planned on a copy, since the entry is const and the planning works on the list in place.
  std::vector<records::ColumnConfig> planned = entry.columns;
  protect::plan_output_columns(planned);
  const auto& report = entry.identifier_report;
  // A report supplies both its counts and its own placeholders; without one there are no counts
  // and the caller's placeholders apply.
  std::vector<records::SchemaColumn> columns =
      descriptors(planned, report ? &report->counts : nullptr, report ? report->placeholders : placeholders);
  // Only imported columns reserve names here, so a column left out of the export does not block
  // its name for an added one.
  filter::TakenNames taken;
  for (const auto& c : planned)
    if (c.should_import)
      for (auto& f : protect::output_field_names(c)) taken.insert(std::move(f));
  if (entry.injected_columns)
    for (const auto& inj : *entry.injected_columns)
      add_schema_column(columns, filter::unique_output_name(taken, inj.name).first, records::ColumnType::String);
  if (entry.filter)
    for (const auto& d : filter::period_derived_column_names(*entry.filter))
      add_schema_column(columns, filter::unique_output_name(taken, d.name).first,
                        d.integer ? records::ColumnType::Integer : records::ColumnType::Datetime);
  return {entry.entry_name, entry.source_name, std::move(columns)};
}

records::DatasetSchemaFile schema_file_entries(std::string_view dataset_name,
                                               std::span<const records::NdjsonFileEntry> entries,
                                               const records::CompiledIdentifierPlaceholders& placeholders,
                                               const TreatmentDescriptors& descriptors) {
  records::DatasetSchemaFile f;
  f.dataset = std::string(dataset_name);
  // The clock's tick differs between platforms, so the time is brought to nanoseconds before it is
  // formatted.
  f.exported_at = records::format_exported_at(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  f.pseudonym_scheme_version = 2;
  f.column_contract_version = 2;
  for (const auto& e : entries) f.sources.push_back(schema_source_for_file(e, placeholders, descriptors));
  return f;
}

}  // namespace kv::upload
