// A custom query's result columns by position, as every path names them: the names the server's
// description of the query gives (in order, repeated names and all), made unique by the one
// function a file's header is (filter/header_index.h); whether the statements around the query must
// name its columns by position (a name repeats, in any letter case, as an engine may compare
// names, or a column has none); and a row filter written in those positional names. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "database/sql_text.h"
#include "records/filter_config.h"

namespace kv::database {

// Whether the statements must name the columns by position: two of `names` are one name in some
// letter case, or one is blank (the server gave it none; it is shown as "Column{n}").
bool needs_position_names(std::span<const std::string> names);

// The name of the column at position `i` (from 0): "c{i + 1}".
std::string position_name(std::size_t i);

// "c1", "c2", ... "c{count}", each written as the dialect writes a name, joined by ", ".
std::string position_names(std::size_t count, const SqlDialect& dialect);

// The filter with every column it reads (its conditions', its period's) named by its position
// among `names` ("c{n}", 1-based), each found as every path finds a chosen column; or the failure
// "Unknown filter column '{}'" for the first it does not find.
std::expected<records::RowFilter, std::string> filter_by_position(const records::RowFilter& filter,
                                                                  std::span<const std::string> names);

}  // namespace kv::database
