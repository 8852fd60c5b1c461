// The OPENJSON way of writing: the row loop's chunks typed on the CPU pool and written by insert
// workers on blocking threads, and their coordinator.
#include "import/import_pipeline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "import/channel.h"
#include "import/duration_text.h"
#include "import/openjson_insert.h"
#include "import/row_loop.h"
#include "parallel/blocking.h"
#include "parallel/pool.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

// Loads one CSV file through three stages that run at the same time: the calling thread reads
// chunks, pool jobs type them, and insert workers write them. A chunk needs a token from
// `free_workers` before it is typed; the token travels with the batch through `converted` and goes
// back once the batch is written or has failed. The stages share one `Shared` object, whose
// counters feed both the progress events and the outcome. Shutting down has a fixed order: reading
// ends, typing is waited for, the sender is released, and then the insert workers are joined.
struct ConvertedBatch {
  std::vector<ConvertedRow> rows;
  std::size_t worker_index = 0;
};

// Lives on the stack of `parallel_openjson_import`, and jobs and workers hold plain references to
// it. That function must therefore wait for all of them before it returns.
struct Shared {
  const PipelineInput& in;
  database::Connector& connector;
  const ProgressSink& progress;
  ColumnSlots slots;
  std::vector<Converter> converters;  // per slot
  DateFormatMap formats;
  PipelineSizing size;
  parallel::JobGroup conversions;  // chunks being typed on the CPU pool
  std::atomic<std::uint32_t> chunks_converted{0};
  Channel<ConvertedBatch> converted;
  Channel<std::size_t> free_workers;
  std::atomic<std::uint64_t> loaded{0}, converted_rows{0}, imported{0};
  std::atomic<std::uint64_t> failed_batches{0}, failed_rows{0};
  DateFailures date_failures{0};
  // Starts at the planned number of insert workers, so one whose thread is refused has to be
  // counted down as well, or the count would not reach zero.
  std::atomic<std::size_t> live_inserters;
  std::atomic<bool> any_inserter_connected{false};
  // Guards the two error texts below while the stages run. The outcome reads them without the
  // lock, after reading has ended and the workers have been joined.
  std::mutex error_mu;
  std::optional<std::string> read_error;
  std::optional<std::string> first_batch_error;

  Shared(const PipelineInput& i, database::Connector& c, const ProgressSink& p, PipelineSizing s)
      : in(i),
        connector(c),
        progress(p),
        slots(i.columns),
        size(s),
        converted(2 * s.worker_count, 1),
        free_workers(s.worker_count, s.insert_worker_count + 1),
        live_inserters(s.insert_worker_count) {
    // Sized and indexed by slot, not by column position; `slot_of` translates between the two here
    // and again when cells are typed.
    converters.resize(slots.names.size());
    for (std::size_t j = 0; j < i.columns.size(); ++j) {
      const auto& c = i.columns[j];
      const Converter k =
          converter_for(c.name, c.type, (c.type == "date" || c.type == "datetime") && c.format.has_value());
      if (k == Converter::DatedText)
        telemetry::debug_log([&] {
          return "DEBUG: Setting up converter for column '" + c.name + "' with format '" + *c.format +
                 "' - keeping original format";
        });
      converters[slots.slot_of[j]] = k;
    }
    telemetry::debug_log([&] {
      return "Data type inference completed for " + std::to_string(i.columns.size()) + " columns (using pre-scan data)";
    });
    formats = collect_date_formats(i.columns);
  }

  // Called from the reading thread, pool jobs and insert workers, possibly at once, so the sink
  // must bear concurrent calls. The counters are loaded one after another, so an event is not a
  // snapshot of a single moment.
  void emit(const char* what, std::optional<double> percentage = std::nullopt) {
    if (!progress) return;
    records::CsvImportProgress p;
    p.current_file = in.file_name;
    p.files_processed = in.files_processed;
    p.total_files = in.total_files;
    p.rows_loaded = loaded.load();
    p.rows_converted = converted_rows.load();
    p.rows_imported = imported.load();
    p.total_rows = in.total_rows;
    p.status = std::string(what) + ": " + std::to_string(p.rows_loaded) + " loaded, " +
               std::to_string(p.rows_converted) + " converted, " + std::to_string(p.rows_imported) + " imported";
    // Progress follows the rows written, not those read: 50,000 imported of 200,000 gives 25 even
    // if all are loaded already.
    p.percentage =
        percentage ? *percentage : static_cast<double>(p.rows_imported) / static_cast<double>(in.total_rows) * 100.0;
    progress(p);
  }
};

// Types one chunk on the CPU pool and hands it to the insert workers. The send never waits: the
// free-worker tokens keep fewer chunks in flight than the insert queue holds.
void convert_chunk(Shared& s, const RawBatch& chunk, std::size_t token) {
  const std::uint32_t chunks = ++s.chunks_converted;
  if (chunks % 10 == 0)
    telemetry::debug_log([&] {
      return "Worker " + std::to_string(token) + " processing chunk " + std::to_string(chunks) + " (" +
             std::to_string(chunk.size()) + " rows)";
    });
  const std::size_t columns = s.in.columns.size();
  ConvertedBatch batch;
  batch.worker_index = token;
  batch.rows.reserve(chunk.size());
  for (const RawRow& raw : chunk) {
    ConvertedRow row(s.slots.names.size());
    // A short row leaves the slots of its missing columns as the row was constructed, and fields
    // beyond the last column are ignored.
    const std::size_t n = std::min(raw.size(), columns);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t slot = s.slots.slot_of[j];
      row[slot] = convert_cell(s.converters[slot], raw[j], s.date_failures);
    }
    batch.rows.push_back(std::move(row));
  }
  const std::size_t n = chunk.size();
  // Counted before the send, so rows the queue then refuses appear as converted and also as
  // failed.
  s.converted_rows += n;
  s.emit("Converting");
  // The send fails once the last insert worker has closed the queue. The token is not given back
  // then, because the token channel is closed along with it and the reader stops there.
  if (!s.converted.send(std::move(batch))) {
    telemetry::debug_log(
        [&] { return "Worker " + std::to_string(token) + " failed to send converted data to insert queue"; });
    s.failed_rows += n;
  }
}

// The pipeline's side of the row loop: each full chunk is typed on the pool once a converter slot
// is free (a free-worker token), and the last rows after the reading.
class OpenJsonWriter final : public BatchWriter {
 public:
  explicit OpenJsonWriter(Shared& s) : s_(s) {}

  // Returning false ends the reading without an error of its own; the rows left unwritten are
  // accounted for in the outcome.
  std::expected<bool, std::string> full(RawBatch& chunk, std::uint64_t rows_read) override {
    if (!hand_over(chunk, false)) return false;
    // True at every second chunk: with 30,000 rows per chunk, at 60,000, 120,000 and so on.
    if (rows_read % (2 * s_.size.rows_per_chunk) == 0) s_.emit("Loading");
    return true;
  }

  std::expected<void, std::string> last(RawBatch& chunk) override {
    const std::size_t n = chunk.size();
    // An empty rest takes no token. Rows that find no slot are counted as failed here, since no
    // later stage will see them.
    if (n && !hand_over(chunk, true)) s_.failed_rows += n;
    return {};
  }

 private:
  // A chunk that finds no free slot (every insert worker has ended) stays where it is.
  bool hand_over(RawBatch& chunk, bool final) {
    // This wait holds the reader back. With four tokens, a fifth chunk is handed over only after
    // an insert worker has finished with one of the first four.
    auto token = s_.free_workers.receive();
    if (!token) {
      telemetry::debug_log([&] {
        return final ? "CSV reader: no free worker available for final chunk"
                     : "CSV reader: no more free workers available";
      });
      return false;
    }
    telemetry::debug_log([&] {
      return (final ? "Final chunk: " : "Sending ") + std::to_string(chunk.size()) + " rows" +
             (final ? "" : " to worker " + std::to_string(*token));
    });
    // The rows move into shared ownership, so copying the job does not copy them, and the reader
    // gets an empty batch to fill while the job runs.
    auto taken = std::make_shared<RawBatch>(std::exchange(chunk, RawBatch()));
    s_.conversions.run([&s = s_, taken, t = *token] { convert_chunk(s, *taken, t); });
    // The exchange took the old buffer away too, so room for the next chunk is reserved anew.
    chunk.reserve(s_.size.rows_per_chunk);
    return true;
  }

  Shared& s_;
};

// Reads the file through the one row loop; the reading's failure is kept for the outcome.
void read_csv_chunks(Shared& s) {
  OpenJsonWriter writer(s);
  // The loop gets the address of `loaded`, the count that progress events show and the outcome
  // later returns as rows read.
  RowLoopInput in{s.in.files,     s.in.file_path,      s.in.file_name,
                  s.in.delimiter, s.in.columns.size(), s.size.rows_per_chunk,
                  true,           &s.loaded,           s.in.stop};
  auto end = read_import_rows(in, writer);
  // Reading can fail in two ways: the loop returns an error outright, or it ends normally with a
  // `read_error` beside its row count. Both land in the same field.
  if (!end) {
    telemetry::log_warning_message(end.error());
    std::lock_guard lk(s.error_mu);
    s.read_error = std::move(end.error());
    return;
  }
  if (end->read_error) {
    std::lock_guard lk(s.error_mu);
    s.read_error = std::move(end->read_error);
  }
  telemetry::debug_log(
      [&] { return "CSV reading completed: " + std::to_string(end->rows_read) + " total records read"; });
}

// Runs on a blocking thread until the queue is closed or drained, or its connection is lost and
// cannot be replaced. Each way out, a failed first connection included, must reach the countdown
// at the end, or the reader could wait for a token for ever.
std::uint64_t run_insert_worker(Shared& s, std::size_t index) {
  const auto options = database::sending_options(database::config_timeout(s.in.database_config));
  auto connect = [&]() -> std::expected<std::unique_ptr<database::Session>, std::string> {
    auto c = s.connector.open(s.in.database_config, options);
    if (!c) return std::unexpected(database::connect_failure_text(s.in.database_config, c.error()));
    return std::move(*c);
  };
  std::uint64_t inserted = 0;
  auto session = connect();
  if (!session) {
    telemetry::log_warning_message("Insert worker " + std::to_string(index) +
                                   " failed to connect to database: " + session.error());
  } else {
    // Lets the outcome tell "nobody could connect" from workers that connected and stopped later.
    s.any_inserter_connected = true;
    const std::uint64_t interval = insert_progress_interval(s.in.total_rows);
    while (auto batch = s.converted.receive()) {
      // Logs only when the sum is an exact multiple: with batches of 30,000 rows, first at
      // 150,000.
      if (inserted != 0 && inserted % 50'000 == 0)
        telemetry::debug_log([&] {
          return "Insert worker " + std::to_string(index) + " processed " + std::to_string(inserted) + " rows (" +
                 std::to_string(batch->rows.size()) + " row batches)";
        });
      // Past 800,000 rows of its own, the worker probes the connection before each batch. The
      // result is only logged; a reconnect happens only after a failed insert.
      if (inserted > 800'000) {
        telemetry::debug_log(
            [&] { return "Connection health check at " + std::to_string(inserted) + " rows imported..."; });
        if (auto r = (*session)->execute("SELECT 1"); !r)
          telemetry::debug_log([&] { return "Connection issue detected: " + r.error() + " - attempting to continue"; });
        else
          telemetry::debug_log([] { return "SQL connection healthy"; });
      }
      const auto started = std::chrono::steady_clock::now();
      auto n = insert_rows_via_openjson(**session, s.in.table_name, s.in.columns, s.slots, batch->rows, s.formats);
      if (n) {
        telemetry::debug_log([&] {
          const auto elapsed = std::chrono::steady_clock::now() - started;
          const double secs = std::chrono::duration<double>(elapsed).count();
          char rate[48];
          std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(*n) / secs);
          // An estimate at 64 bytes per cell, not a measurement: 30,000 rows of 10 columns give 18
          // after integer division.
          const std::uint64_t mib =
              static_cast<std::uint64_t>(batch->rows.size()) * s.in.columns.size() * 64 / 1'048'576;
          return "Insert worker completed SQL bulk insert: " + std::to_string(*n) + " rows × " +
                 std::to_string(s.in.columns.size()) + " columns in " + duration_text(elapsed) + " (" + rate +
                 " rows/sec, ~" + std::to_string(mib) + "MB memory)";
        });
        inserted += *n;
        // The value comes from the atomic addition itself, so no two successful batches with rows
        // see the same total. Reading `imported` again could include another worker's rows and
        // miss or repeat a progress mark.
        const std::uint64_t total = (s.imported += *n);
        if (total % interval == 0 || total == s.in.total_rows) s.emit("Processing");
      } else {
        telemetry::debug_log([&] { return "Insert worker batch insert failed: " + n.error(); });
        // The increment returns the old value, so exactly one worker sees zero and stores its
        // text, even when several batches fail together.
        if (s.failed_batches++ == 0) {
          std::lock_guard lk(s.error_mu);
          s.first_batch_error = n.error();
        }
        s.failed_rows += batch->rows.size();
        // A connection that no longer answers is replaced for the next batches; the failed batch
        // is not sent again, as the server may have kept part of it.
        if (!(*session)->execute("SELECT 1")) {
          auto fresh = connect();
          if (!fresh) {
            telemetry::log_warning_message("Failed to create fresh database connection: " + fresh.error());
            // The break skips the normal return of the token below, so it is given back here;
            // other insert workers may still be running and the reader may need it.
            s.free_workers.send(batch->worker_index);
            break;
          }
          telemetry::debug_log([] { return "New database connection established successfully"; });
          session = std::move(fresh);
        }
      }
      // The token goes back after a failed batch as well as a written one; otherwise each failure
      // would permanently lower the number of chunks in flight.
      if (!s.free_workers.send(batch->worker_index))
        telemetry::debug_log([&] {
          return "Insert worker failed to mark worker " + std::to_string(batch->worker_index) + " as free" +
                 (n ? "" : " after error");
        });
    }
  }
  telemetry::debug_log([&] {
    return "Insert worker " + std::to_string(index) + " completed: " + std::to_string(inserted) + " rows processed";
  });
  // With no insert worker left nothing takes batches or gives tokens back: the other stages stop.
  if (--s.live_inserters == 0) {
    // After a normal end, reading and typing are already over and closing disturbs nothing. After
    // an early end, it makes pending sends fail and wakes a reader waiting for a token.
    s.converted.close();
    s.free_workers.close();
  }
  return inserted;
}

}  // namespace

// 3,000,000 rows of 10 columns give chunks of 20,000, 4 converter slots and 3 insert workers;
// 50,000 rows of 60 columns give chunks of 15,000 and 2 of each.
PipelineSizing pipeline_sizing(std::uint64_t n, std::size_t c) {
  std::size_t cap = 2, base = 30'000;
  if (n > 10'000'000)
    cap = 6, base = 15'000;
  else if (n > 5'000'000)
    cap = 6, base = 18'000;
  else if (n > 1'000'000)
    cap = 4, base = 20'000;
  else if (n > 100'000)
    cap = 4, base = 25'000;
  PipelineSizing s;
  // Wide rows get smaller chunks: 15,000 from 51 columns, and at most 20,000 from 21 columns,
  // where a smaller base stays as it is.
  s.rows_per_chunk = c >= 51 ? 15'000 : c >= 21 ? std::min<std::size_t>(base, 20'000) : base;
  // A file smaller than one chunk divides to zero, so at least one slot is kept.
  s.worker_count = std::min<std::size_t>(std::max<std::uint64_t>(n / s.rows_per_chunk, 1), cap);
  s.insert_worker_count = std::min<std::size_t>(s.worker_count, 3);
  return s;
}

// The bounds are exclusive: exactly 10,000 rows still give 500.
std::uint64_t insert_progress_interval(std::uint64_t t) {
  if (t > 5'000'000) return 250'000;
  if (t > 1'000'000) return 100'000;
  if (t > 100'000) return 25'000;
  if (t > 10'000) return 2'000;
  return 500;
}

PipelineOutcome parallel_openjson_import(const PipelineInput& in, database::Connector& connector,
                                         const ProgressSink& progress) {
  telemetry::debug_log([] { return "Using pre-analyzed column types from folder scan..."; });
  PipelineSizing size = pipeline_sizing(in.total_rows, in.columns.size());
  // Replaces only the chunk size; the worker counts stay as worked out from the normal one. Zero
  // becomes one row.
  if (in.rows_per_chunk) size.rows_per_chunk = std::max<std::size_t>(*in.rows_per_chunk, 1);
  Shared s(in, connector, progress, size);
  telemetry::debug_log([&] {
    return "JSON+OPENJSON processing: " + std::to_string(size.worker_count) + " workers, " +
           std::to_string(size.rows_per_chunk) + " rows per chunk (" + std::to_string(in.columns.size()) + " columns)";
  });
  // One token per converter slot, as many as the channel was sized for, put in before any worker
  // or the reader starts.
  for (std::size_t t = 0; t < size.worker_count; ++t) s.free_workers.send(t);

  // The insert workers wait on the server: blocking threads. The reading runs here, the typing on
  // the CPU pool.
  // Those the system refuses a thread leave the others to insert; with none, nothing is read.
  std::vector<std::future<std::uint64_t>> inserters;
  for (std::size_t i = 0; i < size.insert_worker_count; ++i) {
    auto inserter = parallel::run_blocking([&s, i] { return run_insert_worker(s, i); });
    if (inserter) {
      inserters.push_back(std::move(*inserter));
      continue;
    }
    if (--s.live_inserters == 0) {  // as the last insert worker to end does
      s.converted.close();
      s.free_workers.close();
    }
    // Returning early is possible only here, with no worker started, because nothing then refers
    // to `s`. If at least one started, the import goes on with those.
    if (i + 1 == size.insert_worker_count && inserters.empty()) {
      PipelineOutcome refused;
      refused.error = std::move(inserter.error());
      return refused;
    }
  }
  telemetry::debug_log([&] {
    return "Created " + std::to_string(size.insert_worker_count) + " concurrent insert workers for optimal throughput";
  });
  read_csv_chunks(s);
  // Typing jobs still send into `converted`, so the sender may be released only after they have
  // ended. The release lets the insert workers finish what is queued and then leave their loops.
  s.conversions.wait();
  s.converted.release_sender();
  PipelineOutcome out;
  for (std::size_t i = 0; i < inserters.size(); ++i) {
    // Waits for the worker to end, so the totals and error texts read below are final.
    const std::uint64_t rows = inserters[i].get();
    telemetry::debug_log(
        [&] { return "Insert worker " + std::to_string(i) + " processed " + std::to_string(rows) + " rows"; });
    out.rows_imported += rows;
  }
  telemetry::debug_log([&] {
    return "All " + std::to_string(inserters.size()) +
           " insert workers completed: " + std::to_string(out.rows_imported) + " total rows processed";
  });
  // The 100 is passed outright, since failed rows would leave the worked-out share below it.
  s.emit("Completed", 100.0);
  out.rows_read = s.loaded;
  out.failed_batches = s.failed_batches;
  out.failed_rows = s.failed_rows;
  out.error = s.read_error;
  out.first_batch_error = s.first_batch_error;
  // A reading error takes precedence, then the lack of any connection, then rows that vanished
  // between the stages: 100,000 read, 60,000 imported and 10,000 failed report 30,000 never
  // written.
  if (!out.error && !s.any_inserter_connected)
    out.error = "No insert worker could connect to the database";
  else if (!out.error && out.rows_imported + out.failed_rows < out.rows_read)
    out.error = std::to_string(out.rows_read - out.rows_imported - out.failed_rows) +
                " rows were read but never written: every insert worker stopped";
  telemetry::debug_log([&] {
    return "Parallel processing completed: " + std::to_string(out.rows_imported) + " rows imported successfully";
  });
  return out;
}

}  // namespace kv::import
