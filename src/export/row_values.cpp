#include "export/row_values.h"

#include "core/text.h"
#include "filter/period_columns.h"
#include "protect/generalise.h"
#include "protect/output_columns.h"

namespace kv::exporter {
namespace {

using records::AnonPattern;

bool is_generalising(const records::ColumnConfig& c) {
  return c.anon_pattern &&
         (*c.anon_pattern == AnonPattern::Date || *c.anon_pattern == AnonPattern::Postcode ||
          *c.anon_pattern == AnonPattern::Generic);
}

ProtectedFlags missing_flags(const records::ColumnConfig& c) {
  ProtectedFlags f;
  f.has_valid_field = c.anon_pattern == AnonPattern::NhsNumber;
  f.has_placeholder_field = f.has_valid_field || c.anon_pattern == AnonPattern::PatientId;
  f.is_placeholder = 0;
  f.validity = 2;
  return f;
}

std::string_view field_at(const PlannedColumn& c, std::span<const std::string> fields) {
  if (!c.position || *c.position >= fields.size()) return {};
  return fields[*c.position];
}

// A protected column's value: the field as read when it is not blank, else the empty text.
std::string_view protected_value(const PlannedColumn& c, std::span<const std::string> fields) {
  std::string_view v = field_at(c, fields);
  return text::trim(v).empty() ? std::string_view{} : v;
}

}  // namespace

ColumnPlan plan_columns(std::span<const records::ColumnConfig> columns, const filter::ColumnIndex& header_index,
                        const std::optional<records::RowFilter>& filter, bool filter_active,
                        const std::optional<std::vector<records::InjectedColumn>>& injected) {
  ColumnPlan plan;
  for (const auto& c : columns) {
    if (!c.should_import && !c.should_pseudonymize && !c.should_anonymize) continue;
    PlannedColumn p{&c, filter::column_index_by_name(header_index, c.name), is_generalising(c)};
    if (!p.position) plan.missing.push_back(c.name);
    if (!c.should_import) continue;  // a column that is not imported is never written
    if (c.should_pseudonymize)
      plan.pseudonymised.push_back(p);
    else if (c.should_anonymize)
      plan.anonymised.push_back(p);
    else
      plan.plain.push_back(p);
  }
  filter::TakenNames taken;
  auto add = [&](const PlannedColumn& p) {
    for (auto& n : protect::output_field_names(*p.column)) {
      taken.insert(n);
      plan.header.push_back(std::move(n));
    }
  };
  for (const auto& p : plan.plain) add(p);
  for (const auto& p : plan.pseudonymised) add(p);
  for (const auto& p : plan.anonymised) add(p);
  if (injected)
    for (const auto& col : *injected) {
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

std::expected<void, std::string> build_output_row_values(const ColumnPlan& plan, std::span<const std::string> fields,
                                                         const protect::Pseudonymiser& pseudonymiser,
                                                         const crypto::CellCipher* cipher,
                                                         const std::optional<std::string>& date_locale, OutputRow& out) {
  // Plain cells keep their place (and their text buffers) from row to row.
  const std::size_t plain = plan.plain.size();
  if (out.size() < plain || (plain && !std::holds_alternative<Plain>(out[plain - 1].value))) out.clear();
  if (out.empty())
    for (const auto& p : plan.plain) out.push_back({p.column->effective_name(), Plain{{}, p.column->column_type}});
  out.resize(plain);
  for (std::size_t i = 0; i < plain; ++i) std::get<Plain>(out[i].value).text.assign(field_at(plan.plain[i], fields));

  for (const auto& p : plan.pseudonymised) {
    const auto& col = *p.column;
    if (!p.position) {
      if (p.generalising)
        out.push_back({col.effective_name(), GeneralisedEncrypted{{}, {}, true}});
      else
        out.push_back({col.effective_name(), HashedEncrypted{{}, {}, {}, missing_flags(col), true}});
      continue;
    }
    const std::string_view value = protected_value(p, fields);
    if (p.generalising) {
      auto encrypted = protect::encrypt_value_or_fail(value, cipher);
      if (!encrypted) return std::unexpected(encrypted.error());
      out.push_back({col.effective_name(), GeneralisedEncrypted{protect::generalise_value(col, value, date_locale),
                                                                std::move(*encrypted), value.empty()}});
      continue;
    }
    auto pv = protect::pseudonymise_value(col, value, pseudonymiser);
    if (!pv) return std::unexpected(pv.error());
    auto f = protect::protected_cell_fields(col, *pv, value);
    auto encrypted = protect::encrypt_value_or_fail(f.source, cipher);
    if (!encrypted) return std::unexpected(encrypted.error());
    std::string token = protect::pseudonym_token(f.hash);
    const bool empty = f.source.empty();
    out.push_back({col.effective_name(),
                   HashedEncrypted{std::move(f.hash), std::move(*encrypted), std::move(token), f.flags, empty}});
  }

  for (const auto& p : plan.anonymised) {
    const auto& col = *p.column;
    if (!p.position) {
      if (p.generalising)
        out.push_back({col.effective_name(), Generalised{{}, true}});
      else
        out.push_back({col.effective_name(), Hashed{{}, {}, missing_flags(col), true}});
      continue;
    }
    const std::string_view value = protected_value(p, fields);
    if (p.generalising) {
      out.push_back({col.effective_name(), Generalised{protect::generalise_value(col, value, std::nullopt), value.empty()}});
      continue;
    }
    auto pv = protect::pseudonymise_value(col, value, pseudonymiser);
    if (!pv) return std::unexpected(pv.error());
    auto f = protect::protected_cell_fields(col, *pv, value);
    std::string token = protect::pseudonym_token(f.hash);
    const bool empty = f.source.empty();
    out.push_back({col.effective_name(), Hashed{std::move(f.hash), std::move(token), f.flags, empty}});
  }
  return {};
}

}  // namespace kv::exporter
