/*
 * Replaces result column names with positional ones and carries a row filter over to them. Both
 * the column list and the rewritten filter take their spelling from position_name, so they agree.
 * The filter is rewritten in a copy, through one index built from the names, and a failed lookup
 * gives up the whole copy.
 */
#include "database/query_columns.h"

#include <optional>
#include <vector>

#include "core/text.h"
#include "core/text_map.h"
#include "filter/header_index.h"

namespace kv::database {

std::string position_name(std::size_t i) { return "c" + std::to_string(i + 1); }

namespace {

// Renames every column `group` reads; the first name not found is the failure.
std::expected<void, std::string> rename_group(records::FilterGroup& group, const filter::ColumnIndex& index) {
  // Names are overwritten in place, so run this once per filter: a second pass would look up "c2"
  // among the original names.
  for (auto& c : group.conditions) {
    const auto at = filter::column_index_by_name(index, c.column);
    if (!at) return std::unexpected("Unknown filter column '" + c.column + "'");
    c.column = position_name(*at);
  }
  for (auto& g : group.groups)
    if (auto r = rename_group(g, index); !r) return r;
  return {};
}

}  // namespace

bool needs_position_names(std::span<const std::string> names) {
  // With "Id" and "ID", both become "id", the second insert reports a duplicate and the answer is
  // true. An empty list gives false.
  TextSet seen;
  for (const auto& n : names)
    if (filter::blank_header(n) || !seen.insert(text::to_lower(n)).second) return true;
  return false;
}

std::string position_names(std::size_t count, const SqlDialect& dialect) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += dialect.writing->name(position_name(i));
  }
  return out;
}

std::expected<records::RowFilter, std::string> filter_by_position(const records::RowFilter& filter,
                                                                  std::span<const std::string> names) {
  const filter::ColumnIndex index = filter::source_header_names(names);
  records::RowFilter out = filter;
  // A disabled filter keeps its conditions unchecked, but its period is still renamed below.
  if (out.enabled && out.root)
    if (auto r = rename_group(*out.root, index); !r) return std::unexpected(r.error());
  if (!out.period || out.period->mode == records::PeriodMode::None) return out;
  auto& p = *out.period;
  // The pointers lead into `out`, so the loop edits the copy. Columns the mode does not read keep
  // their old names.
  std::vector<std::optional<std::string>*> columns{&p.date_column};
  if (p.mode != records::PeriodMode::Single) columns = {&p.start_column, &p.end_column};
  for (auto* column : columns) {
    if (!*column) continue;
    const auto at = filter::column_index_by_name(index, **column);
    if (!at) return std::unexpected("Unknown filter column '" + **column + "'");
    *column = position_name(*at);
  }
  return out;
}

}  // namespace kv::database
