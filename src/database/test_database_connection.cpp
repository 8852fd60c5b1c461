// test_database_connection: the engine's own test (engine_operations.h) timed and logged.
#include "database/engine_operations.h"
#include "database/source_commands.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// An unknown database type is reported as a connect-stage failure with an empty error code, since
// no session exists that could supply one.
std::expected<std::string, CommandError> run_test(const records::DatabaseConfig& c, Connector& connector) {
  const auto engine = engine_of(c.db_type);
  if (!engine) return std::unexpected(CommandError{engine.error(), kStageConnect, {}});
  return engine_operations(*engine).connection_test(c, connector);
}

}  // namespace

// Blocks until the engine's test returns; no limit is set here. A failure is returned in the
// result, with the general message and the details kept apart.
records::ConnectionTestResult test_database_connection(const records::DatabaseConfig& c, Connector& connector) {
  const auto start = Clock::now();
  telemetry::debug_log(
      [&] { return "Testing database connection for: " + c.host + ":" + std::to_string(c.port) + "/" + c.database; });
  auto outcome = run_test(c, connector);
  // Measured once, before any logging, so the result and the log entry carry the same time, on
  // failure as well as on success.
  const auto ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  records::ConnectionTestResult r;
  r.connection_time_ms = ms;
  if (!outcome) {
    // Comes before the error text is moved out below. The "sql" fallback for a missing auth method
    // affects only this log entry.
    log_db_failure(
        "db_connect_failed",
        {{"db_type", c.db_type}, {"auth_method", c.auth_method.value_or("sql")}, {"duration_ms", std::to_string(ms)}},
        outcome.error());
    r.success = false;
    r.message = "Connection failed";
    r.error_details = std::move(outcome.error().text);
    return r;
  }
  telemetry::log_event(telemetry::Level::Info, "db_connect_ok",
                       {{"db_type", c.db_type}, {"duration_ms", std::to_string(ms)}});
  r.success = true;
  r.message = *outcome;
  return r;
}

}  // namespace kv::database
