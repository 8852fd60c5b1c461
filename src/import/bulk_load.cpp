// The bulk-load way of writing: transactional bulk loads of the row loop's batches.
#include "import/bulk_load.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "import/duration_text.h"
#include "import/import_naming.h"
#include "import/import_values.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

using Clock = std::chrono::steady_clock;

// Divides by the duration as fractional seconds, so 5,000 rows in 2 s gives "2500.00" with the
// default format.
std::string per_second(double count, Clock::duration d, const char* format = "%.2f") {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, count / std::chrono::duration<double>(d).count());
  return buf;
}

// The way's steps in the row loop: each full batch loaded in the file's session (after a health
// check once the file has passed 800,000 rows), the last rows after the reading.
class BulkWriter final : public BatchWriter {
 public:
  // The session, file, table name and progress sink are held by reference, so they must outlive
  // the writer; `bulk_load_file` keeps the writer on its stack for a single call. The slots are
  // worked out here once and serve every batch.
  BulkWriter(database::Session& session, const records::CsvFileInfo& file, const std::string& table,
             std::size_t batch_size, std::uint32_t position, std::uint32_t total_files, const ProgressSink& progress)
      : session_(session),
        file_(file),
        table_(table),
        batch_size_(batch_size),
        position_(position),
        total_files_(total_files),
        progress_(progress),
        slots_(file.columns) {}

  // Once the file is open: the date formats it uses, then the batch size, then the Reading event.
  void opened() override {
    // Must run before the first load: `load` passes `formats_` along each time, and a column
    // missing from the map is converted without a format.
    formats_ = collect_date_formats(file_.columns);
    telemetry::debug_log([&] {
      return "Table characteristics: " + std::to_string(file_.columns.size()) + " columns, " +
             std::to_string(file_.estimated_rows) + " rows - using batch size: " + std::to_string(batch_size_);
    });
    emit("Reading and processing data with direct conversion...", 0, 0, 0.0);
  }

  // The batch must not be empty, because the read time is divided by its size to log an average
  // per row. An error from the load goes back to the row loop; a failed health check does not.
  std::expected<bool, std::string> full(RawBatch& batch, std::uint64_t rows_read) override {
    telemetry::debug_log([&] {
      return "Performance breakdown for " + std::to_string(batch.size()) +
             " rows - CSV Read: " + duration_text((Clock::now() - read_from_) / batch.size()) +
             " (No intermediate conversion needed)";
    });
    // `imported_` does not yet include this batch. With batches of 5,000 rows the 161st still sees
    // exactly 800,000 and skips the check; the 162nd sees 805,000 and is the first to run it. A
    // failed check is only logged, and the load that follows decides whether the file goes on.
    if (imported_ > 800'000) {
      telemetry::debug_log([&] { return "Connection health check at " + std::to_string(imported_) + " rows..."; });
      if (auto r = session_.execute("SELECT 1"); !r)
        telemetry::debug_log(
            [&] { return "Connection issue detected: " + r.error() + " - continuing with current connection"; });
      else
        telemetry::debug_log([] { return "Connection healthy"; });
    }
    if (auto r = load(batch); !r) return std::unexpected(r.error());
    // Restarted after the load, so that the time spent writing this batch is not counted as
    // reading time of the next.
    read_from_ = Clock::now();
    // Counts only batches that were committed. At 5,000 rows per batch the events come at 25,000,
    // 50,000 and so on, and the percentage is a share of the estimated rows, not of a counted
    // total.
    if (++batches_ % 5 == 0)
      emit("Imported " + std::to_string(imported_) + " of " + std::to_string(file_.estimated_rows) + " rows", rows_read,
           imported_, static_cast<double>(imported_) / static_cast<double>(file_.estimated_rows) * 100.0);
    telemetry::debug_log(
        [&] { return "Processed batch: " + std::to_string(imported_) + " total rows imported so far"; });
    return true;
  }

  // Takes what is left after the full batches: 12,000 rows at a batch size of 5,000 leave 2,000
  // here. With nothing left it succeeds without touching the session.
  std::expected<void, std::string> last(RawBatch& batch) override {
    if (batch.empty()) return {};
    const std::uint64_t before = imported_;
    if (auto r = load(batch); !r) return r;
    telemetry::debug_log([&] { return "Final batch processed: " + std::to_string(imported_ - before) + " rows"; });
    return {};
  }

  std::uint64_t imported() const { return imported_; }

 private:
  // The count grows and the batch is emptied only after the transaction has committed, so
  // `imported_` never includes rows that were rolled back.
  std::expected<void, std::string> load(RawBatch& batch) {
    auto n = bulk_insert_in_transaction(session_, table_, file_.columns, slots_, batch, formats_);
    if (!n) return std::unexpected(n.error());
    imported_ += *n;
    // The caller's own batch is emptied through the reference; otherwise these rows would be
    // loaded again with the next ones.
    batch.clear();
    return {};
  }

  // `read` fills two of the event's counts, since cells are converted during the load and there is
  // no separate conversion stage to count.
  void emit(std::string status, std::uint64_t read, std::uint64_t imported, double percentage) {
    if (progress_)
      progress_({file_.file_name, position_, total_files_, read, read, imported, file_.estimated_rows,
                 std::move(status), percentage});
  }

  database::Session& session_;
  const records::CsvFileInfo& file_;
  const std::string& table_;
  // Only reported in the log here; the row loop gets its own copy through `RowLoopInput`.
  const std::size_t batch_size_;
  std::uint32_t position_, total_files_;
  const ProgressSink& progress_;
  DateFormatMap formats_;
  const ColumnSlots slots_;
  std::uint64_t imported_ = 0, batches_ = 0;
  Clock::time_point read_from_ = Clock::now();  // when the batch being read was begun
};

}  // namespace

// Opens no transaction itself: if a row fails midway, undoing the rows already sent is up to the
// caller. `slots` must be built from the same `columns`, as both are indexed by the same position.
std::expected<std::uint64_t, std::string> direct_bulk_insert(database::Session& session, std::string_view table,
                                                             std::span<const records::CsvColumn> columns,
                                                             const ColumnSlots& slots, std::span<const RawRow> rows,
                                                             const DateFormatMap& formats) {
  const auto started = Clock::now();
  import_statements().before_bulk_load(session, columns.size(), rows.size());
  auto load = session.begin_bulk_load(table);
  if (!load)
    return std::unexpected("Failed to create bulk insert request for table '" + std::string(table) +
                           "': " + load.error());
  telemetry::debug_log([&] {
    return "Direct bulk insert request created in " + duration_text(Clock::now() - started) + ", processing " +
           std::to_string(rows.size()) + " rows × " + std::to_string(columns.size()) + " columns...";
  });
  const auto preparing = Clock::now();
  // Looks each format up once per column instead of once per cell. The pointers lead into
  // `formats`, which must stay unchanged during the loop; null means the column has no format.
  std::vector<const std::string*> format_of(columns.size(), nullptr);
  for (std::size_t j = 0; j < columns.size(); ++j)
    if (auto it = formats.find(columns[j].name); it != formats.end()) format_of[j] = &it->second;
  static const std::string empty;
  std::vector<database::BulkValue> values(columns.size());
  // Each name's cell: the last field of the row under that name (none: empty).
  std::vector<const std::string*> slot_text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RawRow& row = rows[r];
    // Resets every slot for each row, so a short row gets empty text instead of cells from the row
    // before it.
    slot_text.assign(slots.names.size(), &empty);
    // Fields beyond the known columns are ignored. A later field overwrites an earlier one in the
    // same slot: with `slot_of` {0, 1, 0} and a row x, y, z, slot 0 ends as z, and columns 0 and 2
    // both send z.
    for (std::size_t k = 0; k < row.size() && k < slots.slot_of.size(); ++k) slot_text[slots.slot_of[k]] = &row[k];
    for (std::size_t j = 0; j < columns.size(); ++j)
      values[j] = bulk_value(*slot_text[slots.slot_of[j]], columns[j].type, format_of[j]);
    if (auto sent = (*load)->send_row(values); !sent) {
      // The row number counts from 1 within `rows`, which for a wide table is the current chunk
      // and not the whole batch or file.
      const std::string err = "Failed to send row " + std::to_string(r + 1) + ": " + sent.error();
      import_statements().bulk_row_failed(err, r + 1, rows.size(), columns.size());
      return std::unexpected(err);
    }
  }
  telemetry::debug_log([&] {
    const auto took = Clock::now() - preparing;
    return "Direct data preparation took " + duration_text(took) + " for " + std::to_string(rows.size()) + " rows (" +
           per_second(static_cast<double>(rows.size()), took) + " rows/sec)";
  });
  const auto finishing = Clock::now();
  // The rows count as loaded only once this succeeds, even if each one was sent without error.
  if (auto done = (*load)->finish(); !done) return std::unexpected("Failed to finalize bulk insert: " + done.error());
  telemetry::debug_log([&] {
    return "Direct bulk insert finalized successfully for table '" + std::string(table) + "' in " +
           duration_text(Clock::now() - finishing);
  });
  return rows.size();
}

std::expected<std::uint64_t, std::string> bulk_insert_in_transaction(
    database::Session& session, std::string_view table, std::span<const records::CsvColumn> columns,
    const ColumnSlots& slots, std::span<const RawRow> rows, const DateFormatMap& formats, const BulkPacing& pacing) {
  // Returns before BEGIN, so an empty batch opens no transaction.
  if (rows.empty()) return 0;
  const auto started = Clock::now();
  telemetry::debug_log([&] {
    return "DIRECT BULK INSERT for table '" + std::string(table) + "' with " + std::to_string(rows.size()) +
           " rows × " + std::to_string(columns.size()) + " columns = " + std::to_string(rows.size() * columns.size()) +
           " cells";
  });
  const database::ImportOperations& sql = import_statements();
  if (auto r = sql.begin(session); !r) return std::unexpected(r.error());
  telemetry::debug_log([&] { return "BEGIN TRANSACTION took " + duration_text(Clock::now() - started); });
  const auto loading = Clock::now();
  // Starts as a success holding 0. The loop condition below tests whether it holds a value, not
  // whether the count is nonzero.
  std::expected<std::uint64_t, std::string> loaded = 0;
  // Exactly 20 columns still go in one load. Above that each chunk is a bulk load of its own, but
  // all share the one transaction, so a failing chunk also takes back those before it.
  if (columns.size() > 20) {
    constexpr std::size_t kChunk = 1'500;
    // Rounds up: 3,500 rows give 4,999 / 1,500 = 3 chunks, of 1,500, 1,500 and 500 rows.
    const std::size_t chunks = (rows.size() + kChunk - 1) / kChunk;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < chunks && loaded; ++k) {
      auto part = rows.subspan(k * kChunk, std::min(kChunk, rows.size() - k * kChunk));
      telemetry::debug_log([&] {
        return "Processing wide table chunk " + std::to_string(k + 1) + "/" + std::to_string(chunks) + " (" +
               std::to_string(part.size()) + " rows) - preventing network timeout";
      });
      auto n = direct_bulk_insert(session, table, columns, slots, part, formats);
      if (!n) {
        loaded = std::unexpected(n.error());
        break;
      }
      total += *n;
      // Runs after the last chunk too, with the transaction still open, and is part of the logged
      // load time: three chunks add at least 150 ms at the default pause.
      std::this_thread::sleep_for(pacing.chunk_pause);
      loaded = total;
      if ((k + 1) % 20 == 0)
        telemetry::debug_log([&] {
          char share[32];
          std::snprintf(share, sizeof share, "%.1f",
                        static_cast<double>(total) / static_cast<double>(rows.size()) * 100.0);
          return "Progress: " + std::to_string(total) + " rows inserted so far (" + share + "%)";
        });
    }
  } else {
    loaded = direct_bulk_insert(session, table, columns, slots, rows, formats);
  }
  // Both branches end here, so one rollback covers a failed single load and a failed chunk. The
  // caller gets the load's error.
  if (!loaded) {
    sql.rollback(session);
    telemetry::log_warning_message("DIRECT BULK INSERT FAILED for table '" + std::string(table) +
                                   "': " + loaded.error());
    return loaded;
  }
  const auto committing = Clock::now();
  const auto load_time = committing - loading;
  if (auto r = sql.commit(session); !r) return std::unexpected(r.error());
  const auto done = Clock::now();
  telemetry::debug_log([&] {
    return "DIRECT BULK INSERT SUCCESS for table '" + std::string(table) + "': " + std::to_string(*loaded) +
           " rows inserted";
  });
  telemetry::debug_log([&] {
    return "Timing breakdown - BULK INSERT: " + duration_text(load_time) +
           ", COMMIT: " + duration_text(done - committing) + ", TOTAL: " + duration_text(done - started);
  });
  telemetry::debug_log(
      [&] { return "Performance: " + per_second(static_cast<double>(*loaded), done - started) + " rows/second"; });
  return loaded;
}

std::expected<std::uint64_t, std::string> bulk_load_file(database::Session& session, const records::CsvFileInfo& f,
                                                         env::Env& env, const std::string& table, char delimiter,
                                                         std::uint32_t position, std::uint32_t total_files,
                                                         const ProgressSink& progress) {
  const std::size_t cols = f.columns.size();
  // 15 columns give 5,000 rows, 16 to 50 give 3,500 and 51 give 2,500. This is separate from the
  // chunking limit: a batch for 16 to 20 columns still goes in one load, while one for 21 is
  // split.
  const std::size_t batch_size = cols < 16 ? 5'000 : cols <= 50 ? 3'500 : 2'500;
  BulkWriter writer(session, f, table, batch_size, position, total_files, progress);
  // A record that cannot be read, or is not UTF-8, ends the file: the rows before it are loaded,
  // and the file is reported failed with the row and line.
  auto end = read_import_rows(RowLoopInput{env, f.file_path, f.file_name, delimiter, cols, batch_size}, writer);
  if (!end) return std::unexpected(end.error());
  // The rows before the unreadable record are already committed by now, so returning the error
  // does not undo them. `run_import` then drops the table if it was created for this file.
  if (end->read_error) return std::unexpected(*end->read_error);
  telemetry::debug_log(
      [&] { return "Streamlined bulk processing completed: " + std::to_string(writer.imported()) + " rows imported"; });
  telemetry::debug_log(
      [&] { return "Streamlined import completed: " + std::to_string(writer.imported()) + " rows imported"; });
  return writer.imported();
}

}  // namespace kv::import
