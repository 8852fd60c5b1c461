#include "export/export_engine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "env/staged_output.h"
#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/source_kinds.h"
#include "export/source_pipeline.h"
#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "filter/row_filter.h"
#include "parallel/ordered_pipeline.h"
#include "preview/preview_bounds.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using Clock = std::chrono::steady_clock;
using namespace steps;

// Formatted lines of a block, in memory: each write is one output row. The rows are formatted
// straight into it (`add`).
class LineSink final : public ByteSink {
 public:
  std::vector<std::size_t> ends;
  std::expected<void, std::string> write(std::string_view b) override {
    buf_.append(b);
    ends.push_back(buf_.size());
    return {};
  }
  // The row's line, as `writer` writes it.
  std::expected<void, std::string> add(RowWriter& writer, const OutputRow& cells) {
    auto r = writer.format_row(cells, buf_);
    if (r) ends.push_back(buf_.size());
    return r;
  }
  std::string_view bytes() const { return buf_.view(); }
  std::size_t capacity() const { return buf_.capacity(); }
  void clear() {
    buf_.clear();
    ends.clear();
  }
  // Lets the line buffer go.
  void release() { buf_ = LineBuffer(); }

 private:
  LineBuffer buf_;
};

// What the rows of a block became, in row order.
struct ConvertedBlock {
  struct Row {
    bool matched = false;                    // passed the filter and got its output values
    std::uint32_t lines = 0;                 // output rows formatted
    std::optional<std::string> write_error;  // the formatting of the next output row failed
  };
  std::vector<Row> rows;
  LineSink lines;
  std::optional<std::pair<std::size_t, std::string>> failure;  // protection failure at a row
  // How the lines reached the output, decided in block order (`place_block`): at their place,
  // written there by the pool (`write_placed_block`), or through the output's buffer at once.
  std::optional<ByteSink::Placed> placed;
  // Rows written one by one: the lines whose write failed (their index in `lines`, the failure),
  // in order; the other lines of a failed line's row were not written.
  std::vector<std::pair<std::size_t, std::string>> failed_lines;
  // Blocks written whole: the failure of the block's write.
  std::optional<std::string> write_failure;
  // The thread's working state, kept with the slot.
  std::unique_ptr<RowWriter> writer;
  OutputRow cells;
  std::vector<filter::ExtraValues> sets;
  LeftOutFields left_out;  // of the block's exported rows
};

// A block whose lines passed this lets its buffers go once its last rows are written, rather
// than keeping them for the slot's next block: only a row far past the source's text budget (which
// the block whose turn has come always takes) makes them so large, and only that block keeps such
// a row's cost, from part to part.
constexpr std::size_t kKeptLineBytes = std::size_t{64} << 20;

// Blocks whose lines hold at least this many bytes are written at their place in the output by
// the pool, so that no thread copies every byte; shorter ones go through the output's buffer in
// order, as fewer and larger writes.
constexpr std::size_t kPlacedBlockBytes = std::size_t{64} << 10;

// The header's width, and the positions past it that the export writes, in order: the other
// fields past it are left out.
struct PastHeader {
  std::size_t width = 0;
  // The first position a source's editor cannot list (preview/preview_bounds.h): a header wider
  // than that names columns nobody could choose, so their fields count as left out too.
  std::size_t unlisted = preview::kPreviewColumnWindow;
  std::vector<std::size_t> written;
  // The source's first records whose columns its editor lists (`PastHeaderWording::listed_records`).
  std::uint64_t listed_records = 0;
};

struct LoopState {
  ExportRowContext& ctx;
  const filter::ColumnIndex& index;
  const ColumnPlan& plan;
  const filter::FilterContext& fctx;
  bool filter_active;
  RowLoopCounts counts;
  // Whole blocks with progress by source rows: the counts at the last progress point, which a
  // failure reports however the blocks were cut.
  RowLoopCounts at_progress;
  // Announcements held back while a late total is counted, in order.
  std::vector<std::function<void()>> held;
  bool released = false;           // the late total has settled and what was held has gone out
  bool count_failed = false;       // the late total's count failed: nothing more is announced
  bool placing_ended = false;      // (`place_block` only) a block ended the export: nothing more is written
  bool output_failed = false;      // a block written whole could not be written: that ended the export
  std::optional<PastHeader> past;  // a source whose rows may reach past its header
  std::uint64_t listed_read = 0;   // of `past->listed_records`, those read so far
  // Held while an announcement is held back, or made: the late total's answer lets out what was
  // held on the count's thread, beside the row loop.
  std::mutex announcing;
};

// The non-empty fields of a row that lie past the header, or past the columns an editor lists, in
// columns the export does not write.
void count_left_out(const PastHeader& past, std::span<const std::string_view> fields, LeftOutFields& out) {
  LeftOutFields row;
  for (std::size_t j = std::min(past.width, past.unlisted); j < fields.size(); ++j) {
    if (fields[j].empty() || std::binary_search(past.written.begin(), past.written.end(), j)) continue;
    if (!row.fields) row.first = j;
    row.last = j;
    ++row.fields;
    if (j < past.unlisted) {
      if (j >= out.columns.size()) out.columns.resize(j + 1);
      out.columns[j] = true;
    }
  }
  if (!row.fields) return;
  row.records = 1;
  out.add(row);
}

// The widest of the block's records among the source's first records whose columns its editor
// lists, as far as the editor lists columns; called on every block, in source order.
void note_listed_width(LoopState& s, const SourceRows& rows) {
  if (!s.past) return;
  auto& width = s.counts.left_out.listed_width;
  for (std::size_t i = 0; i < rows.count && s.listed_read < s.past->listed_records; ++i, ++s.listed_read)
    width = std::max(width, std::min(rows.starts[i + 1] - rows.starts[i], s.past->unlisted));
}

// A source row as the filter reads it: its cells by the header's column positions.
class ViewRow final : public filter::FilterRow {
 public:
  ViewRow(const filter::ColumnIndex& index, std::span<const std::string_view> cells) : index_(index), cells_(cells) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string&) const override {
    const auto at = filter::column_index_by_name(index_, column);
    if (!at || *at >= cells_.size()) return std::nullopt;
    return cells_[*at];
  }

 private:
  const filter::ColumnIndex& index_;
  std::span<const std::string_view> cells_;
};

enum class Hold { No, Yes, CountFailed };

// Whether the row loop's announcements must be held back: while a late total has not settled
// (`wait`: waits for it). Once it has, the total is announced and what was held goes out.
// `s.announcing` is held.
Hold hold_locked(LoopState& s, bool wait) {
  LateTotal* late = s.ctx.late_total;
  if (!late || s.released) return Hold::No;
  if (s.count_failed) return Hold::CountFailed;
  if (!wait && !late->settled()) return Hold::Yes;
  auto total = late->settle();
  if (!total) {
    s.count_failed = true;
    s.held.clear();
    return Hold::CountFailed;
  }
  s.ctx.total_rows = *total;
  s.released = true;
  for (auto& f : s.held) f();
  s.held.clear();
  return Hold::No;
}

Hold hold(LoopState& s, bool wait) {
  std::lock_guard lock(s.announcing);
  return hold_locked(s, wait);
}

// Runs one announcement now, or holds it back while a late total is counted. False when that
// count failed: the export ends with the count's failure instead.
template <class F>
bool announce(LoopState& s, F&& f) {
  std::lock_guard lock(s.announcing);
  switch (hold_locked(s, false)) {
    case Hold::No:
      f();
      return true;
    case Hold::Yes:
      s.held.emplace_back(std::forward<F>(f));
      return true;
    case Hold::CountFailed:
      return false;
  }
  return false;
}

void headers_written(const RowRules& rules, std::size_t names) {
  if (!rules.headers_written_debug.empty())
    telemetry::debug_log([&] { return std::string(rules.headers_written_debug) + std::to_string(names); });
}

void convert_block(const LoopState& s, const SourceRows& b, ConvertedBlock& out) {
  out.rows.assign(b.count, {});
  out.left_out = {};
  out.lines.clear();
  out.failure.reset();
  if (!out.writer) out.writer = s.ctx.writer.writer_over(out.lines);
  if (out.sets.empty()) out.sets.resize(1);
  const bool match = s.filter_active && s.ctx.rules.filter_rows;
  for (std::size_t i = 0; i < b.count; ++i) {
    const auto fields = b.row(i);
    const ViewRow row(s.index, fields);
    if (match && !filter::row_matches_filter(*s.ctx.filter, s.fctx, row)) continue;
    if (s.past) count_left_out(*s.past, fields, out.left_out);
    if (auto r =
            build_output_row_values(s.plan, fields, s.ctx.pseudonymiser, s.ctx.cipher, s.ctx.date_locale, out.cells);
        !r) {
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
      auto w = out.lines.add(*out.writer, out.cells);
      out.cells.resize(base);
      if (!w) {
        o.write_error = std::move(w.error());
        break;
      }
      ++o.lines;
    }
  }
}

// A record that could not be read, logged and reported; the input row it was.
std::uint64_t read_error(const LoopState& s, const std::string& error) {
  const std::uint64_t at = s.counts.rows_processed + s.counts.rows_dropped + 1;
  telemetry::debug_log([&] { return "⚠️ Error reading row: " + error; });
  exporter::export_row_error_event("read", at, s.counts.rows_dropped, error);
  return at;
}

void skipped_record(LoopState& s, const std::string& error) {
  read_error(s, error);
  ++s.counts.rows_dropped;
}

// A row whose line could not be made (`to_output` false) or written to the output.
void dropped_write(LoopState& s, const std::string& error, bool to_output) {
  telemetry::debug_log([&] { return "⚠️ Error writing row: " + error; });
  exporter::export_row_error_event("write", s.counts.rows_processed, s.counts.rows_dropped, error);
  if (to_output && s.counts.write_failure.empty()) s.counts.write_failure = error;
  ++s.counts.rows_dropped;
}

void report_progress(const LoopState& s, const RowLoopCounts& c) {
  if (!s.ctx.progress) return;
  const ProgressRule& rule = s.ctx.rules.progress;
  const database::ExportCounts counts{
      .processed = c.rows_processed, .written = c.rows_written, .total = s.ctx.total_rows};
  s.ctx.progress(rule.event ? rule.event(counts)
                            : database::row_progress(counts.processed, counts.processed, counts.total, true));
}

// The read failure that ends the source after the block's rows.
std::expected<void, std::string> source_failed(const LoopState& s, const std::string& error) {
  return std::unexpected("Error reading row " + std::to_string(read_error(s, error)) + ": " + error);
}

// In block order: the block's lines go to the output, as the rows ask. Lines of a block of at
// least kPlacedBlockBytes are given their place, and the pool writes them there; those of other
// blocks are written through the output's buffer here, row by row as one write per line would
// (a failed line drops the rest of its row) or at once. What failed is kept for the count, which
// follows in block order. After a block that ends the export nothing more is written.
void place_block(LoopState& s, const SourceRows& b, ConvertedBlock& c) {
  c.placed.reset();
  c.failed_lines.clear();
  c.write_failure.reset();
  if (s.placing_ended) return;
  const bool whole = s.ctx.rules.commit == RowRules::Commit::ByBlock;
  if (whole && (c.failure ||
                std::any_of(c.rows.begin(), c.rows.end(), [](const auto& o) { return o.write_error.has_value(); }))) {
    s.placing_ended = true;
    return;  // nothing of a block whose rows failed is written
  }
  s.placing_ended = c.failure || b.failure;
  std::optional<std::string> failed;  // the write of the next line has failed
  if (s.ctx.out && c.lines.bytes().size() >= kPlacedBlockBytes) {
    auto at = s.ctx.out->place(c.lines.bytes().size());
    if (at && *at) {
      c.placed = **at;
      return;
    }
    // What the output held back could not be written: as a write of the block's first line would.
    if (!at) failed = std::move(at.error());
  }
  if (whole) {
    if (failed)
      c.write_failure = std::move(failed);
    else if (auto w = s.ctx.out->write(c.lines.bytes()); !w)
      c.write_failure = std::move(w.error());
    if (c.write_failure) s.placing_ended = true;
    return;
  }
  if (failed) failed = row_write_failure(*failed);
  const auto& ends_at = c.lines.ends;
  std::size_t line = 0, written_to = 0;  // the lines before `written_to` are written
  for (const auto& o : c.rows)
    for (std::uint32_t k = 0; k < o.lines; ++k, ++line) {
      if (line == written_to && !failed) {
        auto w = s.ctx.writer.write_formatted_each(c.lines.bytes(), ends_at, line, ends_at.size());
        written_to = line + w.written;
        failed = std::move(w.error);
      }
      if (line < written_to) continue;
      c.failed_lines.emplace_back(line, std::move(*failed));
      failed.reset();
      line += o.lines - k;
      written_to = line;
      break;
    }
}

// On the pool: a placed block's lines, written at their place.
void write_placed_block(const LoopState& s, ConvertedBlock& c) {
  if (!c.placed) return;
  if (auto w = s.ctx.out->write_placed(*c.placed, c.lines.bytes()); !w) {
    if (s.ctx.rules.commit == RowRules::Commit::ByBlock)
      c.write_failure = std::move(w.error());
    else
      c.failed_lines.emplace_back(0, row_write_failure(w.error()));  // as a failed write of its first line
  }
}

// Counts a block whose rows were written one by one, in row order: the counts, events and
// failures of a row-by-row loop. A row whose line failed is dropped.
std::expected<void, std::string> count_rows(LoopState& s, const SourceRows& b, const ConvertedBlock& c) {
  const bool every_row = s.ctx.rules.progress.every == ProgressRule::Every::ProcessedRows;
  std::size_t skip = 0, line = 0, next_failed = 0;
  for (std::size_t i = 0; i < b.count; ++i) {
    for (; skip < b.skipped.size() && b.skipped[skip].first == i; ++skip) skipped_record(s, b.skipped[skip].second);
    if (c.failure && c.failure->first == i) return std::unexpected(c.failure->second);
    ++s.counts.rows_read;
    const auto& o = c.rows[i];
    if (!o.matched) continue;
    ++s.counts.rows_processed;
    bool all_written = true;
    for (std::uint32_t k = 0; k < o.lines; ++k, ++line) {
      if (next_failed < c.failed_lines.size() && c.failed_lines[next_failed].first == line) {
        dropped_write(s, c.failed_lines[next_failed++].second, true);
        all_written = false;
        line += o.lines - k;
        break;
      }
      ++s.counts.rows_written;
    }
    if (all_written && o.write_error) {
      dropped_write(s, *o.write_error, false);
      all_written = false;
    }
    if (every_row && all_written && s.counts.rows_processed % s.ctx.rules.progress.rows == 0)
      report_progress(s, s.counts);
  }
  for (; skip < b.skipped.size(); ++skip) skipped_record(s, b.skipped[skip].second);
  if (b.failure) return source_failed(s, *b.failure);
  return {};
}

// Counts a block written at once: nothing of it when any of its rows failed.
std::expected<void, std::string> count_whole(LoopState& s, const SourceRows& b, const ConvertedBlock& c) {
  RowLoopCounts after = s.counts;
  for (std::size_t i = 0; i < b.count; ++i) {
    if (c.failure && c.failure->first == i) return std::unexpected(c.failure->second);
    const auto& o = c.rows[i];
    if (o.write_error) return std::unexpected(*o.write_error);
    ++after.rows_read;
    after.rows_processed += o.matched;
    after.rows_written += o.lines;
  }
  if (c.write_failure) {
    s.output_failed = true;
    return std::unexpected(std::string(s.ctx.rules.block_write_failed) + *c.write_failure);
  }
  s.counts = after;
  const ProgressRule& rule = s.ctx.rules.progress;
  if (rule.every == ProgressRule::Every::SourceRows && b.count > 0 && s.counts.rows_read % rule.rows == 0) {
    if (!announce(s, [&s, c = s.counts] { report_progress(s, c); })) return std::unexpected(std::string());
    s.at_progress = s.counts;
  }
  if ((!b.skipped.empty() || b.failure) && hold(s, true) == Hold::CountFailed) return std::unexpected(std::string());
  for (const auto& [at, error] : b.skipped) skipped_record(s, error);
  if (b.failure) return source_failed(s, *b.failure);
  return {};
}

// The key set-up of an export, in the kind's order; the columns with their output names planned.
struct Protection {
  std::vector<records::ColumnConfig> columns;
  std::vector<records::RenamedColumn> renamed;
  std::optional<protect::ExportEncryption> encryption;
  std::optional<protect::Pseudonymiser> pseudonymiser;
};

std::expected<Protection, ExportError> set_up_protection(const ExportRequest& req, ExportKind::Keys order,
                                                         const KeyServices& keys) {
  const ExportProtection& p = req.protection;
  Protection r;
  r.columns = p.columns;
  r.renamed = plan_names(r.columns);
  auto encryption = [&]() -> std::expected<void, ExportError> {
    if (!protect::needs_export_encryption(p.columns)) return {};
    auto e = setup_encryption(keys, p.id_token, p.password_hash, p.encrypted_data_key, p.client_id);
    if (!e) return std::unexpected(failure(e.error(), e.error()));
    r.encryption = std::move(*e);
    return {};
  };
  auto pseudonymiser = [&]() -> std::expected<void, ExportError> {
    auto ps = setup_pseudonymiser(keys, r.columns, p.id_token, p.client_id, p.anonymise_key);
    if (!ps) return std::unexpected(prefixed("Failed to obtain pseudonymisation key: ", ps.error()));
    r.pseudonymiser = std::move(*ps);
    return {};
  };
  const bool encryption_first = order == ExportKind::Keys::EncryptionFirst;
  if (auto f = encryption_first ? encryption() : pseudonymiser(); !f) return std::unexpected(std::move(f.error()));
  if (auto f = encryption_first ? pseudonymiser() : encryption(); !f) return std::unexpected(std::move(f.error()));
  return r;
}

// A failure with the rows written and processed.
ExportError with_counts(ExportError f, const RowLoopCounts& c) {
  f.rows_written = c.rows_written;
  f.rows_processed = c.rows_processed;
  return f;
}

// The result of an export whose rows have ended, and the output committed or abandoned.
std::expected<records::ExportResult, ExportError> finish_export(const ExportKind& kind, const ExportRequest& req,
                                                                env::StagedOutput& output,
                                                                const std::expected<RowLoopCounts, RowLoopError>& loop,
                                                                std::uint64_t total, Protection& protection,
                                                                const ProgressSink& progress,
                                                                Clock::time_point started) {
  const std::string& out = req.output.path;
  // An export the output could not take is thrown away: its message says that nothing of it is
  // kept under the output's name.
  const auto nothing_written = [&] { return ". Nothing was written to " + out + "."; };
  if (!loop) {
    output.abandon();
    const RowLoopError& f = loop.error();
    auto r = prefixed(std::string(f.at_headers ? kind.header_failure_prefix : kind.failure_prefix), f.text);
    if (f.output) r.message += nothing_written();
    return std::unexpected(kind.failures_carry_counts ? with_counts(std::move(r), f.counts) : std::move(r));
  }
  const RowLoopCounts& c = *loop;
  auto announce = [&] {
    emit(progress, c.rows_written, kind.end_total_is_written ? c.rows_written : total, std::string(kind.end_status),
         100.0);
    telemetry::debug_log([&] {
      return std::string(kind.end_debug) + std::to_string(c.rows_written) + std::string(kind.end_debug_rows);
    });
    export_write_completed_event(kind.source_type, output.size(), c.rows_written, c.rows_dropped, started);
  };
  if (kind.announce_before_commit) announce();
  if (c.rows_dropped > 0) {
    output.abandon();
    // Rows lost because the output could not be written (a full disk): the export failed, for the
    // output's reason, and nothing of it is kept under the output's name, so no row counts as
    // written.
    if (!c.write_failure.empty()) {
      auto f = failure(std::string(kind.failure_prefix) + c.write_failure + nothing_written(), c.write_failure);
      f.rows_processed = c.rows_processed;
      return std::unexpected(std::move(f));
    }
    return std::unexpected(
        with_counts(failure("Export INCOMPLETE: " + std::to_string(c.rows_dropped) + " row(s) dropped due to " +
                                std::string(kind.incomplete_cause) + "; " + std::to_string(c.rows_written) +
                                " written. The output is missing data and must not be uploaded.",
                            std::to_string(c.rows_dropped) + " rows dropped during export"),
                    c));
  }
  if (kind.commit_debug) telemetry::debug_log([&] { return kind.commit_debug(c.rows_written); });
  if (auto committed = output.commit(); !committed) {
    auto r = prefixed(std::string(kind.commit_failed), committed.error());
    r.message += nothing_written();
    return std::unexpected(kind.failures_carry_counts ? with_counts(std::move(r), c) : std::move(r));
  }
  if (!kind.announce_before_commit) announce();
  records::ExportResult r;
  r.success = true;
  r.message = "Successfully exported " + std::to_string(c.rows_written) + " rows" + std::string(kind.success_suffix);
  r.total_rows_processed = c.rows_written;
  r.input_rows_processed = c.rows_processed;
  r.output_file_path = out;
  if (!c.left_out_warning.empty()) r.warning = c.left_out_warning;
  r.renamed_columns = std::move(protection.renamed);
  if (protection.encryption) r.encryption_key_info = protect::encryption_key_info(*protection.encryption);
  r.identifier_report = protect::identifier_report(*protection.pseudonymiser);
  return r;
}

}  // namespace

KeyServices key_services(protect::ConfigLoader load_config, const protect::IdentifierPlaceholderStore& placeholders) {
  KeyServices k;
  k.setup_encryption = [load_config](const protect::ExportKeyRequest& r) {
    return protect::setup_export_encryption(r, load_config);
  };
  k.prepare_pseudonymiser = [load_config, &placeholders](const protect::PseudonymiserRequest& r) {
    return protect::prepare_pseudonymiser(r, load_config, placeholders);
  };
  return k;
}

namespace {

// Every column name a filter reads, its conditions' and its period's.
void filter_column_names(const records::FilterGroup& g, std::vector<std::string_view>& out) {
  for (const auto& c : g.conditions) out.push_back(c.column);
  for (const auto& sub : g.groups) filter_column_names(sub, out);
}

// The header index of the source, with the names the export reads (configured columns, the
// filter's) that the header does not hold but stand for fields past it.
filter::ColumnIndex source_index(const RowSource& source, std::span<const records::ColumnConfig> columns,
                                 const std::optional<records::RowFilter>& filter) {
  filter::ColumnIndex index = filter::source_header_names(source.header_texts());
  std::vector<std::string_view> names;
  for (const auto& c : columns) names.push_back(c.name);
  if (filter) {
    if (filter->root) filter_column_names(*filter->root, names);
    if (const auto& p = filter->period)
      for (const auto* n : {&p->date_column, &p->start_column, &p->end_column})
        if (*n) names.push_back(**n);
  }
  for (std::string_view name : names)
    if (!filter::column_index_by_name(index, name))
      if (auto at = source.position_past_header(name)) index.emplace(std::string(name), *at);
  return index;
}

// Why the export cannot start: the written columns the source lacks and, where the export filters
// the rows itself (not a database's WHERE part, which the server checks), the columns the filter
// reads that it lacks, worded with the source's columns; nothing when every one is found.
std::optional<std::string> unfound_columns(const ExportRowContext& ctx, const filter::ColumnIndex& index,
                                           const ColumnPlan& plan, bool filter_active) {
  std::vector<std::string> filtered;
  if (filter_active && ctx.filter && ctx.rules.filter_rows) {
    std::vector<std::string_view> names;
    if (ctx.filter->enabled && ctx.filter->root) filter_column_names(*ctx.filter->root, names);
    if (const auto& p = ctx.filter->period; p && p->mode != records::PeriodMode::None) {
      std::vector<const std::optional<std::string>*> period{&p->date_column};
      if (p->mode != records::PeriodMode::Single) period = {&p->start_column, &p->end_column};
      for (const auto* n : period)
        if (*n) names.push_back(**n);
    }
    for (std::string_view n : names)
      if (!n.empty() && !filter::column_index_by_name(index, n) &&
          std::find(filtered.begin(), filtered.end(), n) == filtered.end())
        filtered.emplace_back(n);
  }
  if (plan.missing.empty() && filtered.empty()) return std::nullopt;
  // The source's columns as its preview lists them: the header's, then those past it it lists.
  std::vector<std::string> listed = filter::unique_header_names(ctx.source.header_texts()).names;
  for (std::size_t p = listed.size(); p < ctx.source.listed_columns(); ++p)
    if (auto name = ctx.source.name_past_header(p)) listed.push_back(std::move(*name));
  return unfound_columns_text(plan.missing, filtered, listed);
}

// Where the source's rows may reach past its header: the positions past it that the plan writes.
std::optional<PastHeader> past_header(const RowSource& source, const ColumnPlan& plan) {
  PastHeader past;
  past.width = source.header_texts().size();
  if (!source.name_past_header(past.width)) return std::nullopt;
  past.listed_records = source.past_header_wording().listed_records;
  for (const auto* group : {&plan.plain, &plan.pseudonymised, &plan.anonymised})
    for (const auto& p : *group)
      if (p.position && *p.position >= std::min(past.width, past.unlisted)) past.written.push_back(*p.position);
  std::sort(past.written.begin(), past.written.end());
  return past;
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What the result says of the fields left out, and what to do about them.
constexpr std::string_view kListedColumns = "16,384";
static_assert(preview::kPreviewColumnWindow == 16'384, "kListedColumns writes the window's width");

std::string left_out_warning(const RowSource& source, const LeftOutFields& f) {
  const auto headers = source.header_texts();
  const std::size_t width = headers.size();
  const auto name = [&](std::size_t at) { return at < width ? headers[at] : source.name_past_header(at).value_or(""); };
  const auto range = [&](std::size_t first, std::size_t last) {
    return first == last ? name(first) : name(first) + " to " + name(last);
  };
  // The columns left out from `from` to `to`, named by runs of consecutive ones ("Column3 and
  // Column5 to Column7"), so that no exported column lies inside a range named; how many there are.
  // Past the columns an editor lists, where they are not told apart, from the first to the last.
  const auto left_out_columns = [&](std::size_t from, std::size_t to) {
    std::vector<std::string> runs;
    std::size_t count = 0;
    const std::size_t tracked = std::min(to + 1, std::max(from, f.columns.size()));
    for (std::size_t j = from; j < tracked; ++j) {
      if (!f.columns[j]) continue;
      std::size_t end = j;
      while (end + 1 < tracked && f.columns[end + 1]) ++end;
      runs.push_back(range(j, end));
      count += end - j + 1;
      j = end;
    }
    if (to >= tracked && to >= preview::kPreviewColumnWindow) {
      const std::size_t start = std::max({from, tracked, preview::kPreviewColumnWindow});
      runs.push_back(range(start, to));
      count += to - start + 1;
    }
    std::string text;
    for (std::size_t i = 0; i < runs.size(); ++i)
      text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    return std::pair{text, count};
  };
  const bool unlisted = f.last >= preview::kPreviewColumnWindow;
  const PastHeaderWording words = source.past_header_wording();
  const std::string past =
      f.first >= width
          ? (width ? "past " + std::string(words.whose) + " first " + counted(width, "column", "columns") + ", " : "")
          : "past the first " + std::string(kListedColumns) + " columns, ";
  const auto all = left_out_columns(f.first, f.last);
  std::string text = counted(f.fields, "field", "fields") + " in " + counted(f.records, "record", "records") +
                     (f.fields == 1 ? " was" : " were") +
                     " not exported: " + (f.fields == 1 ? "it lies " : "they lie ") + past + "in " + all.first +
                     ", which " + (all.second == 1 ? "was" : "were") + " not among the exported columns. ";
  const std::string split_advice =
      "The source's editor lists a file's first " + std::string(kListedColumns) +
      " columns at most: split a wider file into files of fewer columns, then export each.";
  // The columns left out that the editor offered (below the widest of the records it lists), and
  // the first of the others.
  std::optional<std::pair<std::size_t, std::size_t>> offered;
  std::optional<std::size_t> other;
  if (words.listed_records) {
    for (std::size_t j = f.first; j < f.columns.size(); ++j) {
      if (!f.columns[j]) continue;
      if (j >= f.listed_width) {
        other = j;
        break;
      }
      offered = {offered ? offered->first : j, j};
    }
  }
  if (!offered) return text + (unlisted ? split_advice : std::string(words.advice));
  const auto listed = left_out_columns(offered->first, offered->second);
  text += "The source's editor lists " + listed.first + ": tick " + (listed.second == 1 ? "it" : "them") + " there";
  if (f.last == offered->second) return text + ", then export again.";
  if (unlisted) return text + ". " + split_advice;
  const auto unread = left_out_columns(*other, f.last);
  return text + ". It does not list " + unread.first + ", which " + (unread.second == 1 ? "lies" : "lie") +
         " only in records past those its preview read: give the file a header row that names every field (its "
         "editor then lists each of them to export), then export again.";
}

}  // namespace

void LeftOutFields::add(const LeftOutFields& o) {
  if (!o.fields) return;
  first = fields ? std::min(first, o.first) : o.first;
  last = fields ? std::max(last, o.last) : o.last;
  fields += o.fields;
  records += o.records;
  if (columns.size() < o.columns.size()) columns.resize(o.columns.size());
  for (std::size_t j = 0; j < o.columns.size(); ++j)
    if (o.columns[j]) columns[j] = true;
}

std::expected<RowLoopCounts, RowLoopError> stream_export_rows(ExportRowContext& ctx) {
  const RowRules& rules = ctx.rules;
  const bool filter_active = filter::filter_is_active(ctx.filter);
  const auto headers = ctx.source.header_texts();
  const filter::ColumnIndex index = source_index(ctx.source, ctx.columns, ctx.filter);
  const ColumnPlan plan = plan_columns(ctx.columns, index, ctx.filter, filter_active, ctx.injected_columns, ctx.kind);

  // A chosen column the source lacks stops the export before its first row, as does a column
  // the row filter reads: never an empty column, never a filter that keeps nothing.
  if (auto unfound = unfound_columns(ctx, index, plan, filter_active)) {
    export_columns_unresolved_event(plan.missing, headers);
    return std::unexpected(RowLoopError{std::move(*unfound), false, {}});
  }

  filter::FilterContext fctx = filter::build_filter_context(ctx.columns, ctx.date_locale);
  if (filter_active) filter::resolve_period_bounds(fctx, *ctx.filter);
  LoopState state{ctx, index, plan, fctx, filter_active, {}};
  state.past = past_header(ctx.source, plan);
  // What is held back goes out as soon as the late total has answered, though the rows may have
  // stopped coming (a network gone quiet): not only with the next announcement.
  struct AnswerHeard {
    LateTotal* late;
    ~AnswerHeard() {
      if (late) late->on_answer(nullptr);
    }
  } answer_heard{ctx.late_total};
  if (ctx.late_total) {
    ctx.late_total->on_answer([&state] { (void)hold(state, true); });
    (void)hold(state, false);  // it answered already
  }

  if (ctx.include_headers) {
    if (auto r = ctx.writer.write_headers(plan.header); !r) return std::unexpected(RowLoopError{r.error(), true, {}});
    (void)announce(state, [&rules, &plan] { headers_written(rules, plan.header.size()); });
  }

  const std::size_t block_rows = ctx.block_rows ? ctx.block_rows : kExportBlockRows;
  const bool whole_blocks = rules.commit == RowRules::Commit::ByBlock;
  SourceStages<ConvertedBlock> stages;
  stages.convert = [&](const SourceRows& rows, ConvertedBlock& c) { convert_block(state, rows, c); };
  stages.place = [&](const SourceRows& rows, ConvertedBlock& c) -> std::expected<void, std::string> {
    place_block(state, rows, c);
    return {};
  };
  stages.finish = [&](ConvertedBlock& c) -> std::expected<void, std::string> {
    write_placed_block(state, c);
    return {};
  };
  stages.consume = [&](const SourceRows& rows, ConvertedBlock& c) {
    note_listed_width(state, rows);
    auto r = whole_blocks ? count_whole(state, rows, c) : count_rows(state, rows, c);
    if (r) state.counts.left_out.add(c.left_out);
    if (!rows.more && c.lines.capacity() > kKeptLineBytes) {
      c.lines.release();
      c.writer.reset();
      OutputRow().swap(c.cells);
    }
    return r;
  };
  parallel::BlockPipelineOptions options;
  options.threads = ctx.threads;
  const bool counts_at_progress = whole_blocks && rules.progress.every == ProgressRule::Every::SourceRows;
  auto piped = run_source_pipeline(ctx.source, block_rows, stages, options);
  // What was held back goes out before the end, whatever the end (a failed count is the caller's).
  (void)hold(state, true);
  if (!piped)
    return std::unexpected(RowLoopError{std::move(piped.error()), false,
                                        counts_at_progress ? state.at_progress : state.counts, state.output_failed});
  if (rules.flush_at_end)
    if (auto r = ctx.writer.finish(); !r)
      return std::unexpected(RowLoopError{std::move(r.error()), false, state.counts, true});
  if (state.counts.left_out.fields) state.counts.left_out_warning = left_out_warning(ctx.source, state.counts.left_out);
  return state.counts;
}

namespace {

std::expected<records::ExportResult, ExportError> export_through(const ExportRequest& req, const KeyServices& keys,
                                                                 const ProgressSink& progress,
                                                                 const services::View& services,
                                                                 const ExportTuning& tuning) {
  const auto started = Clock::now();
  env::StagedOutputs& outputs = services.outputs;
  // The program is closing: nothing new is begun (no count, no key request) for an output that
  // could not be written anyway.
  if (auto open = outputs.check_open(); !open)
    return std::unexpected(prefixed("Failed to create output file: ", open.error()));
  auto setup = source_setup(req, services, tuning, progress);
  if (auto prepared = setup->prepare(); !prepared) return std::unexpected(std::move(prepared.error()));
  const ExportKind& kind = setup->kind();
  auto protection = set_up_protection(req, kind.keys, keys);
  if (!protection) return std::unexpected(std::move(protection.error()));

  const std::string& out = req.output.path;
  const bool ndjson = req.output.format == OutputFormat::Ndjson;
  std::optional<env::StagedOutput> output;
  std::optional<CsvRowWriter> csv;
  std::optional<NdjsonRowWriter> nd;
  auto open_output = [&]() -> std::expected<void, std::string> {
    auto o = env::StagedOutput::open(outputs, out, req.output.append, kind.output_buffer_bytes, services.env);
    if (!o) return std::unexpected(std::move(o.error()));
    output.emplace(std::move(*o));
    csv.emplace(*output);
    nd.emplace(*output, req.date_locale);
    return {};
  };
  // Where the kind says so (a database), the output and its header line come before the source is
  // opened: a header that cannot be written fails the export before any connection.
  const bool header_first = kind.header_before_source && req.output.include_headers && !ndjson;
  if (kind.header_before_source) {
    if (auto o = open_output(); !o) return std::unexpected(prefixed("Failed to create output file: ", o.error()));
    if (header_first) {
      const filter::ColumnIndex no_source_columns;
      const auto header = plan_columns(protection->columns, no_source_columns, req.filter,
                                       filter::filter_is_active(req.filter), req.injected_columns, OutputKind::Csv)
                              .header;
      if (auto h = csv->write_headers(header); !h) {
        output->abandon();
        return std::unexpected(prefixed(std::string(kind.header_failure_prefix), h.error()));
      }
      headers_written(kind.rows, header.size());
    }
  }
  auto opened = setup->open();
  if (!opened) return std::unexpected(std::move(opened.error()));

  // A total counted beside the rows fails the export as a count before them would have.
  auto count_settled = [&]() -> std::expected<void, ExportError> {
    if (!opened->late_total) return {};
    auto total = opened->late_total->settle();
    if (!total) return std::unexpected(std::move(total.error()));
    opened->total = *total;
    return {};
  };
  if (!output)
    if (auto o = open_output(); !o) {
      if (auto c = count_settled(); !c) return std::unexpected(std::move(c.error()));
      return std::unexpected(prefixed("Failed to create output file: ", o.error()));
    }
  RowWriter& writer = ndjson ? static_cast<RowWriter&>(*nd) : *csv;
  ExportRowContext ctx{*opened->rows,
                       writer,
                       protection->columns,
                       req.output.include_headers && !header_first,
                       req.filter,
                       *protection->pseudonymiser,
                       protection->encryption ? protection->encryption->context.cipher.get() : nullptr,
                       req.date_locale,
                       req.injected_columns,
                       opened->total,
                       progress};
  ctx.threads = tuning.threads;
  ctx.block_rows = tuning.block_rows ? tuning.block_rows : kind.block_rows;
  ctx.kind = ndjson ? OutputKind::Ndjson : OutputKind::Csv;
  ctx.rules = kind.rows;
  ctx.out = &*output;
  ctx.late_total = opened->late_total.get();
  auto loop = stream_export_rows(ctx);
  if (auto c = count_settled(); !c) {
    output->abandon();
    return std::unexpected(std::move(c.error()));
  }
  return finish_export(kind, req, *output, loop, opened->total, *protection, progress, started);
}

}  // namespace

records::ExportResult run_export(const ExportRequest& req, const KeyServices& keys, const ProgressSink& progress,
                                 const services::View& services, const ExportTuning& tuning) {
  auto exported = export_through(req, keys, progress, services, tuning);
  if (!exported) return failed_result(req.output.path, std::move(exported.error()));
  return std::move(*exported);
}

}  // namespace kv::exporter
