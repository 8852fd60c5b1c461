/*
 * Turns source rows into output rows by the same steps on two routes: column values, injected
 * cells, then the cells of each period set. `write_source_row` builds and writes one row in the
 * caller's scratch space, while `write_row_block` builds a whole block in parallel and then writes
 * it from the calling thread.
 */
#include "export/row_block.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kv::exporter {

std::expected<std::size_t, std::string> write_source_row(std::span<const std::string> fields, const RowBlockContext& ctx,
                                                         OutputRow& scratch, RowWriter& writer) {
  if (auto b = build_output_row_values(ctx.plan, fields, ctx.pseudonymiser, ctx.cipher, ctx.date_locale, scratch); !b)
    return std::unexpected(std::move(b.error()));
  add_injected_cells(ctx.plan, scratch);
  if (!ctx.expand) {
    if (auto w = writer.write_row(scratch); !w) return std::unexpected(w.error());
    return 1;
  }
  std::vector<filter::ExtraValues> sets = ctx.expand(fields);
  // An empty list would drop the row, so one empty set stands in and the row is written once.
  if (sets.empty()) sets.emplace_back();
  const std::size_t base = scratch.size();
  for (auto& set : sets) {
    add_period_cells(ctx.plan, set, scratch);
    auto w = writer.write_row(scratch);
    // Cuts off this set's period cells, so the next set starts from the shared ones; done before
    // the error check, so scratch is also restored after a failed write.
    scratch.resize(base);
    if (!w) return std::unexpected(w.error());
  }
  return sets.size();
}

std::expected<void, std::string> write_row_block(RowBlock& block, const RowBlockContext& ctx, RowWriter& writer) {
  if (block.rows.empty()) return {};
  // One list of output rows per source row, built in parallel; failures kept by row.
  std::vector<std::vector<OutputRow>> built(block.rows.size());
  // Each task touches only the entries of its own rows in `built` and `failed`, so no lock is
  // needed.
  std::vector<std::optional<std::string>> failed(block.rows.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, block.rows.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto& fields = block.rows[i];
      OutputRow cells;
      if (auto b = build_output_row_values(ctx.plan, fields, ctx.pseudonymiser, ctx.cipher, ctx.date_locale, cells); !b) {
        failed[i] = std::move(b.error());
        continue;
      }
      add_injected_cells(ctx.plan, cells);
      std::vector<filter::ExtraValues> sets = ctx.expand ? ctx.expand(fields) : std::vector<filter::ExtraValues>(1);
      if (sets.empty()) sets.emplace_back();
      for (auto& set : sets) {
        OutputRow row = cells;
        add_period_cells(ctx.plan, set, row);
        built[i].push_back(std::move(row));
      }
    }
  });
  for (auto& f : failed)
    if (f) return std::unexpected(std::move(*f));
  for (const auto& rows : built)
    for (const auto& row : rows) {
      if (auto w = writer.write_row(row); !w) return std::unexpected(w.error());
      // Counted row by row: after a failed write the block keeps its rows, and `written` includes
      // those already out.
      ++block.written;
    }
  block.rows.clear();
  return {};
}

}  // namespace kv::exporter
