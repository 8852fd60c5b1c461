// Whether one in-memory row is kept by a row filter: the condition tree, the typed comparison of a
// cell with a filter value, the date period, and the column lookup shared by every row kind.
// Pure functions over their arguments; any thread, several at once over one filter and context.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/text_map.h"
#include "records/column_config.h"
#include "records/csv_import_records.h"
#include "records/filter_config.h"
#include "sources/datetime.h"
#include "sources/row_map.h"

namespace kv::filter {

using sources::DateTime;

// Column name → position of a source's header row (see `column_index_by_name`).
using ColumnIndex = TextMap<std::size_t>;

// What a filter needs besides the filter: built once per preview, count or export, then only read.
struct FilterContext {
  std::optional<std::string> date_locale;
  TextMap<std::string> column_types;    // "integer", "date", ... (others have no effect)
  TextMap<std::string> column_formats;  // explicit date format per column
  std::optional<DateTime> period_start;
  std::optional<DateTime> period_end;
};

// One row kind: answers a column name with that cell's text, or nothing when there is no cell.
// A kind that has to build the text (a JSON number) writes it into `scratch` and returns a view of it.
class FilterRow {
 public:
  virtual ~FilterRow() = default;
  virtual std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const = 0;
};

// A preview row: column name → JSON value (null → empty text, string → its text, other → JSON text).
class JsonMapRow final : public FilterRow {
 public:
  explicit JsonMapRow(const json::Value& object) : object_(object) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const override;

 private:
  const json::Value& object_;
};

// A preview row held as a map (the sources' row map), read like a JSON object row.
class RowMapRow final : public FilterRow {
 public:
  explicit RowMapRow(const sources::RowMap& row) : row_(row) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const override;

 private:
  const sources::RowMap& row_;
};

// A row of cell texts with its header index. `by_name` uses `column_index_by_name` (export rows:
// exact name, then the case-folded key); otherwise the name must match exactly (CSV row counter).
class TextRow final : public FilterRow {
 public:
  TextRow(const ColumnIndex& index, std::span<const std::string> cells, bool by_name = true)
      : index_(index), cells_(cells), by_name_(by_name) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const override;

 private:
  const ColumnIndex& index_;
  std::span<const std::string> cells_;
  bool by_name_;
};

enum class Order { Less, Equal, Greater, Unordered };

bool row_matches_filter(const records::RowFilter& filter, const FilterContext& ctx, const FilterRow& row);
bool row_filter_group_matches(const records::FilterGroup& group, const FilterContext& ctx, const FilterRow& row);
bool row_filter_condition_matches(const records::FilterCondition& cond, const FilterContext& ctx, const FilterRow& row);
bool any_filter_value_matches(std::span<const std::string> values, std::string_view cell, const FilterContext& ctx,
                              std::string_view column);
Order compare_filter_values(std::string_view cell, std::string_view value, const FilterContext& ctx,
                            std::string_view column);
bool filter_values_equal(std::string_view cell, std::string_view value, const FilterContext& ctx,
                         std::string_view column);

// Context of an export: source column name → type text from each column's configured type.
FilterContext build_filter_context(std::span<const records::ColumnConfig> columns,
                                   const std::optional<std::string>& date_locale);
// Context of a preview or row count: each inferred column's type and, where recognised, its date format.
FilterContext build_preview_filter_context(std::span<const records::CsvColumn> columns,
                                           const std::optional<std::string>& date_locale);
// Fills the period bounds once before a row loop (unset when absent or unparsable).
void resolve_period_bounds(FilterContext& ctx, const records::RowFilter& filter);

// Exact name first, then U+0000 followed by the lower-cased name.
std::optional<std::size_t> column_index_by_name(const ColumnIndex& index, std::string_view name);

std::optional<DateTime> row_cell_datetime(const FilterContext& ctx, const FilterRow& row, std::string_view column);

struct CellDate {
  enum Kind { Absent, Unparseable, Value } kind = Absent;
  DateTime value{};
};
CellDate row_cell_datetime_checked(const FilterContext& ctx, const FilterRow& row,
                                   const std::optional<std::string>& column);

// "%Y-%m-%dT%H:%M:%S" (the fraction of a second is dropped).
std::string format_iso_datetime(const DateTime& d);

}  // namespace kv::filter
