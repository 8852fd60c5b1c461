// The column lists of the data set archive's "schema.json": per exported file, the treated columns
// followed by the injected and period columns under the same names the export wrote. Pure; any
// thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/archive_config.h"
#include "records/column_config.h"
#include "records/identifier_placeholders.h"
#include "records/schema_file.h"

namespace kv::upload {

// The treatment entries of the planned columns that are imported (supplied by the archive): the
// planned columns, the entry's identifier counts (none when it has no report) and the placeholders.
using TreatmentDescriptors = std::function<std::vector<records::SchemaColumn>(
    std::span<const records::ColumnConfig> planned, const std::vector<records::IdentifierColumnCounts>* counts,
    const records::CompiledIdentifierPlaceholders& placeholders)>;

// Appends a plain, nullable, unprotected entry unless one with exactly this name is present.
void add_schema_column(std::vector<records::SchemaColumn>& columns, std::string_view name, records::ColumnType type);

records::SchemaSource schema_source_for_file(const records::NdjsonFileEntry& entry,
                                             const records::CompiledIdentifierPlaceholders& placeholders,
                                             const TreatmentDescriptors& descriptors);

records::DatasetSchemaFile schema_file_entries(std::string_view dataset_name,
                                               std::span<const records::NdjsonFileEntry> entries,
                                               const records::CompiledIdentifierPlaceholders& placeholders,
                                               const TreatmentDescriptors& descriptors);

}  // namespace kv::upload
