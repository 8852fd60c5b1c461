// test_database_connection: open, ask the server for its version (SQLite: read the schema, so that
// a file that is not a database fails here with SQLite's own reason), close.
#include "database/engine_operations.h"
#include "database/operations.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// The first cell of the first row as text, or none.
std::expected<std::optional<std::string>, QueryError> first_text(Session& s, std::string_view sql,
                                                                 bool* read_failed = nullptr) {
  auto rows = s.query(sql);
  if (!rows) return std::unexpected(rows.error());
  RowBlock block;
  auto n = (*rows)->fetch(block, 1);
  if (!n) {
    if (read_failed) *read_failed = true;
    return std::unexpected(QueryError{n.error()});
  }
  if (*n == 0 || (*rows)->columns().empty()) return std::optional<std::string>();
  auto text = cell_text(s.engine(), (*rows)->columns()[0], block.cell(0, 0));
  // The rest of the batch is read too: an error after the first row fails the test.
  if (auto end = read_to_end(**rows); !end) {
    if (read_failed) *read_failed = true;
    return std::unexpected(QueryError{end.error()});
  }
  return text;
}

std::expected<std::string, CommandError> run_test(const records::DatabaseConfig& c, Connector& connector) {
  const auto engine = engine_of(c.db_type);
  if (!engine) return std::unexpected(CommandError{"Unsupported database type", kStageConnect, {}});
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
  if (ops.file_database) {
    const std::string path = *sqlite_database_path(c);
    // SQLite opens any file lazily: only reading a page tells a database from, say, a CSV file.
    auto one = first_text(**s, "SELECT count(*) FROM sqlite_master");
    if (!one || !*one) {
      const std::string why = one ? std::string("no row") : one.error().text;
      return fail("Query failed for SQLite file '" + path + "' at " + utc_now() + ": " + why);
    }
    return "Connected successfully to SQLite database: " + path;
  }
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
