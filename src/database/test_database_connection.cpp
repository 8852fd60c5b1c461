// test_database_connection: open, ask the server for its version (or the engine's own question:
// a database file reads its schema, so that a file that is not a database fails here with the
// engine's own reason), close.
#include "database/catalogue.h"
#include "database/engine_operations.h"
#include "database/source_commands.h"
#include "database/sql_text.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

std::expected<std::string, CommandError> run_test(const records::DatabaseConfig& c, Connector& connector) {
  const auto engine = engine_of(c.db_type);
  if (!engine) return std::unexpected(CommandError{engine.error(), kStageConnect, {}});
  const EngineOperations& ops = engine_operations(*engine);
  ConnectOptions options{config_timeout(c)};
  if (ops.test_bounds_io)
    options.io_timeout =
        std::chrono::duration_cast<std::chrono::seconds>(options.timeout + std::chrono::milliseconds(999));
  auto s = open_source(c, connector, SourceUse::ConnectionTest, options);
  if (!s) return std::unexpected(s.error());
  auto fail = [&](std::string text, bool read_failed = false) {
    return std::unexpected(CommandError{std::move(text), read_failed ? kStageRead : kStageQuery, (*s)->error_code()});
  };
  if (ops.connection_test) return ops.connection_test(**s, c);
  bool read_failed = false;
  auto v = first_text(**s, ops.version_query, &read_failed);
  if (!v && ops.test_failure_in_client_words)
    return fail((read_failed ? "Failed to read result row: " : "Query execution failed: ") + v.error().text,
                read_failed);
  if (!v) return fail("Query failed to " + located(c) + " at " + utc_now() + ": " + scrub_secrets(v.error().text, c));
  const std::string name(ops.name);
  return *v ? "Connected successfully to " + name + ": " + **v : "Connected successfully to " + name;
}

}  // namespace

records::ConnectionTestResult test_database_connection(const records::DatabaseConfig& c, Connector& connector) {
  const auto start = Clock::now();
  telemetry::debug_log(
      [&] { return "Testing database connection for: " + c.host + ":" + std::to_string(c.port) + "/" + c.database; });
  auto outcome = run_test(c, connector);
  const auto ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  records::ConnectionTestResult r;
  r.connection_time_ms = ms;
  if (!outcome) {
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
