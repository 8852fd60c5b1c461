#include "export/database_source.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <mutex>

#include "database/cell_values.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/row_cells.h"
#include "database/source_rows.h"
#include "database/timed_count.h"
#include "env/staged_output.h"
#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/output_cells.h"
#include "parallel/blocking.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using namespace steps;
using database::Engine;

constexpr std::string_view kStreamFailed = "Database streaming failed: ";

// Where the export counts its rows, per engine (its `exports.count`): SQL Server on a connection of
// its own (the count never holds the export up for long), SQLite not at all, PostgreSQL on the
// export's session before its statement (a table read in page ranges beside it, in the rows'
// snapshot), MySQL beside it: a table's count is a second scan of the table, so it runs on a
// connection of its own while the rows stream (a custom query, whose count and rows share one
// read-only transaction, and a count whose connection cannot be had, count on the session first).
using CountAt = database::ExportCount;

// The count of a source on a session of its own, run as a blocking job while the rows stream: in
// a read-only transaction of its own where `own_transaction` (a session opened for it), else in the
// one the session is in. Settling waits for it and announces the total as the count before the rows
// does; a failed count is the export's failure, worded as that count's. Its answer is told on the
// count's thread to whoever asked (`on_answer`), and settling may be called there. Dropped
// unsettled, it stops the count and waits for the job.
class CountBeside final : public LateTotal {
 public:
  using Announce = std::function<void(std::uint64_t)>;
  // The count's failure, and whether its connection was lost under it.
  using Failed = std::function<ExportError(const database::CommandError&, bool lost)>;
  CountBeside(std::unique_ptr<database::Session> session, database::SideRead table, bool own_transaction,
              Announce announce, Failed failed)
      : session_(std::move(session)),
        canceller_(session_->canceller()),
        announce_(std::move(announce)),
        failed_(std::move(failed)) {
    auto count = [this, table = std::move(table), own_transaction] {
      try {
        count_ = [&]() -> std::expected<std::uint64_t, database::CommandError> {
          auto read = table.open(*session_, own_transaction);
          if (!read) return std::unexpected(std::move(read.error()));
          return database::read_count(*read);
        }();
        lost_ = !count_ && session_->connection_lost();
      } catch (...) {
        thrown_ = std::current_exception();
      }
      {
        std::lock_guard lock(done_mu_);
        done_.store(true, std::memory_order_release);
      }
      done_cv_.notify_all();
      std::lock_guard lock(answered_mu_);
      if (answered_) answered_();
    };
    // Without a thread of its own (the system refused one) the count runs here, before the rows.
    if (auto job = parallel::run_blocking(count))
      job_ = std::move(*job);
    else
      count();
  }
  ~CountBeside() override {
    on_answer(nullptr);
    if (!job_.valid()) return;
    if (!done_.load(std::memory_order_acquire)) (void)canceller_->cancel();
    job_.wait();
  }
  bool settled() const override { return done_.load(std::memory_order_acquire); }
  std::expected<std::uint64_t, ExportError> settle() override {
    if (answer_) return *answer_;
    {
      // Not the job's end: this may be called on its thread, from `answered_`.
      std::unique_lock lock(done_mu_);
      done_cv_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
    }
    if (thrown_) std::rethrow_exception(thrown_);
    session_.reset();
    if (!count_) {
      answer_ = std::unexpected(failed_(count_.error(), lost_));
    } else {
      answer_ = *count_;
      announce_(*count_);
    }
    return *answer_;
  }
  void on_answer(std::function<void()> answered) override {
    std::lock_guard lock(answered_mu_);
    answered_ = std::move(answered);
  }

 private:
  std::unique_ptr<database::Session> session_;
  std::shared_ptr<database::Canceller> canceller_;
  Announce announce_;
  Failed failed_;
  std::future<void> job_;
  std::atomic<bool> done_{false};
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  std::mutex answered_mu_;  // held while `answered_` runs
  std::function<void()> answered_;
  std::exception_ptr thrown_;  // the thread's, until done_
  std::expected<std::uint64_t, database::CommandError> count_ =
      std::unexpected(database::CommandError{});  // the thread's, until done_
  bool lost_ = false;                             // the thread's, until done_
  std::optional<std::expected<std::uint64_t, ExportError>> answer_;
};

// The debug lines that follow the row total, as when the count comes before the rows, a count
// beside the rows included: the reading's own facts (where the server runs, the ranges it reads),
// logged once the total has been announced and the reading has started, and a line of the first
// row, logged once the total has been announced and the first row read, whichever comes last. The
// total is announced on the row loop's thread or the count's (or the export's, before the rows),
// the first row read on the producer's.
class AfterTotal {
 public:
  std::function<void()> line;  // set before the rows are read
  void announced() { happened(total_); }
  void first_row() { happened(row_); }
  // The reading's facts, as its lines: written now where the total has been announced (or none
  // will be), else right after it.
  void facts(std::vector<std::string> lines, bool total_coming) {
    std::lock_guard lock(mu_);
    facts_ = std::move(lines);
    facts_known_ = true;
    if (total_ || !total_coming) write_facts();
  }

 private:
  void happened(bool& what) {
    std::lock_guard lock(mu_);
    what = true;
    if (total_ && facts_known_) write_facts();
    if (total_ && row_ && line) line();
  }
  void write_facts() {
    for (auto& fact : facts_) telemetry::debug_log([&] { return std::move(fact); });
    facts_.clear();
  }
  std::mutex mu_;
  bool total_ = false, row_ = false;
  std::vector<std::string> facts_;
  bool facts_known_ = false;
};

// A block's cells and their texts: a text that is the cell's own bytes is a view of them, the
// others are made into `texts` (at `made`: the field, where its text starts and its size).
struct DatabaseBlock final : SourceBlock {
  database::RowBlock cells;
  std::string texts;
  struct Made {
    std::size_t field, at, size;
  };
  std::vector<Made> made;
};

class DatabaseSetup final : public SourceSetupOf<DatabaseSource> {
 public:
  using SourceSetupOf::SourceSetupOf;

  std::expected<void, ExportError> prepare() override {
    const std::string& out = request_.output.path;
    const std::string& format = request_.output.format_name;
    const auto& db = source_.config;
    telemetry::debug_log([&] { return "🚀 Starting streaming database export (format: " + format + ")"; });
    telemetry::debug_log([&] { return "📁 Output: " + out; });
    telemetry::debug_log(
        [&] { return "🗄️ Database: " + db.host + ":" + std::to_string(db.port) + "/" + db.database; });
    column_debug_lines(request_.protection.columns);
    export_read_started_event("database:" + db.db_type, 0,
                              {{"format", format},
                               {"source", source_.query ? "query" : "table"},
                               {"columns", std::to_string(request_.protection.columns.size())},
                               {"filter", request_.filter ? "true" : "false"}});
    if (format != "csv" && format != "ndjson")
      return std::unexpected(failure("Unsupported export format: " + format, "Unsupported export format: " + format));
    const bool ndjson = request_.output.format == OutputFormat::Ndjson;
    telemetry::debug_log([&] {
      return std::string(ndjson ? "📋 Format: NDJSON (one JSON object per line)"
                                : "📋 Format: CSV (comma-separated values)");
    });
    emit(progress_, 0, 0, "Connecting to database...", 0.0);

    // Everything that can be checked is checked before a connection is opened or the output touched.
    auto planned =
        database::SourceQuery::plan({db, source_.table_name, source_.query, request_.filter, std::nullopt},
                                    ndjson ? database::SourceUse::ExportNdjson : database::SourceUse::ExportCsv);
    if (!planned) return std::unexpected(refused(planned.error()));
    query_ = std::move(*planned);
    if (const auto& engine = database::engine_operations(query_->engine()); engine.database_file)
      if (auto file = engine.database_file(db); file && env::same_file(services_.env, *file, out))
        return std::unexpected(failure(std::string(env::kOutputIsInput), std::string(env::kOutputIsInput)));
    kind_ = database_kind(query_->engine(), request_.output.format, db.db_type, tuning_.database_progress_rows);
    return {};
  }

  std::expected<OpenedSource, ExportError> open() override {
    const Engine engine = query_->engine();
    // The connections the rows may also be read on are opened meanwhile.
    database::SourceReadOptions read_options = tuning_.database_read;
    auto early = database::ReadingConnections::open(*query_, services_.connector, read_options);
    auto opened = database::open_source(source_.config, *services_.connector, query_->use());
    // A server with no room left for this connection may have given it to those.
    if (!opened && early.release()) opened = database::open_source(source_.config, *services_.connector, query_->use());
    if (!opened) return std::unexpected(failed(opened.error().text));
    database::Session& s = **opened;

    auto bound = std::move(*query_).bind(s);
    if (!bound) return std::unexpected(refused(bound.error()));
    for (const auto& [name, type] : bound->query().converted_columns())
      telemetry::log_warning_message("Column '" + name + "' is " + type +
                                     " which cannot be read directly; exporting its text form");
    // Every read runs where it can write nothing, as for previews.
    auto begun = std::move(*bound).begin();
    if (!begun) return std::unexpected(failed(begun.error().text));
    auto checked = std::move(*begun).check();
    if (!checked) return std::unexpected(refused(checked.error()));
    const database::CheckedSource& read = *checked;
    const database::SourceQuery& q = read.query();
    const std::string select = q.select();
    telemetry::debug_log([&] {
      return "🔍 Executing " + std::string(database::engine_operations(engine).name) + " query (" +
             std::to_string(select.size()) + " chars)";
    });

    auto after_total = std::make_shared<AfterTotal>();
    auto announce_total = [this, after_total](std::uint64_t total) {
      telemetry::debug_log([&] { return "📊 Total rows to export: " + std::to_string(total); });
      emit(progress_, 0, total, "Starting row stream...", 0.0);
      after_total->announced();
    };
    // A count beside the rows whose connection was lost lost it with the rows' (the network or
    // the server went): told as the export's read losing it, which it was, not as a count that
    // failed.
    auto count_failed = [this, w = q.wording()](const database::CommandError& e, bool lost) {
      if (lost && e.text.starts_with(w.count_failed))
        return failed(std::string(w.read_failed) + e.text.substr(w.count_failed.size()));
      return failed(e.text);
    };
    std::unique_ptr<CountBeside> beside;
    CountAt count_at = database::engine_operations(engine).exports.count;
    if (count_at == CountAt::Beside) {
      count_at = CountAt::Session;
      if (auto table = read.beside())
        if (auto counter = database::open_source(source_.config, *services_.connector, q.use())) {
          beside =
              std::make_unique<CountBeside>(std::move(*counter), std::move(*table), true, announce_total, count_failed);
          count_at = CountAt::Beside;
        }
    }
    // The count runs where the reading lets it: for a PostgreSQL table inside the snapshot its
    // rows are read in (a table read in page ranges on a connection of its own in that snapshot,
    // beside the rows, or else by the reading, in parts, before them); for a MySQL table on a
    // connection of its own beside the rows.
    std::uint64_t total = 0;
    std::optional<std::string> count_failure;
    auto count = [&](database::Session&, std::optional<std::uint64_t> counted_already,
                     std::unique_ptr<database::Session> in_snapshot) {
      switch (count_at) {
        case CountAt::OwnConnection:
          total = count_apart(q);
          break;
        case CountAt::Session: {
          if (auto table = read.beside(); in_snapshot && table) {  // counted beside the rows, in their snapshot
            beside = std::make_unique<CountBeside>(std::move(in_snapshot), std::move(*table), false, announce_total,
                                                   count_failed);
            count_at = CountAt::Beside;
            return true;
          }
          if (counted_already) {
            total = *counted_already;
            break;
          }
          auto counted = database::read_count(read);
          if (!counted) {
            count_failure = std::move(counted.error().text);
            return false;
          }
          total = *counted;
          break;
        }
        case CountAt::Beside:
        case CountAt::None:
          return true;
      }
      announce_total(total);
      return true;
    };
    // The reading's facts follow the total, whenever the total comes.
    std::vector<std::string> facts;
    read_options.facts = &facts;
    auto rows = database::read_source(read, services_.connector, services_.env, read_options, count, &early);
    after_total->facts(std::move(facts), count_at != CountAt::None);
    if (count_failure) return std::unexpected(failed(*count_failure));
    if (!rows) {
      auto failure = failed(q.statement_failure(rows.error(), s).text);
      if (beside)
        if (auto counted = beside->settle(); !counted) return std::unexpected(std::move(counted.error()));
      return std::unexpected(std::move(failure));
    }
    auto source = std::make_unique<DatabaseRowSource>(std::move(*opened), std::move(*checked), std::move(*rows),
                                                      tuning_.database_progress_rows);
    const auto mapping = database::engine_operations(engine).exports.column_mapping;
    if (auto m = mapping ? mapping(request_.output.format == OutputFormat::Ndjson, source->header_texts().size())
                         : std::nullopt) {
      if (m->at_first_row) {
        after_total->line = [line = std::move(m->line)] { telemetry::debug_log([&] { return line; }); };
        source->on_first_row([after_total] { after_total->first_row(); });
      } else {
        telemetry::debug_log([&] { return std::move(m->line); });
      }
    }
    if (!beside) return OpenedSource{std::move(source), total};
    return OpenedSource{std::move(source), 0, std::move(beside)};
  }

 private:
  // A failure before any row was read.
  ExportError failed(const std::string& text) const { return prefixed(std::string(kStreamFailed), text); }
  ExportError refused(const database::SourceError& f) const {
    if (f.filter_error) return prefixed("Invalid filter: ", *f.filter_error);
    return failed(f.failure.text);
  }

  // The count on a connection of its own, given up after the count limit. Never fails the
  // export: without a count the total is 0.
  std::uint64_t count_apart(const database::SourceQuery& q) const {
    if (request_.output.format == OutputFormat::Csv)
      telemetry::debug_log([&] { return "📊 Counting rows (" + std::to_string(q.count().size()) + " chars of SQL)"; });
    const auto outcome = database::count_on_own_connection(q, services_.connector, tuning_.count_limit);
    switch (outcome.kind) {
      case database::CountOutcome::Counted:
        return outcome.count;
      case database::CountOutcome::TimedOut:
        telemetry::debug_log([&] {
          return "⚠️  Count query timed out after " + std::to_string(tuning_.count_limit.count() / 1000) +
                 "s — proceeding without row total";
        });
        return 0;
      case database::CountOutcome::Cancelled:
      case database::CountOutcome::Failed:
        break;
    }
    if (outcome.error.stage == database::kStageConnect)
      telemetry::debug_log(
          [&] { return "⚠️  Count connection failed: " + outcome.error.text + " — proceeding without row total"; });
    else
      telemetry::debug_log([&] { return "⚠️  " + outcome.error.text + " — proceeding without row total"; });
    return 0;
  }

  std::optional<database::SourceQuery> query_;
};

}  // namespace

std::unique_ptr<SourceSetup> database_setup(const DatabaseSource& source, const ExportRequest& request,
                                            const services::View& services, const ExportTuning& tuning,
                                            const ProgressSink& progress) {
  return std::make_unique<DatabaseSetup>(source, request, services, tuning, progress);
}

DatabaseRowSource::DatabaseRowSource(std::unique_ptr<database::Session> session, database::CheckedSource read,
                                     std::unique_ptr<database::Rows> rows, std::uint64_t progress_rows)
    : session_(std::move(session)),
      checked_(std::move(read)),
      rows_(std::move(rows)),
      columns_(rows_->columns()),
      names_(checked_.query().column_names(columns_)),
      progress_rows_(std::max<std::uint64_t>(1, progress_rows)) {}

DatabaseRowSource::~DatabaseRowSource() = default;

std::unique_ptr<SourceBlock> DatabaseRowSource::new_block() const { return std::make_unique<DatabaseBlock>(); }

std::expected<bool, std::string> DatabaseRowSource::read(SourceBlock& block, std::size_t max_rows) {
  auto& b = static_cast<DatabaseBlock&>(block);
  b.rows.clear();
  b.cells.reset(columns_.size());
  if (!rows_) return false;
  // A block never passes the next multiple of the progress cadence.
  const std::uint64_t to_cadence = progress_rows_ - read_ % progress_rows_;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(1, max_rows), to_cadence));
  auto n = rows_->fetch(b.cells, want);
  if (!n) return std::unexpected(checked_.query().read_failure(n.error(), *session_).text);
  if (*n == 0) {
    rows_.reset();  // read to its end: the statement is done with
    return false;
  }
  if (read_ == 0 && first_row_) first_row_();
  read_ += *n;
  return true;
}

void DatabaseRowSource::decode(SourceBlock& block) const {
  auto& b = static_cast<DatabaseBlock&>(block);
  SourceRows& out = b.rows;
  const std::size_t rows = b.cells.rows(), columns = columns_.size();
  out.count = rows;
  out.fields.clear();
  out.starts.clear();
  out.fields.reserve(rows * columns);
  out.starts.reserve(rows + 1);
  out.starts.push_back(0);
  b.texts.clear();
  b.made.clear();
  const Engine engine = checked_.query().engine();
  // The views of made texts are set once all are made: `texts` may move while it grows.
  auto view_made = [&] {
    for (const auto& m : b.made) out.fields[m.field] = std::string_view(b.texts).substr(m.at, m.size);
  };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const database::Cell cell = b.cells.cell(r, c);
      const std::size_t at = b.texts.size();
      std::string_view own;
      if (!database::cell_text_append(engine, columns_[c], cell, b.texts, own)) {
        // A value that cannot be written exactly ends the export after the rows before it.
        out.fields.resize(out.starts.back());
        std::erase_if(b.made, [&](const auto& m) { return m.field >= out.fields.size(); });
        view_made();
        out.count = r;
        out.failure = database::cell_refusal(engine, columns_[c], cell);
        return;
      }
      if (!cell.is_null() && (own.data() ? own.empty() : b.texts.size() == at)) {
        out.fields.push_back(empty_value());  // '' is a value, NULL none
        continue;
      }
      if (!own.data()) b.made.push_back({out.fields.size(), at, b.texts.size() - at});
      out.fields.push_back(own);
    }
    out.starts.push_back(out.fields.size());
  }
  view_made();
}

}  // namespace kv::exporter
