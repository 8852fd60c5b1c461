// load_database_tables and estimate_database_rows: catalogue reads only, no table is scanned. The
// list is bounded in time and can be cancelled by its id, as a preview is.
#include "database/bounded_job.h"
#include "database/engine_operations.h"
#include "database/source_commands.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// The list's statements run armed (catalogue reads: one after another, each short).
std::expected<std::vector<records::TableInfo>, CommandError> list_tables(const records::DatabaseConfig& c,
                                                                         Connector& connector, std::uint64_t limit_ms,
                                                                         JobStop& stop) {
  // Connecting comes before arm, so a job given up while it is still connecting learns of it at
  // the arm check and sends no catalogue query.
  auto s = open_source(c, connector, SourceUse::TableList);
  if (!s) return std::unexpected(s.error());
  Session& session = **s;
  (void)set_statement_limit(session, limit_ms);  // a wall behind the list's own limit
  // False means the job was given up already. load_database_tables reads a job's error only when
  // the job finished, so this text does not reach its result.
  if (!stop.arm(session)) return std::unexpected(CommandError{"abandoned", kStageLimit});
  auto tables = engine_operations(*engine_of(c.db_type)).list_tables(session, c);  // known once open
  // The error code belongs to the session, so it is taken here, while the session is still held.
  if (!tables) return std::unexpected(CommandError{std::move(tables.error()), kStageQuery, session.error_code()});
  return std::move(*tables);
}

// Whole milliseconds, cut off rather than rounded: 1234.9 ms gives "1234". The steady clock keeps
// changes of the system time out of it.
std::string duration_ms(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

// Runs list_tables as a bounded job. A cancelled list returns a short text, a timeout and a
// database failure share one logged error path, and only a finished job without an error fills the
// tables.
records::TableListResult load_database_tables(CancelRegistry& previews, const records::DatabaseConfig& c,
                                              const std::optional<std::string>& list_id,
                                              std::shared_ptr<Connector> connector, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  telemetry::debug_log(
      [&] { return "Loading tables from database: " + c.host + ":" + std::to_string(c.port) + "/" + c.database; });
  std::optional<CancelToken> token;
  // Without an id there is no token, run_bounded gets a null pointer, and only the time limit can
  // cut the list short.
  if (list_id) token = previews.register_count(*list_id);
  // The job holds its own copy of the configuration and a share of the connector, because an
  // abandoned job may still be running after this call has returned.
  auto work = [c, connector = std::move(connector),
               limit_ms = static_cast<std::uint64_t>(limit.count())](JobStop& stop) {
    auto r = list_tables(c, *connector, limit_ms, stop);
    stop.disarm();
    return r;
  };
  auto [end, listed] =
      run_bounded<std::vector<records::TableInfo>>(std::move(work), "table list", limit, token ? &*token : nullptr);
  // Done right after the wait and ahead of the three returns below, so the id is released however
  // the list ended.
  if (token) previews.unregister_count(*list_id, *token);
  records::TableListResult r;
  if (end == JobEnd::Cancelled) {
    r.error_details = "Table list cancelled";  // the user's own doing: nothing is logged
    return r;
  }
  // The timeout error is the starting value and is replaced only when the job finished. The
  // seconds are a whole-number division, so a limit of 30000 ms reads as 30.
  std::expected<std::vector<records::TableInfo>, CommandError> tables = std::unexpected(CommandError{
      "Loading the table list stopped after " + std::to_string(limit.count() / 1000) +
          " seconds because the database took too long to answer. Type the table name instead, or try again later.",
      kStageLimit,
      {}});
  if (end == JobEnd::Finished) tables = std::move(*listed);
  if (!tables) {
    // Logged before the text is moved into the result below; the other order would log an emptied
    // error.
    log_db_failure("db_query_failed",
                   {{"op", "list_tables"}, {"db_type", c.db_type}, {"duration_ms", duration_ms(start)}},
                   tables.error());
    r.error_details = std::move(tables.error().text);
    return r;
  }
  telemetry::log_event(telemetry::Level::Info, "db_query_completed",
                       {{"op", "list_tables"},
                        {"db_type", c.db_type},
                        {"tables", std::to_string(tables->size())},
                        {"duration_ms", duration_ms(start)}});
  r.success = true;
  r.tables = std::move(*tables);
  return r;
}

// Runs on the calling thread, with neither the time limit nor the cancel id of the list. An empty
// optional is a success without a number; an error is an unknown engine, a failed connection or a
// failed estimate.
std::expected<std::optional<std::int64_t>, std::string> estimate_database_rows(const records::DatabaseConfig& c,
                                                                               const std::string& table_name,
                                                                               Connector& connector) {
  const auto engine = engine_of(c.db_type);
  if (!engine) return std::unexpected(engine.error());
  // Checked before opening, so an engine without an estimate costs no connection.
  if (!engine_operations(*engine).estimate_rows) return std::optional<std::int64_t>();
  auto s = open_source(c, connector, SourceUse::Estimate);
  if (!s) return std::unexpected(std::move(s.error().text));
  return engine_operations(*engine).estimate_rows(**s, table_name);
}

}  // namespace kv::database
