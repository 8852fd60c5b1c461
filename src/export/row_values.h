// The output columns of a file export and the output cells of one source row: plain copies,
// generalised values and pseudonymised values (with the sealed source value). The column plan is
// resolved once per export against the source's header; rows then only index into it.
// A plan is read-only once built; building a row runs on the export's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/cell_cipher.h"
#include "protect/protected_rows.h"
#include "protect/pseudonymiser.h"
#include "filter/row_filter.h"
#include "records/column_config.h"
#include "records/export_config.h"
#include "records/row_filter.h"

namespace kv::exporter {

using ProtectedFlags = protect::CellFlags;

struct Plain {
  std::string text;
  records::ColumnType column_type = records::ColumnType::String;
};
struct Generalised {
  std::string text;
  bool empty = false;
};
struct GeneralisedEncrypted {
  std::string text;
  std::string encrypted;
  bool empty = false;
};
struct HashedEncrypted {
  std::string hash;
  std::string encrypted;
  std::string token;
  ProtectedFlags flags;
  bool empty = false;
};
struct Hashed {
  std::string hash;
  std::string token;
  ProtectedFlags flags;
  bool empty = false;
};
struct Text {
  std::string text;
};
using OutputValue = std::variant<Plain, Generalised, GeneralisedEncrypted, HashedEncrypted, Hashed, Text>;

// One named value of an output row. The name is owned by the export's column plan.
struct OutputCell {
  std::string_view name;
  OutputValue value;
};
using OutputRow = std::vector<OutputCell>;

// One configured column as the export reads it: where its source cell is, and how it is treated.
struct PlannedColumn {
  const records::ColumnConfig* column = nullptr;
  std::optional<std::size_t> position;  // none: the source lacks the column
  bool generalising = false;            // date, postcode or generic pattern
};

// The output columns of one export, in output order: plain, pseudonymised, anonymised, injected,
// derived period columns. A column that is both pseudonymised and anonymised is written once, as
// pseudonymised, so the header and the cells always agree.
struct ColumnPlan {
  std::vector<PlannedColumn> plain, pseudonymised, anonymised;
  std::vector<std::string> header;  // every written field name
  // Names of the injected and derived period cells as the header writes them (made unique
  // against the columns before them), used as their keys in every row.
  std::vector<std::string> injected_names, injected_values;
  std::vector<std::string> period_names;
  std::vector<std::string> missing;  // configured columns the source lacks, in configuration order
};

// `columns` must outlive the plan. `filter_active` says whether the derived period columns exist.
ColumnPlan plan_columns(std::span<const records::ColumnConfig> columns, const filter::ColumnIndex& header_index,
                        const std::optional<records::RowFilter>& filter, bool filter_active,
                        const std::optional<std::vector<records::InjectedColumn>>& injected);

// The cells of the configured columns of one row, into `out` (cleared first). Fails with the first
// pseudonymisation or encryption failure.
std::expected<void, std::string> build_output_row_values(const ColumnPlan& plan, std::span<const std::string> fields,
                                                         const protect::Pseudonymiser& pseudonymiser,
                                                         const crypto::CellCipher* cipher,
                                                         const std::optional<std::string>& date_locale, OutputRow& out);

}  // namespace kv::exporter
