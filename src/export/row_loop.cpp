/*
 * Streams an export's rows through a block pipeline: the source reads a block, `convert_block`
 * filters and protects its rows and formats them into memory, and `write_block` sends the
 * formatted lines to the output. `stream_export_rows` first builds the header index, column plan
 * and filter context that these stages share, and writes the headers. Conversion reports nothing
 * itself but stores each problem with its row, so `write_block` can raise counts, events and
 * errors in row order.
 */
#include "export/row_loop.h"

#include <memory>

#include "export/block_pipeline.h"
#include "export/export_report.h"
#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "filter/row_filter.h"
#include "telemetry/log.h"

namespace kv::exporter {
namespace {

std::string join(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

// A pipeline slot's source block, made by the source on first use. The pool's `decode` fills
// the block the producer read (the slot is then in the pool's hands alone).
struct ReadBlock {
  std::unique_ptr<SourceBlock> block;
};

// Formatted lines of a block, in memory: each write is one output row.
class LineSink final : public files::ByteSink {
 public:
  std::string bytes;
  // Entry n is the offset where line n ends, and the line starts where the one before it ended:
  // lines of 5 and 3 bytes give 5 and 8.
  std::vector<std::size_t> ends;
  std::expected<void, std::string> write(std::string_view b) override {
    bytes.append(b);
    ends.push_back(bytes.size());
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }
  void clear() {
    bytes.clear();
    ends.clear();
  }
};

// What the rows of a block became, in row order.
struct ConvertedBlock {
  struct Row {
    bool matched = false;      // passed the filter and got its output values
    std::uint32_t lines = 0;   // output rows formatted
    std::optional<std::string> write_error;  // the formatting of the next output row failed
  };
  std::vector<Row> rows;
  // The slot's writer is made over this sink once and then kept, so a new block clears the sink
  // and does not replace it.
  LineSink lines;
  std::optional<std::pair<std::size_t, std::string>> failure;  // protection failure at a row
  // The thread's working state, kept with the slot.
  std::unique_ptr<RowWriter> writer;
  OutputRow cells;
  std::vector<filter::ExtraValues> sets;
};

// Conversion gets this as const and reads the shared parts; only the writing stage changes
// `counts`.
struct LoopState {
  ExportRowContext& ctx;
  const filter::ColumnIndex& index;
  const ColumnPlan& plan;
  const filter::FilterContext& fctx;
  bool filter_active;
  RowLoopCounts counts;
};

void convert_block(const LoopState& s, const SourceRows& b, ConvertedBlock& out) {
  out.rows.assign(b.count, {});
  out.lines.clear();
  out.failure.reset();
  if (!out.writer) out.writer = s.ctx.writer.writer_over(out.lines);
  // A new slot has no sets; this empty one stays in use for as long as no filter is active.
  if (out.sets.empty()) out.sets.resize(1);
  for (std::size_t i = 0; i < b.count; ++i) {
    const auto& fields = b.rows[i];
    const filter::TextRow row(s.index, fields);
    // A row the filter turns away keeps `matched` false, and `write_block` passes over it without
    // counting it.
    if (s.filter_active && !filter::row_matches_filter(*s.ctx.filter, s.fctx, row)) continue;
    if (auto r = build_output_row_values(s.plan, fields, s.ctx.pseudonymiser, s.ctx.cipher, s.ctx.date_locale,
                                         out.cells);
        !r) {
      // Rows before this one stay converted, so they are still written before the failure ends the
      // export.
      out.failure.emplace(i, r.error());
      return;
    }
    add_injected_cells(s.plan, out.cells);
    // Without an active filter every row is written once, with no derived cells.
    if (s.filter_active) out.sets = filter::expand_row_with_period_columns(*s.ctx.filter, s.fctx, row);
    auto& o = out.rows[i];
    o.matched = true;
    const std::size_t base = out.cells.size();
    for (auto& set : out.sets) {
      add_period_cells(s.plan, set, out.cells);
      auto w = out.writer->write_row(out.cells);
      // Removes this set's period cells, even after a failure, so that the next set or row does
      // not inherit them.
      out.cells.resize(base);
      if (!w) {
        o.write_error = std::move(w.error());
        // Lines already formatted for this row stay in `lines` and are still written; the
        // remaining sets are given up.
        break;
      }
      ++o.lines;
    }
  }
}

void skipped_record(LoopState& s, const std::string& error) {
  // The record is not counted yet, hence the 1: after 10 processed and 2 dropped rows it is number
  // 13.
  const std::uint64_t at = s.counts.rows_processed + s.counts.rows_dropped + 1;
  telemetry::debug_log([&] { return "⚠️ Error reading row: " + error; });
  exporter::export_row_error_event("read", at, s.counts.rows_dropped, error);
  ++s.counts.rows_dropped;
}

void dropped_write(LoopState& s, const std::string& error) {
  telemetry::debug_log([&] { return "⚠️ Error writing row: " + error; });
  // The row was already added to `rows_processed`, so its number needs no 1 here, and it ends up
  // in both counts.
  exporter::export_row_error_event("write", s.counts.rows_processed, s.counts.rows_dropped, error);
  ++s.counts.rows_dropped;
}

void report_progress(LoopState& s) {
  auto& counts = s.counts;
  records::ExportProgress p;
  p.current_row = counts.rows_processed;
  p.total_rows = s.ctx.total_rows;
  p.status = "Processing row " + std::to_string(counts.rows_processed) + " of " + std::to_string(s.ctx.total_rows);
  // A total of 0 gives 0 percent and avoids a division by zero.
  p.percentage = s.ctx.total_rows == 0
                     ? 0.0
                     : static_cast<double>(counts.rows_processed) / static_cast<double>(s.ctx.total_rows) * 100.0;
  s.ctx.progress(p);
}

// Writes a converted block in row order, with the counts, events and failures of a row-by-row loop.
std::expected<void, std::string> write_block(LoopState& s, const SourceRows& b, const ConvertedBlock& c) {
  // `skip` walks the unreadable records and `line` the formatted lines. Both only move forward, so
  // the skipped records must be in order of position.
  std::size_t skip = 0, line = 0;
  for (std::size_t i = 0; i < b.count; ++i) {
    // The position stored with a skipped record is that of the row that follows it, so the record
    // is reported before that row.
    for (; skip < b.skipped.size() && b.skipped[skip].first == i; ++skip) skipped_record(s, b.skipped[skip].second);
    if (c.failure && c.failure->first == i) return std::unexpected(c.failure->second);
    const auto& o = c.rows[i];
    if (!o.matched) continue;
    ++s.counts.rows_processed;
    bool all_written = true;
    for (std::uint32_t k = 0; k < o.lines; ++k, ++line) {
      const std::size_t from = line ? c.lines.ends[line - 1] : 0;
      auto w = s.ctx.writer.write_formatted(std::string_view(c.lines.bytes).substr(from, c.lines.ends[line] - from));
      if (!w) {
        dropped_write(s, w.error());
        all_written = false;
        // Jumps over the failed line and the rest of its row, or the next row would start at the
        // wrong line. With 3 lines and a failure at k = 1, `line` has moved by 1 and now moves by
        // 2 more.
        line += o.lines - k;
        break;
      }
      ++s.counts.rows_written;
    }
    // Reported only when the formatted lines all went out, so a row is dropped at most once.
    if (all_written && o.write_error) {
      dropped_write(s, *o.write_error);
      all_written = false;
    }
    if (all_written && s.counts.rows_processed % kProgressEveryRows == 0 && s.ctx.progress) report_progress(s);
  }
  // Records skipped after the block's last row have no row to precede, so the loop above does not
  // reach them.
  for (; skip < b.skipped.size(); ++skip) skipped_record(s, b.skipped[skip].second);
  // Handled last, so the rows read before the failure are already written. Unlike a skipped
  // record, it ends the export.
  if (b.failure) {
    const std::uint64_t at = s.counts.rows_processed + s.counts.rows_dropped + 1;
    telemetry::debug_log([&] { return "⚠️ Error reading row: " + *b.failure; });
    exporter::export_row_error_event("read", at, s.counts.rows_dropped, *b.failure);
    return std::unexpected("Error reading row " + std::to_string(at) + ": " + *b.failure);
  }
  return {};
}

}  // namespace

std::expected<RowLoopCounts, std::string> stream_export_rows(ExportRowContext& ctx) {
  const bool filter_active = filter::filter_is_active(ctx.filter);
  const auto headers = ctx.source.header_texts();
  const filter::ColumnIndex index = filter::source_header_names(headers);
  const ColumnPlan plan = plan_columns(ctx.columns, index, ctx.filter, filter_active, ctx.injected_columns, ctx.kind);

  if (ctx.include_headers)
    if (auto r = ctx.writer.write_headers(plan.header); !r) return std::unexpected(r.error());

  if (!plan.missing.empty()) {
    telemetry::log_event(telemetry::Level::Warn, "export_columns_unresolved",
                         {{"missing", std::to_string(plan.missing.size())},
                          {"source_columns", std::to_string(headers.size())}});
    telemetry::log_warning_message(std::to_string(plan.missing.size()) +
                                   " configured column(s) are not in the source and will export empty: " +
                                   join(plan.missing) + ". Source has: " + join(headers));
  }

  filter::FilterContext fctx = filter::build_filter_context(ctx.columns, ctx.date_locale);
  if (filter_active) filter::resolve_period_bounds(fctx, *ctx.filter);

  LoopState state{ctx, index, plan, fctx, filter_active};
  // A `block_rows` of 0 means the default size.
  const std::size_t block_rows = ctx.block_rows ? ctx.block_rows : kExportBlockRows;
  BlockStages<ReadBlock, ConvertedBlock> stages;
  stages.produce = [&](ReadBlock& b) {
    if (!b.block) b.block = ctx.source.new_block();
    return ctx.source.read(*b.block, block_rows);
  };
  stages.convert = [&](const ReadBlock& b, ConvertedBlock& c) -> std::expected<void, std::string> {
    // Must run before `convert_block`, which reads the rows that decoding fills in. `b` is const,
    // but the block it points to is not.
    ctx.source.decode(*b.block);
    convert_block(state, b.block->rows, c);
    return {};
  };
  stages.consume = [&](ReadBlock& b, ConvertedBlock& c) { return write_block(state, b.block->rows, c); };
  BlockPipelineOptions options;
  options.threads = ctx.threads;
  if (auto r = run_block_pipeline(stages, options); !r) return std::unexpected(r.error());
  // Reached only when the whole pipeline succeeded; after an error the writer is left unfinished.
  if (auto r = ctx.writer.finish(); !r) return std::unexpected(r.error());
  return state.counts;
}

}  // namespace kv::exporter
