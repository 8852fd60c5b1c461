/*
 * Turns column settings into the entries of the archive's schema. For each imported column the
 * protection flags choose type and tier, the pattern chooses the output fields and settings, and
 * placeholders and measured counts are added where they apply. The descriptions are worked out
 * from the configuration alone; no column data is read.
 */
#include "upload/column_descriptors.h"

#include "protect/identifier_text.h"
#include "protect/placeholders.h"

namespace kv::upload {
namespace {

using records::AnonPattern;
using Fields = std::vector<std::string>;

// "encrypted" appears only for a pseudonymised column, the one kind described as reversible. An
// NHS number that is merely anonymised lists hash, anonymized, valid and placeholder.
Fields output_fields(AnonPattern pattern, bool pseudonymised) {
  switch (pattern) {
    case AnonPattern::Date:
    case AnonPattern::Postcode:
    case AnonPattern::Generic:
      return pseudonymised ? Fields{"anonymized", "encrypted"} : Fields{"anonymized"};
    case AnonPattern::Token:
      return pseudonymised ? Fields{"hash", "encrypted", "anonymized"} : Fields{"hash", "anonymized"};
    case AnonPattern::NhsNumber:
      return pseudonymised ? Fields{"hash", "encrypted", "anonymized", "valid", "placeholder"}
                           : Fields{"hash", "anonymized", "valid", "placeholder"};
    case AnonPattern::PatientId:
      return pseudonymised ? Fields{"hash", "encrypted", "anonymized", "placeholder"}
                           : Fields{"hash", "anonymized", "placeholder"};
  }
  // The switch has no default, so a pattern without a case of its own ends here with no fields.
  return {};
}

}  // namespace

records::SchemaColumn column_treatment_descriptor(const records::ColumnConfig& c,
                                                  const records::CompiledIdentifierPlaceholders& placeholders,
                                                  const std::vector<records::IdentifierColumnCounts>* counts) {
  records::SchemaColumn s;
  s.name = c.effective_name();
  s.nullable = c.nullable;
  const bool pseudonymised = c.should_pseudonymize;
  const bool protected_column = c.should_pseudonymize || c.should_anonymize;
  const auto& options = c.anon_options;
  // Pseudonymising wins when both flags are set.
  if (pseudonymised) {
    s.type = "pseudonymized";
    s.tier = "pseudonymise";
    s.reversible = true;
  } else if (c.should_anonymize) {
    s.type = "anonymized";
    s.tier = "anonymise";
    s.reversible = false;
  } else {
    s.type = std::string(rec::enum_name(c.column_type));
  }
  // True for anonymised columns as well; `type` and `tier` tell the two apart.
  s.pseudonymized = protected_column;

  // A protected column without a pattern is described as a token. The date, postcode and generic
  // settings below test the configured pattern itself, so this default never brings them in.
  const AnonPattern pattern = c.anon_pattern.value_or(AnonPattern::Token);
  if (protected_column) {
    s.pattern = std::string(rec::enum_name(pattern));
    s.fields = output_fields(pattern, pseudonymised);
  }
  if (c.anon_pattern == AnonPattern::Date)
    s.date_granularity = options && options->date_granularity == "year-month" ? "year-month" : "year";
  if (c.anon_pattern == AnonPattern::Postcode) {
    // An unset or unknown level becomes "district". Comparing an empty optional with text is
    // false, so `*level` is read only when it holds a value.
    const auto& level = options ? options->postcode_level : std::nullopt;
    s.postcode_level = level == "sector" || level == "area" ? *level : "district";
  }
  // Only a missing `keep` becomes 3; an explicit 0 stays 0.
  if (c.anon_pattern == AnonPattern::Generic)
    s.keep = options && options->keep ? static_cast<std::uint64_t>(*options->keep) : 3;
  if (protected_column && pattern == AnonPattern::Token) {
    Fields values;
    for (const auto& v : protect::column_placeholder_values(options))
      values.push_back(protect::normalise_patient_id(v));
    s.null_placeholders = std::move(values);
  }
  if (protected_column && pattern == AnonPattern::NhsNumber) s.validation = "nhs-modulus-11";
  if (auto rule = protect::identifier_placeholder_rule(c, placeholders)) {
    s.placeholder_values = std::move(rule->values);
    s.placeholder_rule = std::move(rule->rule);
  }
  // Counts are matched by output name and the first match is taken. Without a match, or with a
  // null `counts`, the entry carries no counts.
  if (counts)
    for (const auto& k : *counts)
      if (k.column == s.name) {
        s.counts = records::SchemaColumnCounts{k.valid, k.invalid, k.placeholder, k.blank};
        break;
      }
  return s;
}

std::vector<records::SchemaColumn> column_treatment_descriptors(
    std::span<const records::ColumnConfig> planned, const std::vector<records::IdentifierColumnCounts>* counts,
    const records::CompiledIdentifierPlaceholders& placeholders) {
  std::vector<records::SchemaColumn> out;
  for (const auto& c : planned)
    if (c.should_import) out.push_back(column_treatment_descriptor(c, placeholders, counts));
  return out;
}

}  // namespace kv::upload
