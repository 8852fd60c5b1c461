// Database work that the page waits for (a count, a preview, a table list) raced against a time
// limit and the user's cancel: the work runs as a blocking job (parallel/blocking.h) that owns
// what it uses, so work given up may outlive the call (the process's end waits for it). While the
// work's long statement runs it is armed: work given up then is stopped on the server from
// another thread (PostgreSQL cancel request, MySQL KILL QUERY, SQLite interrupt, SQL Server
// attention), asked again while the work still runs (a request can be lost on its way), and nobody
// waits for that. The caller's side on one thread; `JobStop` on the job's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_registry.h"
#include "database/failure.h"
#include "database/session.h"

namespace kv::database {

// Asks the server to stop the statement through `canceller`, as a blocking job nobody waits for;
// a failure to ask is a warning naming `what` ("count", "preview", "table list") on PostgreSQL
// and MySQL.
void cancel_detached(std::shared_ptr<Canceller> canceller, Engine engine, std::string_view what);

// The server's own limit on each statement of `session`, a wall behind the client's: PostgreSQL's
// statement_timeout (its failure answered), MySQL's MAX_EXECUTION_TIME and MariaDB's
// max_statement_time (failures ignored: each server knows one of the two). Nothing on SQLite and
// SQL Server.
std::expected<void, std::string> set_statement_limit(Session& session, std::uint64_t limit_ms);

// The work's side: whether it was given up, and the span in which the server is told to stop it.
class JobStop {
 public:
  // Arms the stop with `session`'s canceller (and its engine, which words a cancel that could not be
  // sent) right before the statement that may run long; false when the work was given up already
  // (then it sends nothing more).
  bool arm(Session& session);
  // Ends the armed span; answers the canceller when it was still armed.
  std::shared_ptr<Canceller> disarm();

 private:
  friend class BoundedRun;
  std::mutex mu_;
  bool abandoned_ = false;
  std::shared_ptr<Canceller> armed_;
  Engine engine_{};  // of the armed session
};

enum class JobEnd { Finished, Cancelled, TimedOut };

class BoundedRun {
 public:
  // Starts `work` as a blocking job and waits until it finishes, `limit` has passed, or `cancel`
  // (may be null) is cancelled. `failed` tells (once the work has finished) whether it failed: a
  // failure that arrives after the limit has passed is the limit's (a server's own limit, say).
  // Work given up while armed is stopped on the server (`what`: cancel_detached).
  static JobEnd run(std::move_only_function<void(JobStop&)> work, std::move_only_function<bool()> failed,
                    std::string_view what, std::chrono::milliseconds limit, const CancelToken* cancel);
};

// `work` (JobStop& → std::expected<T, CommandError>) bounded as above; the value only when it finished.
template <class T, class F>
std::pair<JobEnd, std::optional<std::expected<T, CommandError>>> run_bounded(F work, std::string_view what,
                                                                             std::chrono::milliseconds limit,
                                                                             const CancelToken* cancel) {
  auto out = std::make_shared<std::optional<std::expected<T, CommandError>>>();
  const JobEnd end = BoundedRun::run([out, work = std::move(work)](JobStop& stop) mutable { out->emplace(work(stop)); },
                                     [out] { return !**out; }, what, limit, cancel);
  if (end != JobEnd::Finished) return {end, std::nullopt};
  return {end, std::move(*out)};
}

}  // namespace kv::database
