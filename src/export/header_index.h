// The header index of a source: text key → column position, built once per export from the
// source's column names, so that configured columns find their cells (`column_index_by_name`).
// Pure computation; any thread.
#pragma once

#include <span>
#include <string>

#include "protect/row_filter.h"

namespace kv::exporter {

// Keys: each distinct name (first occurrence), an occurrence key per column, the names made
// unique ("name_1", ...) where no earlier key has that text, and U+0000 + lower-cased name for
// lower-case forms that only one column has.
protect::ColumnIndex source_header_names(std::span<const std::string> names);

}  // namespace kv::exporter
