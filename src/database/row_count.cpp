// count_database_rows: the exact count of a table or custom query under the row filter. The count
// runs on a thread of its own; the command waits for the first of: the count, the user's cancel,
// the time limit. A count given up while its statement runs is stopped on the server from
// another thread (PostgreSQL cancel request, MySQL KILL QUERY, SQLite interrupt, SQL Server
// attention); nobody waits for that.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "database/operations.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "database/where_sql.h"
#include "preview/row_count_registry.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

struct CountJob {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::expected<std::uint64_t, Failure>> outcome;
  bool abandoned = false;
  std::shared_ptr<Canceller> armed;  // set while the count statement runs
};

// Asks the server to stop the statement, on a thread nobody waits for; a failure is a warning.
void cancel_detached(std::shared_ptr<Canceller> canceller, Engine engine) {
  std::thread([canceller = std::move(canceller), engine] {
    auto r = canceller->cancel();
    if (r) return;
    if (engine == Engine::Postgres) telemetry::log_warning_message("Could not cancel abandoned Postgres count: " + r.error());
    else if (engine == Engine::MySql) telemetry::log_warning_message("Could not cancel abandoned MySQL count: " + r.error());
  }).detach();
}

// The count statement for a dialect ("COUNT_BIG(*)" on SQL Server).
std::expected<std::string, std::string> count_statement(const CountRequest& req, const SqlDialect& dialect) {
  auto where = where_clause(req.filter, dialect);
  if (!where) return std::unexpected("Invalid filter: " + where.error());
  const std::string expr = req.config.db_type == "sqlserver" ? "COUNT_BIG(*)" : "COUNT(*)";
  if (req.query) {
    if (auto v = validate_custom_query(*req.query, req.config.db_type); !v) return std::unexpected(v.error());
    return "SELECT " + expr + " FROM (" + *req.query + ") AS subquery" + *where;
  }
  if (!req.table_name) return std::unexpected(std::string("Either table_name or query must be provided"));
  auto q = quote_sql_identifier(*req.table_name, req.config.db_type);
  if (!q) return std::unexpected(q.error());
  return "SELECT " + expr + " FROM " + *q + *where;
}

// The count on its own connection; `job` tells it whether it was given up.
std::expected<std::uint64_t, Failure> run_count_query(const CountRequest& req, std::string statement, std::uint64_t limit_ms,
                                                      Connector& connector, CountJob& job) {
  const auto& c = req.config;
  auto opened = open_source(c, connector, FailureWording::Bare);
  if (!opened) return std::unexpected(opened.error());
  const auto engine = engine_of(c.db_type);
  Session& s = **opened;
  auto fail = [&](std::string text, std::string_view stage) {
    return std::unexpected(Failure{std::move(text), stage, stage == kStageCheck ? std::string() : s.error_code()});
  };
  if (const SqlDialect d = s.dialect(); d.backslash_escapes != default_dialect(c.db_type).backslash_escapes) {
    auto rebuilt = count_statement(req, d);
    if (!rebuilt) return fail(rebuilt.error(), kStageCheck);
    statement = *rebuilt;
  }
  if (*engine == Engine::MySql) {
    (void)s.execute("SET SESSION MAX_EXECUTION_TIME = " + std::to_string(limit_ms));
    (void)s.execute("SET SESSION max_statement_time = 30");
  } else if (*engine == Engine::Postgres) {
    if (auto r = s.execute("SET statement_timeout = " + std::to_string(limit_ms)); !r) return fail("Count failed: " + r.error(), kStageQuery);
  }
  const bool read_only = req.query.has_value();
  if (read_only)
    if (auto b = s.begin_read_only(); !b) return fail("Count failed: " + b.error(), kStageQuery);
  {
    std::lock_guard lk(job.mu);
    if (job.abandoned) return fail("abandoned", kStageLimit);
    job.armed = s.canceller();
  }
  auto disarm = [&] {
    std::lock_guard lk(job.mu);
    return std::exchange(job.armed, nullptr);
  };
  std::expected<std::uint64_t, Failure> result = std::unexpected(Failure{});
  auto rows = s.query(statement);
  if (!rows) {
    result = fail("Count failed: " + rows.error().text, kStageQuery);
  } else {
    RowBlock block;
    auto n = (*rows)->fetch(block, 1);
    if (!n) {
      result = fail("Count failed: " + n.error(), kStageRead);
    } else if (*n == 0 || (*rows)->columns().empty()) {
      if (*engine == Engine::Sqlite || *engine == Engine::Postgres) result = fail("Count failed: the query returned no rows", kStageRead);
      else result = 0;
    } else {
      auto v = cell_int64(*engine, (*rows)->columns()[0], block.cell(0, 0));
      if (!v && *engine == Engine::Sqlite) result = fail("Count failed: the count is not an integer", kStageRead);
      else result = v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
      // Read the result to its end, so that the finished statement needs no stopping.
      RowBlock rest;
      while ((*rows)->fetch(rest, 16).value_or(0) > 0) {
      }
    }
    rows->reset();
  }
  if (auto canceller = disarm(); canceller && !result && (*engine == Engine::Postgres || *engine == Engine::MySql)) {
    cancel_detached(std::move(canceller), *engine);  // the statement failed while the guard was armed
  }
  if (read_only) s.end_read_only();
  return result;
}

struct Outcome {
  enum Kind { Counted, Cancelled, Failed } kind;
  std::uint64_t count = 0;
  Failure error;
};

Outcome count_rows_exact(const CountRequest& req, const preview::CancelToken& token, std::shared_ptr<Connector> connector,
                         std::chrono::milliseconds limit) {
  auto statement = count_statement(req, default_dialect(req.config.db_type));
  if (!statement) return {Outcome::Failed, 0, Failure{statement.error(), kStageCheck, {}}};
  auto job = std::make_shared<CountJob>();
  const auto limit_ms = static_cast<std::uint64_t>(limit.count());
  // The thread owns what it uses (the request, the job, a share of the connector): an abandoned
  // count goes on after this call has returned.
  std::thread([job, req, statement = *statement, limit_ms, connector = std::move(connector)] {
    auto r = run_count_query(req, statement, limit_ms, *connector, *job);
    std::lock_guard lk(job->mu);
    job->outcome = std::move(r);
    job->cv.notify_all();
  }).detach();

  const auto deadline = Clock::now() + limit;
  std::unique_lock lk(job->mu);
  for (;;) {
    if (job->outcome) {
      if (*job->outcome) return {Outcome::Counted, **job->outcome, {}};
      return {Outcome::Failed, 0, job->outcome->error()};
    }
    const bool cancelled = token.cancelled();
    if (cancelled || Clock::now() >= deadline) {
      job->abandoned = true;
      if (auto armed = std::exchange(job->armed, nullptr)) cancel_detached(std::move(armed), engine_of(req.config.db_type).value_or(Engine::Sqlite));
      if (cancelled) return {Outcome::Cancelled, 0, {}};
      return {Outcome::Failed, 0, Failure{"Counting stopped after " + std::to_string(limit.count() / 1000) + " seconds", kStageLimit, {}}};
    }
    job->cv.wait_for(lk, std::chrono::milliseconds(20));
  }
}

}  // namespace

std::expected<records::RowCountResult, std::string> count_database_rows(const CountRequest& req, std::shared_ptr<Connector> connector,
                                                                        std::chrono::milliseconds limit) {
  const preview::CancelToken token = preview::register_row_count(req.count_id);
  const auto start = Clock::now();
  const std::string source = req.query ? "query" : "table";
  Outcome outcome = count_rows_exact(req, token, std::move(connector), limit);
  preview::unregister_row_count(req.count_id, token);
  const std::string ms = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  const auto& c = req.config;
  switch (outcome.kind) {
    case Outcome::Cancelled: return records::RowCountResult{std::nullopt, true};
    case Outcome::Counted:
      telemetry::log_event(telemetry::Level::Info, "db_query_completed",
                           {{"op", "count"},
                            {"db_type", c.db_type},
                            {"source", source},
                            {"rows", std::to_string(outcome.count)},
                            {"filter", filter_in_force(req.filter) ? "true" : "false"},
                            {"duration_ms", ms}});
      return records::RowCountResult{outcome.count, false};
    case Outcome::Failed: break;
  }
  log_db_failure("db_query_failed", {{"op", "count"}, {"db_type", c.db_type}, {"source", source}, {"duration_ms", ms}}, outcome.error);
  return std::unexpected(std::move(outcome.error.text));
}

}  // namespace kv::database
