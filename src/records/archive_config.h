// The configuration of the data set archive: the exported NDJSON files to pack and, per file,
// what its export was told and reported, from which the archive's schema is built. Plain
// values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "records/column_config.h"
#include "records/export_config.h"
#include "records/filter_config.h"
#include "records/identifier_placeholders.h"

namespace kv::records {

struct NdjsonFileEntry {
  std::string file_path;
  std::string entry_name;  // name inside the archive, under the data set's folder
  std::string source_name;
  std::vector<ColumnConfig> columns;
  std::optional<RowFilter> filter;
  std::optional<std::vector<InjectedColumn>> injected_columns;
  std::optional<IdentifierReport> identifier_report;
};

struct DatasetArchiveConfig {
  std::string dataset_name;
  std::vector<NdjsonFileEntry> ndjson_files;
  std::string archive_path;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::NdjsonFileEntry> {
  using R = kv::records::NdjsonFileEntry;
  static constexpr std::string_view name = "NdjsonFileEntry";
  static constexpr auto fields = std::make_tuple(
      req("file_path", &R::file_path), req("entry_name", &R::entry_name), req("source_name", &R::source_name),
      req("columns", &R::columns), opt("filter", &R::filter, true), opt("injected_columns", &R::injected_columns, true),
      opt("identifier_report", &R::identifier_report, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::DatasetArchiveConfig> {
  using R = kv::records::DatasetArchiveConfig;
  static constexpr std::string_view name = "DatasetArchiveConfig";
  static constexpr auto fields =
      std::make_tuple(req("dataset_name", &R::dataset_name), req("ndjson_files", &R::ndjson_files),
                      req("archive_path", &R::archive_path));
};
