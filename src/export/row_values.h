// The output columns of an export and the output cells of one source row: plain copies,
// generalised values and pseudonymised values (with the sealed source value), then the injected
// and derived period cells. The column plan is resolved once per export against the source's
// header; rows then only index into it.
// A plan is read-only once built; building a row runs on the export's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/cell_cipher.h"
#include "export/output_cells.h"
#include "filter/period_columns.h"
#include "filter/row_filter.h"
#include "protect/pseudonymiser.h"
#include "records/column_config.h"
#include "records/export_config.h"
#include "records/filter_config.h"

namespace kv::exporter {

// One configured column as the export reads it: where its source cell is, and how it is treated.
struct PlannedColumn {
  const records::ColumnConfig* column = nullptr;
  std::optional<std::size_t> position;  // none: the source lacks the column
  bool generalising = false;            // date, postcode or generic pattern
  // The value of every row when the source lacks the column and an injected column carries the
  // column's output name (a constant in the column's own place, treated as the column is).
  const std::string* constant = nullptr;
};

// The file kind an export writes. It decides where a column that is both pseudonymised and
// anonymised goes: a CSV file writes it once, as pseudonymised, so that its header and cells agree;
// an NDJSON line holds the anonymised cell under the column's key (no sealed copy of the source
// value the user asked to make irreversible).
enum class OutputKind { Csv, Ndjson };

// The output columns of one export, in output order: plain, pseudonymised, anonymised, injected,
// derived period columns. An injected column named as the output name of an imported column that
// the source lacks fills that column instead of being added after the others: a file whose members
// are appended one after the other (a group) keeps one layout when some member holds a column as a
// constant.
struct ColumnPlan {
  std::vector<PlannedColumn> plain, pseudonymised, anonymised;
  std::vector<std::string> header;  // every written field name
  // Names of the injected and derived period cells as the header writes them (made unique
  // against the columns before them), used as their keys in every row.
  std::vector<std::string> injected_names, injected_values;
  std::vector<std::string> period_names;
  std::vector<std::string> missing;  // written columns the source lacks (and no constant fills), in order
};

// `columns` must outlive the plan. `filter_active` says whether the derived period columns exist.
ColumnPlan plan_columns(std::span<const records::ColumnConfig> columns, const filter::ColumnIndex& header_index,
                        const std::optional<records::RowFilter>& filter, bool filter_active,
                        const std::optional<std::vector<records::InjectedColumn>>& injected, OutputKind kind);

// The cells of the configured columns of one row, into `out` (cleared first): plain cells are views
// of `fields`, valid while those are. Fails with the first pseudonymisation or encryption failure.
std::expected<void, std::string> build_output_row_values(const ColumnPlan& plan,
                                                         std::span<const std::string_view> fields,
                                                         const protect::Pseudonymiser& pseudonymiser,
                                                         const crypto::CellCipher* cipher,
                                                         const std::optional<std::string>& date_locale, OutputRow& out);

// Appends the injected cells, under the names the header gave them.
void add_injected_cells(const ColumnPlan& plan, OutputRow& row);
// Appends one set of derived period cells, under the names the header gave them (so they never
// shadow a source column).
void add_period_cells(const ColumnPlan& plan, filter::ExtraValues& set, OutputRow& row);

}  // namespace kv::exporter
