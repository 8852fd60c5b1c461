// Placeholder lists of identifier columns (values such as "NULL" that mark a missing
// identifier) as the user edits them, as one export compiled them, and the per-column counts
// an export reports. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

// The user's list for one identifier kind.
struct PatternPlaceholders {
  std::vector<std::string> values;
  bool repeated_character_rule = true;
};

PatternPlaceholders builtin_nhs_number_placeholders();
PatternPlaceholders builtin_patient_id_placeholders();

// The user's settings; a kind left out takes its built-in list.
struct IdentifierPlaceholderSettings {
  PatternPlaceholders nhs_number = builtin_nhs_number_placeholders();
  PatternPlaceholders patient_id = builtin_patient_id_placeholders();
};

// The normalised list one export used.
struct CompiledPlaceholders {
  std::vector<std::string> values;
  bool rule = false;
};

struct CompiledIdentifierPlaceholders {
  CompiledPlaceholders nhs_number;
  CompiledPlaceholders patient_id;
};

struct IdentifierColumnCounts {
  std::string column;   // output name of the identifier column
  std::string pattern;  // "nhs_number" or "patient_id"
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
  std::uint64_t placeholder = 0;
  std::uint64_t blank = 0;
};

struct IdentifierReport {
  std::vector<IdentifierColumnCounts> counts;  // in the order the export met the columns
  CompiledIdentifierPlaceholders placeholders;
};

inline PatternPlaceholders builtin_nhs_number_placeholders() { return {{"0000000000", "9999999999"}, true}; }
inline PatternPlaceholders builtin_patient_id_placeholders() {
  return {{"NULL", "NONE", "N/A", "NA", "UNKNOWN", "NOT KNOWN", "NOTKNOWN", "-", "0"}, true};
}

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::PatternPlaceholders> {
  using R = kv::records::PatternPlaceholders;
  static constexpr std::string_view name = "PatternPlaceholders";
  static constexpr auto fields =
      std::make_tuple(def("values", &R::values), def("repeatedCharacterRule", &R::repeated_character_rule));
};
template <>
struct kv::rec::RecordTraits<kv::records::IdentifierPlaceholderSettings> {
  using R = kv::records::IdentifierPlaceholderSettings;
  static constexpr std::string_view name = "IdentifierPlaceholderSettings";
  static constexpr auto fields = std::make_tuple(def("nhs_number", &R::nhs_number), def("patient_id", &R::patient_id));
};
template <>
struct kv::rec::RecordTraits<kv::records::CompiledPlaceholders> {
  using R = kv::records::CompiledPlaceholders;
  static constexpr std::string_view name = "CompiledPlaceholders";
  static constexpr auto fields = std::make_tuple(req("values", &R::values), req("rule", &R::rule));
};
template <>
struct kv::rec::RecordTraits<kv::records::CompiledIdentifierPlaceholders> {
  using R = kv::records::CompiledIdentifierPlaceholders;
  static constexpr std::string_view name = "CompiledIdentifierPlaceholders";
  static constexpr auto fields = std::make_tuple(req("nhs_number", &R::nhs_number), req("patient_id", &R::patient_id));
};
template <>
struct kv::rec::RecordTraits<kv::records::IdentifierColumnCounts> {
  using R = kv::records::IdentifierColumnCounts;
  static constexpr std::string_view name = "IdentifierColumnCounts";
  static constexpr auto fields =
      std::make_tuple(req("column", &R::column), req("pattern", &R::pattern), req("valid", &R::valid),
                      req("invalid", &R::invalid), req("placeholder", &R::placeholder), req("blank", &R::blank));
};
template <>
struct kv::rec::RecordTraits<kv::records::IdentifierReport> {
  using R = kv::records::IdentifierReport;
  static constexpr std::string_view name = "IdentifierReport";
  static constexpr auto fields = std::make_tuple(req("counts", &R::counts), req("placeholders", &R::placeholders));
};
