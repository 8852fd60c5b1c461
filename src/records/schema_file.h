// "schema.json" of the data set archive: per exported file and column, what the column holds and
// how it was protected, with the identifier counts. Written two-space indented without a final
// line feed. Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

struct SchemaColumnCounts {
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
  std::uint64_t placeholder = 0;
  std::uint64_t blank = 0;
};

struct SchemaColumn {
  std::string name;
  std::string type;  // "pseudonymized", "anonymized" or the column's type name
  bool nullable = true;
  bool pseudonymized = false;
  std::optional<bool> reversible;
  std::optional<std::string> tier;     // "pseudonymise", "anonymise"
  std::optional<std::string> pattern;  // anonymisation pattern
  std::optional<std::vector<std::string>> fields;
  std::optional<std::string> date_granularity;
  std::optional<std::string> postcode_level;
  std::optional<std::uint64_t> keep;
  std::optional<std::vector<std::string>> null_placeholders;
  std::optional<std::string> validation;
  std::optional<std::vector<std::string>> placeholder_values;
  std::optional<std::string> placeholder_rule;
  std::optional<SchemaColumnCounts> counts;
};

struct SchemaSource {
  std::string file_name;
  std::string source_name;
  std::vector<SchemaColumn> properties;
};

struct DatasetSchemaFile {
  std::string dataset;
  std::string exported_at;  // see format_exported_at()
  std::uint32_t pseudonym_scheme_version = 2;
  std::uint32_t column_contract_version = 2;
  std::vector<SchemaSource> sources;
};

// UTC time in RFC 3339 form with the offset "+00:00" and the fraction of the second in 0, 3, 6 or
// 9 digits, as many as the value needs: 2025-04-01T09:30:00+00:00, 2025-04-01T09:30:00.120+00:00.
std::string format_exported_at(std::chrono::sys_time<std::chrono::nanoseconds> t);

// The file's contents.
std::string write_schema_file(const DatasetSchemaFile& schema);

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::SchemaColumnCounts> {
  using R = kv::records::SchemaColumnCounts;
  static constexpr std::string_view name = "SchemaColumnCounts";
  static constexpr auto fields = std::make_tuple(req("valid", &R::valid), req("invalid", &R::invalid),
                                                 req("placeholder", &R::placeholder), req("blank", &R::blank));
};
template <>
struct kv::rec::RecordTraits<kv::records::SchemaColumn> {
  using R = kv::records::SchemaColumn;
  static constexpr std::string_view name = "SchemaColumn";
  static constexpr auto fields = std::make_tuple(
      req("name", &R::name), req("type", &R::type), req("nullable", &R::nullable),
      req("pseudonymized", &R::pseudonymized), opt("reversible", &R::reversible), opt("tier", &R::tier),
      opt("pattern", &R::pattern), opt("fields", &R::fields), opt("dateGranularity", &R::date_granularity),
      opt("postcodeLevel", &R::postcode_level), opt("keep", &R::keep), opt("nullPlaceholders", &R::null_placeholders),
      opt("validation", &R::validation), opt("placeholderValues", &R::placeholder_values),
      opt("placeholderRule", &R::placeholder_rule), opt("counts", &R::counts));
};
template <>
struct kv::rec::RecordTraits<kv::records::SchemaSource> {
  using R = kv::records::SchemaSource;
  static constexpr std::string_view name = "SchemaSource";
  static constexpr auto fields = std::make_tuple(req("fileName", &R::file_name), req("sourceName", &R::source_name),
                                                 req("properties", &R::properties));
};
template <>
struct kv::rec::RecordTraits<kv::records::DatasetSchemaFile> {
  using R = kv::records::DatasetSchemaFile;
  static constexpr std::string_view name = "DatasetSchemaFile";
  static constexpr auto fields =
      std::make_tuple(req("dataset", &R::dataset), req("exportedAt", &R::exported_at),
                      req("pseudonymSchemeVersion", &R::pseudonym_scheme_version),
                      req("columnContractVersion", &R::column_contract_version), req("sources", &R::sources));
};
