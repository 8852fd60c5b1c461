/*
 * Matches the configured columns to the source's header once, then uses that plan to turn each
 * row's fields into output cells. The plan lists its header names in the same order in which the
 * row functions lay out cells, so header and rows line up. For each row, build_output_row_values
 * comes first because it trims the row to the configured columns; add_injected_cells and then
 * add_period_cells append behind them.
 */
#include "export/row_values.h"

#include "filter/period_columns.h"
#include "protect/output_columns.h"

namespace kv::exporter {
namespace {

// A row too short to reach the column's position yields an empty text rather than an error, so
// short rows keep their cell count.
std::string_view field_at(const PlannedColumn& c, std::span<const std::string_view> fields) {
  if (c.constant) return *c.constant;
  if (!c.position || *c.position >= fields.size()) return {};
  return fields[*c.position];
}

}  // namespace

ColumnPlan plan_columns(std::span<const records::ColumnConfig> columns, const filter::ColumnIndex& header_index,
                        const std::optional<records::RowFilter>& filter, bool filter_active,
                        const std::optional<std::vector<records::InjectedColumn>>& injected, OutputKind kind) {
  ColumnPlan plan;
  // Injected columns that fill a configured column in its place, by position in `injected`.
  std::vector<bool> filling(injected ? injected->size() : 0, false);
  // Claims the first injected column still free whose name matches, so each fills at most one
  // column: two columns with the same output name need two injected ones. The pointer refers into
  // `injected`, which must therefore outlive the plan.
  auto constant_for = [&](const records::ColumnConfig& c) -> const std::string* {
    for (std::size_t i = 0; i < filling.size(); ++i)
      if (!filling[i] && (*injected)[i].name == c.effective_name()) {
        filling[i] = true;
        return &(*injected)[i].value;
      }
    return nullptr;
  };
  for (const auto& c : columns) {
    if (!c.should_import && !c.should_pseudonymize && !c.should_anonymize) continue;
    PlannedColumn p{&c, filter::column_index_by_name(header_index, c.name), is_generalising(c)};
    if (!p.position && c.should_import) p.constant = constant_for(c);
    if (!p.position && !p.constant && c.should_import) plan.missing.push_back(c.name);
    if (!c.should_import) continue;  // a column that is not imported is never written
    if (c.should_pseudonymize && c.should_anonymize && kind == OutputKind::Ndjson)
      plan.anonymised.push_back(p);
    else if (c.should_pseudonymize)
      plan.pseudonymised.push_back(p);
    else if (c.should_anonymize)
      plan.anonymised.push_back(p);
    else
      plan.plain.push_back(p);
  }
  filter::TakenNames taken;
  auto add = [&](const PlannedColumn& p) {
    for (auto& n : protect::output_field_names(*p.column)) {
      // Recorded before the move below empties `n`; injected and period names are later made
      // unique against these.
      taken.insert(n);
      plan.header.push_back(std::move(n));
    }
  };
  for (const auto& p : plan.plain) add(p);
  for (const auto& p : plan.pseudonymised) add(p);
  for (const auto& p : plan.anonymised) add(p);
  if (injected)
    for (std::size_t i = 0; i < injected->size(); ++i) {
      if (filling[i]) continue;
      const auto& col = (*injected)[i];
      auto name = filter::unique_output_name(taken, col.name).first;
      plan.header.push_back(name);
      plan.injected_names.push_back(std::move(name));
      plan.injected_values.push_back(col.value);
    }
  if (filter_active && filter)
    for (const auto& n : filter::period_derived_column_names(*filter)) {
      auto name = filter::unique_output_name(taken, n.name).first;
      plan.header.push_back(name);
      plan.period_names.push_back(std::move(name));
    }
  return plan;
}

std::expected<void, std::string> build_output_row_values(
    const ColumnPlan& plan, std::span<const std::string_view> fields, const protect::Pseudonymiser& pseudonymiser,
    const crypto::CellCipher* cipher, const std::optional<std::string>& date_locale, OutputRow& out) {
  // Cells keep their place (and their text buffers) from row to row.
  const std::size_t plain = plan.plain.size();
  // Checking the last plain slot is enough because cells are laid out in plan order. Names and
  // column types are set only on a rebuild, so a reused row must stay with one plan.
  if (out.size() < plain || (plain && !std::holds_alternative<Plain>(out[plain - 1].value))) {
    out.clear();
    for (const auto& p : plan.plain) out.push_back({p.column->effective_name(), Plain{{}, p.column->column_type}});
  }
  for (std::size_t i = 0; i < plain; ++i) std::get<Plain>(out[i].value).text = field_at(plan.plain[i], fields);

  // Protected columns: the pseudonymised ones seal their source value.
  std::size_t at = plain;
  for (const auto* group : {&plan.pseudonymised, &plan.anonymised}) {
    const bool encrypted = group == &plan.pseudonymised;
    for (const auto& p : *group) {
      const auto& col = *p.column;
      if (at == out.size()) out.emplace_back();
      OutputCell& cell = out[at++];
      cell.name = col.effective_name();
      if (!p.position && !p.constant) {
        cell.value = missing_output_value(col, encrypted);
        continue;
      }
      // A failure returns before the resize below, so `out` may still hold cells of the previous
      // row.
      if (auto r = protected_output_value_into(col, field_at(p, fields), encrypted, pseudonymiser, cipher, date_locale,
                                               cell.value);
          !r)
        return std::unexpected(r.error());
    }
  }
  // Cuts off injected and period cells left from the previous row: with two plain and one
  // protected column, a reused row of five cells shrinks to three.
  out.resize(at);
  return {};
}

void add_injected_cells(const ColumnPlan& plan, OutputRow& row) {
  for (std::size_t i = 0; i < plan.injected_names.size(); ++i)
    row.push_back({plan.injected_names[i], Text{plan.injected_values[i]}});
}

// Moves the texts out of `set`, so the same set cannot fill a second row. A value beyond the
// planned names gets an empty name.
void add_period_cells(const ColumnPlan& plan, filter::ExtraValues& set, OutputRow& row) {
  for (std::size_t i = 0; i < set.size(); ++i)
    row.push_back({i < plan.period_names.size() ? std::string_view(plan.period_names[i]) : std::string_view{},
                   Text{std::move(set[i].second)}});
}

}  // namespace kv::exporter
