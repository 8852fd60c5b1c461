/*
 * Checks which columns the upload schema lists for an archive entry, in what order and under which
 * names. A fake descriptor function supplies the treated columns, so the expected lists depend
 * only on how injected and period columns are added after them. Helpers flatten each result into
 * one string, which makes a single comparison cover names, types and order.
 */
#include "upload/schema_columns.h"

#include <gtest/gtest.h>

#include "filter/period_columns.h"
#include "protect/placeholders.h"

using namespace kv;
using namespace kv::upload;

namespace {

// Stands in for the archive's treatment entries: one entry per imported column, by output name.
std::vector<records::SchemaColumn> fake_descriptors(std::span<const records::ColumnConfig> planned,
                                                    const std::vector<records::IdentifierColumnCounts>*,
                                                    const records::CompiledIdentifierPlaceholders&) {
  std::vector<records::SchemaColumn> out;
  // Columns not imported get no entry, which is why "skip" is missing from the expected list
  // below.
  for (const auto& c : planned)
    if (c.should_import) out.push_back({.name = c.effective_name(), .type = "treated"});
  return out;
}

std::string names(const records::SchemaSource& s) {
  std::string out;
  for (const auto& c : s.properties) out += c.name + ":" + c.type + " ";
  return out;
}

}  // namespace

TEST(SchemaColumns, InjectedAndPeriodColumnsTakeFreeNames) {
  auto entry = *rec::from_value<records::NdjsonFileEntry>(*json::parse(R"({
    "file_path":"/x.ndjson","entry_name":"data/x.ndjson","source_name":"x",
    "columns":[{"name":"nhs","should_import":true,"should_pseudonymize":true,"anon_pattern":"nhs_number"},
               {"name":"skip","should_import":false,"should_pseudonymize":false}],
    "injected_columns":[{"name":"nhs_hash","value":"v"},{"name":"nhs","value":"v"},{"name":"site","value":"v"}],
    "filter":{"period":{"mode":"range","emitCoverageColumns":true,"expandDaily":true}}})"));
  auto s = schema_source_for_file(entry, protect::default_identifier_placeholders(), fake_descriptors);
  EXPECT_EQ(s.file_name, "data/x.ndjson");
  // Three injected columns yield two entries, nhs_hash_1 and site, and the name nhs stays with the
  // treated column. The coverage and day columns follow because both period flags are on.
  EXPECT_EQ(
      names(s),
      "nhs:treated nhs_hash_1:string site:string coverage_start:datetime coverage_end:datetime day_start:datetime "
      "day_end:datetime day_index:integer ");
  // Index 1 is nhs_hash_1, the first column that did not come from the fake, so no treatment
  // detail may be set on it.
  const auto& plain = s.properties[1];
  EXPECT_TRUE(plain.nullable);
  EXPECT_FALSE(plain.pseudonymized);
  EXPECT_FALSE(plain.reversible || plain.tier || plain.pattern || plain.fields || plain.keep || plain.counts ||
               plain.null_placeholders || plain.placeholder_values || plain.placeholder_rule);

  // With no files the header fields are still filled in.
  auto empty = schema_file_entries("set", {}, protect::default_identifier_placeholders(), fake_descriptors);
  EXPECT_TRUE(empty.sources.empty());
  EXPECT_EQ(empty.pseudonym_scheme_version, 2u);
  EXPECT_EQ(empty.column_contract_version, 2u);
  EXPECT_TRUE(empty.exported_at.ends_with("+00:00"));
}

TEST(SchemaColumns, PeriodColumnNames) {
  // Integer columns get a "#" and each name a trailing space, so an empty name still shows up.
  auto names_of = [](const std::string& filter) {
    std::string out;
    for (const auto& d :
         filter::period_derived_column_names(*rec::from_value<records::RowFilter>(*json::parse(filter))))
      out += d.name + (d.integer ? "#" : "") + " ";
    return out;
  };
  // Single mode yields no columns even with both flags on.
  EXPECT_EQ(names_of(R"({"period":{"mode":"single","emitCoverageColumns":true,"expandDaily":true}})"), "");
  // An empty dayStartName is kept rather than replaced by the default, hence the leading space.
  EXPECT_EQ(names_of(R"({"period":{"mode":"range","expandDaily":true,"dayIndexName":"n","dayStartName":""}})"),
            " day_end n# ");
  EXPECT_EQ(names_of(R"({"period":{"mode":"range","emitCoverageColumns":true,"coverageEndName":"until"}})"),
            "coverage_start until ");
  EXPECT_EQ(names_of("{}"), "");
}
