#include "database/bounded_job.h"

#include <condition_variable>
#include <utility>

#include "database/engine_operations.h"
#include "parallel/blocking.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// What the caller and the job share; the job keeps it alive after a caller that gave up.
struct Shared {
  JobStop stop;
  std::condition_variable cv;  // with stop's lock: the work finished
  bool done = false;
};

// A request to stop a statement that could not be sent: logged where the engine logs it.
void warn_not_cancelled(Engine engine, const std::string& what, const std::string& error) {
  if (const auto unsent = engine_operations(engine).stops.unsent) unsent(what, error);
}

}  // namespace

void cancel_detached(std::shared_ptr<Canceller> canceller, Engine engine, std::string_view what) {
  auto cancel = [canceller, engine, what = std::string(what)] {
    if (auto r = canceller->cancel(); !r) warn_not_cancelled(engine, what, r.error());
  };
  // Asked here when the system refuses a thread: a cancel request is short.
  if (!parallel::start_blocking(cancel)) cancel();
}

std::expected<void, std::string> set_statement_limit(Session& s, std::uint64_t limit_ms) {
  const auto set_limit = engine_operations(s.engine()).stops.set_limit;
  return set_limit ? set_limit(s, limit_ms) : std::expected<void, std::string>();
}

bool JobStop::arm(Session& session) {
  std::lock_guard lk(mu_);
  if (abandoned_) return false;
  armed_ = session.canceller();
  engine_ = session.engine();
  return true;
}

std::shared_ptr<Canceller> JobStop::disarm() {
  std::lock_guard lk(mu_);
  return std::exchange(armed_, nullptr);
}

JobEnd BoundedRun::run(std::move_only_function<void(JobStop&)> work, std::move_only_function<bool()> failed,
                       std::string_view what, std::chrono::milliseconds limit, const CancelToken* cancel) {
  auto shared = std::make_shared<Shared>();
  auto job = [shared, work = std::move(work)]() mutable {
    work(shared->stop);
    work = nullptr;  // what the work owned goes before the caller is told
    std::lock_guard lk(shared->stop.mu_);
    shared->done = true;
    shared->cv.notify_all();
  };
  // When the system refuses the job a thread it runs here, to its end: the work is then neither
  // bounded in time nor cancellable, but it is done.
  auto held = std::make_shared<decltype(job)>(std::move(job));
  if (!parallel::start_blocking([held] { (*held)(); })) (*held)();

  const auto deadline = Clock::now() + limit;
  std::unique_lock lk(shared->stop.mu_);
  for (;;) {
    const bool late = Clock::now() >= deadline;
    if (shared->done) return late && failed() ? JobEnd::TimedOut : JobEnd::Finished;
    const bool cancelled = cancel && cancel->cancelled();
    if (cancelled || late) {
      shared->stop.abandoned_ = true;
      if (auto armed = std::exchange(shared->stop.armed_, nullptr)) {
        const Engine engine = shared->stop.engine_;
        // Asked again while the work still runs: a request can be lost on the way (PostgreSQL
        // drops a cancel that reaches the backend while it reads the statement's next protocol
        // message; a KILL QUERY that comes before the statement starts finds nothing to stop).
        // The asking ends with the work, or after about ten seconds (the server's own statement
        // limit stays behind it).
        auto asked = parallel::start_blocking([shared, armed, engine, what = std::string(what)] {
          constexpr int kAsks = 10;
          for (int ask = 0; ask < kAsks; ++ask) {
            if (auto r = armed->cancel(); !r && ask == 0) warn_not_cancelled(engine, what, r.error());
            std::unique_lock wait(shared->stop.mu_);
            if (shared->cv.wait_for(wait, std::chrono::seconds(1), [&] { return shared->done; })) return;
          }
        });
        // Without a thread to ask again on, asked once (the lock is held here).
        if (!asked)
          if (auto r = armed->cancel(); !r) warn_not_cancelled(engine, std::string(what), r.error());
      }
      return cancelled ? JobEnd::Cancelled : JobEnd::TimedOut;
    }
    // The token has waiters of its own: look at it every few milliseconds.
    shared->cv.wait_until(lk, cancel ? std::min(deadline, Clock::now() + std::chrono::milliseconds(20)) : deadline);
  }
}

}  // namespace kv::database
