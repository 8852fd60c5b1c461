// The database export's row blocks in the one cell model: a block of source rows is turned into
// output rows on the data-parallel pool (the column plan, pseudonymiser and cipher are shared
// read-only) and then written in row order through the same row writers as the file exports, so
// both write the same bytes for the same rows. A block belongs to one export task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/row_values.h"
#include "export/row_writers.h"
#include "filter/period_columns.h"

namespace kv::exporter {

// Source rows at which the database exports convert and write a block.
inline constexpr std::size_t kRowBlockSize = 20'000;

struct RowBlock {
  std::vector<std::vector<std::string>> rows;  // source cells in header order
  std::uint64_t written = 0;                   // output rows written by `write_row_block` so far
};

struct RowBlockContext {
  const ColumnPlan& plan;
  const protect::Pseudonymiser& pseudonymiser;
  const crypto::CellCipher* cipher = nullptr;
  const std::optional<std::string>& date_locale;
  // The derived period sets of one source row (one output row each); unset: each row once.
  std::function<std::vector<filter::ExtraValues>(std::span<const std::string>)> expand;
};

// Builds the output rows of one source row (one per derived period set) in `scratch` and writes
// them: the number written, or the first build or write failure (rows written before it stay
// written).
std::expected<std::size_t, std::string> write_source_row(std::span<const std::string> fields, const RowBlockContext& ctx,
                                                         OutputRow& scratch, RowWriter& writer);

// Builds the block's output rows, then writes them in row order. A row whose cells cannot be built
// (pseudonymisation or sealing failed): that failure, the first in row order, with nothing written
// and the block unchanged. A write failure is returned as the writer's text. Success empties the
// block and adds its output rows to `written`.
std::expected<void, std::string> write_row_block(RowBlock& block, const RowBlockContext& ctx, RowWriter& writer);

}  // namespace kv::exporter
