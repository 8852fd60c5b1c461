// count_database_rows: the exact count of a table or custom query under the row filter, on a
// connection of its own, raced against the user's cancel and the time limit (timed_count.h).
#include "database/source_commands.h"
#include "database/source_query.h"
#include "database/timed_count.h"
#include "database/where_sql.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// Plans the count and runs it, folding a timeout into Failed with its own text and stage, so that
// the caller has a single failure path.
CountOutcome count_rows_exact(const CountRequest& req, const CancelToken& token, std::shared_ptr<Connector> connector,
                              std::chrono::milliseconds limit) {
  auto q = SourceQuery::plan({req.config, req.table_name, req.query, req.filter, std::nullopt}, SourceUse::Count);
  // A request that cannot be planned, such as one with a bad filter or neither table nor query,
  // ends here before the connector is used.
  if (!q) return {CountOutcome::Failed, 0, std::move(q.error().failure)};
  auto outcome = count_on_own_connection(*q, std::move(connector), limit, &token);
  if (outcome.kind == CountOutcome::TimedOut)
    return {
        // Whole seconds, rounded down: a limit of 30000 ms reads "30 seconds", one of 1500 ms "1
        // seconds".
        CountOutcome::Failed, 0,
        CommandError{"Counting stopped after " + std::to_string(limit.count() / 1000) + " seconds", kStageLimit, {}}};
  return outcome;
}

}  // namespace

std::expected<records::RowCountResult, std::string> count_database_rows(CancelRegistry& counts, const CountRequest& req,
                                                                        std::shared_ptr<Connector> connector,
                                                                        std::chrono::milliseconds limit) {
  // Registered before planning starts, so the token exists for the whole of the work it may have
  // to stop.
  const CancelToken token = counts.register_count(req.count_id);
  const auto start = Clock::now();
  const std::string source = req.query ? "query" : "table";
  CountOutcome outcome = count_rows_exact(req, token, std::move(connector), limit);
  // Done before the outcome is looked at, so that every outcome, failures included, takes the id
  // out of the registry.
  counts.unregister_count(req.count_id, token);
  const std::string ms =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  const auto& c = req.config;
  switch (outcome.kind) {
    case CountOutcome::Cancelled:
      // A cancel is an answer and not an error: it carries no count, and neither a completed nor a
      // failed event is logged.
      return records::RowCountResult{std::nullopt, true};
    case CountOutcome::Counted:
      telemetry::log_event(telemetry::Level::Info, "db_query_completed",
                           {{"op", "count"},
                            {"db_type", c.db_type},
                            {"source", source},
                            {"rows", std::to_string(outcome.count)},
                            {"filter", filter_in_force(req.filter) ? "true" : "false"},
                            {"duration_ms", ms}});
      return records::RowCountResult{outcome.count, false};
    case CountOutcome::TimedOut:
    // count_rows_exact has already turned a timeout into Failed, so its text is logged and
    // returned like that of any other failure.
    case CountOutcome::Failed:
      break;
  }
  // Logged before the return below, which moves the text out of `outcome.error`.
  log_db_failure("db_query_failed", {{"op", "count"}, {"db_type", c.db_type}, {"source", source}, {"duration_ms", ms}},
                 outcome.error);
  return std::unexpected(std::move(outcome.error.text));
}

}  // namespace kv::database
