#include "database/timed_count.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "database/row_cells.h"
#include "parallel/blocking.h"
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

// Asks the server to stop the statement, as a blocking job nobody waits for; a failure is a warning.
void cancel_detached(std::shared_ptr<Canceller> canceller, Engine engine) {
  parallel::start_blocking([canceller = std::move(canceller), engine] {
    auto r = canceller->cancel();
    if (r) return;
    if (engine == Engine::Postgres) telemetry::log_warning_message("Could not cancel abandoned Postgres count: " + r.error());
    else if (engine == Engine::MySql) telemetry::log_warning_message("Could not cancel abandoned MySQL count: " + r.error());
  });
}

// The count on its session; `job` tells it whether it was given up.
std::expected<std::uint64_t, Failure> count_on(Session& s, SourceQuery q, std::uint64_t limit_ms, CountJob& job) {
  const EngineWording& w = q.wording();
  auto fail = [&](std::string text, std::string_view stage) {
    return std::unexpected(Failure{std::move(text), stage, stage == kStageCheck ? std::string() : s.error_code()});
  };
  if (auto b = q.bind(s); !b) return std::unexpected(std::move(b.error().failure));
  const bool alone = use_wording(q.use()).count_alone;
  if (alone && q.engine() == Engine::MySql) {
    (void)s.execute("SET SESSION MAX_EXECUTION_TIME = " + std::to_string(limit_ms));
    (void)s.execute("SET SESSION max_statement_time = 30");
  } else if (alone && q.engine() == Engine::Postgres) {
    if (auto r = s.execute("SET statement_timeout = " + std::to_string(limit_ms)); !r)
      return fail(std::string(w.count_failed) + r.error(), kStageQuery);
  }
  std::optional<ReadOnlyScope> read_only;
  if (alone) {
    auto scope = ReadOnlyScope::begin(s, q);
    if (!scope) return std::unexpected(std::move(scope.error()));
    read_only.emplace(std::move(*scope));
  }
  {
    std::lock_guard lk(job.mu);
    if (job.abandoned) return fail("abandoned", kStageLimit);
    job.armed = s.canceller();
  }
  auto result = read_count(s, q);
  std::shared_ptr<Canceller> canceller;
  {
    std::lock_guard lk(job.mu);
    canceller = std::exchange(job.armed, nullptr);
  }
  if (canceller && !result && (q.engine() == Engine::Postgres || q.engine() == Engine::MySql))
    cancel_detached(std::move(canceller), q.engine());  // the statement failed while the guard was armed
  return result;
}

}  // namespace

std::expected<std::uint64_t, Failure> read_count(Session& s, const SourceQuery& q) {
  const EngineWording& w = q.wording();
  auto fail = [&](const std::string& text, std::string_view stage) {
    return std::unexpected(Failure{std::string(w.count_failed) + text, stage, s.error_code()});
  };
  auto rows = q.run(s, q.count());
  if (!rows) return fail(rows.error().text, kStageQuery);
  RowBlock block;
  auto n = (*rows)->fetch(block, 1);
  if (!n) return fail(n.error(), kStageRead);
  if (*n == 0 || (*rows)->columns().empty()) {
    if (w.count_needs_row) return fail("the query returned no rows", kStageRead);
    return 0;
  }
  auto v = cell_int64(q.engine(), (*rows)->columns()[0], block.cell(0, 0));
  std::expected<std::uint64_t, Failure> result = v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
  if (!v && w.count_needs_integer) result = fail("the count is not an integer", kStageRead);
  // Read the result to its end, so that the finished statement needs no stopping.
  RowBlock rest;
  while ((*rows)->fetch(rest, 16).value_or(0) > 0) {
  }
  return result;
}

CountOutcome count_on_own_connection(const SourceQuery& query, std::shared_ptr<Connector> connector, std::chrono::milliseconds limit,
                                     const CancelToken* cancel) {
  // A count that serves another statement connects before its limit starts.
  std::shared_ptr<Session> session;
  if (!use_wording(query.use()).count_alone) {
    auto opened = open_source(query.config(), *connector, query.use());
    if (!opened) return {CountOutcome::Failed, 0, std::move(opened.error())};
    session = std::move(*opened);
  }
  auto job = std::make_shared<CountJob>();
  const auto limit_ms = static_cast<std::uint64_t>(limit.count());
  // The job owns what it uses (the query, the job, a share of the connector and the session): an
  // abandoned count goes on after this call has returned.
  parallel::start_blocking([job, query, limit_ms, connector = std::move(connector), session = std::move(session)]() mutable {
    std::expected<std::uint64_t, Failure> r = std::unexpected(Failure{});
    if (!session) {
      auto opened = open_source(query.config(), *connector, query.use());
      if (opened) session = std::move(*opened);
      else r = std::unexpected(std::move(opened.error()));
    }
    if (session) r = count_on(*session, query, limit_ms, *job);
    session.reset();
    std::lock_guard lk(job->mu);
    job->outcome = std::move(r);
    job->cv.notify_all();
  });

  const auto deadline = Clock::now() + limit;
  std::unique_lock lk(job->mu);
  for (;;) {
    if (job->outcome) {
      if (*job->outcome) return {CountOutcome::Counted, **job->outcome, {}};
      return {CountOutcome::Failed, 0, job->outcome->error()};
    }
    const bool cancelled = cancel && cancel->cancelled();
    if (cancelled || Clock::now() >= deadline) {
      job->abandoned = true;
      if (auto armed = std::exchange(job->armed, nullptr)) cancel_detached(std::move(armed), query.engine());
      return {cancelled ? CountOutcome::Cancelled : CountOutcome::TimedOut, 0, {}};
    }
    job->cv.wait_until(lk, cancel ? std::min(deadline, Clock::now() + std::chrono::milliseconds(20)) : deadline);
  }
}

}  // namespace kv::database
