// How each exported column is described in the archive's "schema.json": protected or copied,
// the identifier pattern and its output fields, the generalisation settings, placeholders and the
// identifier counts the export measured. Pure; any thread.
#pragma once

#include <span>
#include <vector>

#include "records/column_config.h"
#include "records/identifier_placeholders.h"
#include "records/schema_file.h"

namespace kv::upload {

// The entry of one imported column (after output-name planning).
records::SchemaColumn column_treatment_descriptor(const records::ColumnConfig& column,
                                                  const records::CompiledIdentifierPlaceholders& placeholders,
                                                  const std::vector<records::IdentifierColumnCounts>* counts);

// One entry per column whose `should_import` is true, in order.
std::vector<records::SchemaColumn> column_treatment_descriptors(
    std::span<const records::ColumnConfig> planned, const std::vector<records::IdentifierColumnCounts>* counts,
    const records::CompiledIdentifierPlaceholders& placeholders);

}  // namespace kv::upload
