// A row filter as the condition of a WHERE clause for one database dialect: the condition tree,
// then the date period. Column names are quoted identifiers and values are literals written by
// the dialect's engine (see sql_text.h). Pure; any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "database/sql_text.h"
#include "records/filter_config.h"

namespace kv::database {

// Whether the previews and counts act on this filter: its enabled root group holds a condition
// or a group, or its period's mode is not "none".
bool filter_in_force(const std::optional<records::RowFilter>& filter);

// The condition without the word WHERE, nothing when the filter yields none, or an error text
// ("Filter on '{}' needs a value", "Unknown filter column '{}'", ...). An empty `known_columns`
// checks no column name.
std::expected<std::optional<std::string>, std::string> filter_to_sql_where(
    const records::RowFilter& filter, const SqlDialect& dialect, std::span<const std::string> known_columns = {});
std::expected<std::optional<std::string>, std::string> filter_group_to_sql(
    const records::FilterGroup& group, const SqlDialect& dialect, std::span<const std::string> known_columns = {});

// " WHERE {condition}" for a filter in force, or the empty text; the caller prefixes
// "Invalid filter: " to an error.
std::expected<std::string, std::string> where_clause(const std::optional<records::RowFilter>& filter,
                                                     const SqlDialect& dialect);

}  // namespace kv::database
