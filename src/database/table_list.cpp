// load_database_tables and estimate_database_rows: catalogue reads only, no table is scanned. The
// list is bounded in time and can be cancelled by its id, as a preview is.
#include <unordered_map>

#include "core/text.h"
#include "database/bounded_job.h"
#include "database/operations.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kListPostgres =
    "\n        SELECT \n            table_name,\n            table_schema,\n            table_type\n        FROM information_schema.tables \n"
    "        WHERE table_schema = $1\n        ORDER BY table_name\n    ";
constexpr std::string_view kListMySql =
    "\n        SELECT \n            table_name,\n            table_schema,\n            table_type\n        FROM information_schema.tables \n"
    "        WHERE table_schema = ?\n        ORDER BY table_name\n    ";
constexpr std::string_view kListSqlServerHead =
    "\n        SELECT \n            TABLE_NAME,\n            TABLE_SCHEMA,\n            TABLE_TYPE\n        FROM INFORMATION_SCHEMA.TABLES \n"
    "        WHERE TABLE_SCHEMA = ";
constexpr std::string_view kListSqlServerTail = "\n        ORDER BY TABLE_NAME\n    ";
constexpr std::string_view kListSqlite =
    "\n        SELECT name, type \n        FROM sqlite_master \n        WHERE type IN ('table', 'view') \n        ORDER BY name\n    ";

using Estimates = std::unordered_map<std::string, std::int64_t>;

// All rows of one statement, or the client's text.
std::expected<std::pair<std::vector<Column>, RowBlock>, QueryError> run_all(Session& s, std::string_view sql, std::span<const Param> params = {}) {
  auto rows = s.query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  auto block = read_all(**rows);
  if (!block) return std::unexpected(QueryError{block.error()});
  return std::make_pair((*rows)->columns(), std::move(*block));
}

// name → count from a two-column result, rows with a NULL skipped.
void collect_estimates(Session& s, std::string_view sql, std::span<const Param> params, Estimates& out) {
  auto all = run_all(s, sql, params);
  if (!all) return;
  auto& [cols, block] = *all;
  if (cols.size() < 2) return;
  for (std::size_t r = 0; r < block.rows(); ++r) {
    auto name = cell_text(s.engine(), cols[0], block.cell(r, 0));
    auto count = cell_int64(s.engine(), cols[1], block.cell(r, 1));
    if (name && count) (*out.try_emplace(*name, 0).first).second = *count;
  }
}

// The list's statements run armed (catalogue reads: one after another, each short).
std::expected<std::vector<records::TableInfo>, Failure> list_tables(const records::DatabaseConfig& c, Connector& connector, std::uint64_t limit_ms,
                                                                    JobStop& stop) {
  auto s = open_source(c, connector, SourceUse::TableList);
  if (!s) return std::unexpected(s.error());
  const auto engine = engine_of(c.db_type);
  Session& session = **s;
  auto fail = [&](std::string text) { return std::unexpected(Failure{std::move(text), kStageQuery, session.error_code()}); };
  (void)set_statement_limit(session, limit_ms);  // a wall behind the list's own limit
  if (!stop.arm(session)) return std::unexpected(Failure{"abandoned", kStageLimit});
  std::vector<records::TableInfo> tables;
  if (*engine == Engine::Sqlite) {
    auto rows = session.query(kListSqlite);
    if (!rows) return fail((rows.error().at_prepare ? "Failed to prepare query: " : "Failed to execute query: ") + rows.error().text);
    const auto& cols = (*rows)->columns();
    RowBlock block;
    for (;;) {
      auto n = (*rows)->fetch(block, 256);
      if (!n) {
        telemetry::debug_log([&] { return "Error reading row: " + n.error(); });
        break;
      }
      if (*n == 0) break;
      for (std::size_t r = 0; r < block.rows(); ++r) {
        const Cell name = block.cell(r, 0), type = block.cell(r, 1);
        if (name.kind != 3 || type.kind != 3) {
          telemetry::debug_log([] { return std::string("Error reading row: a value is not text"); });
          continue;
        }
        std::string upper(type.bytes);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        tables.push_back(records::TableInfo{std::string(name.bytes), std::nullopt, upper, std::nullopt});
      }
      (void)cols;
    }
    return tables;
  }

  std::expected<std::pair<std::vector<Column>, RowBlock>, QueryError> list = std::unexpected(QueryError{});
  Estimates estimates;
  if (*engine == Engine::Postgres) {
    const std::vector<Param> params{c.schema.value_or("public")};
    list = run_all(session, kListPostgres, params);
    if (!list) return fail("Failed to query tables: " + list.error().text);
    collect_estimates(session,
                      "SELECT c.relname, c.reltuples::bigint FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                      "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') AND c.reltuples > 0",
                      params, estimates);
  } else if (*engine == Engine::MySql) {
    const std::vector<Param> params{c.database};
    list = run_all(session, kListMySql, params);
    if (!list) return fail("Failed to query tables: " + list.error().text);
    (void)session.execute("SET SESSION information_schema_stats_expiry = 0");
    collect_estimates(session,
                      "SELECT table_name, table_rows FROM information_schema.tables WHERE table_schema = ? AND table_type = 'BASE TABLE'",
                      params, estimates);
  } else {
    const std::string schema = sql_string_literal(c.schema.value_or("dbo"), session.dialect());
    list = run_all(session, std::string(kListSqlServerHead) + schema + std::string(kListSqlServerTail));
    if (!list) return fail("Failed to query tables: " + list.error().text);
    const std::string wide = schema.starts_with("N'") ? schema : "N" + schema;
    collect_estimates(session,
                      "SELECT t.name, SUM(p.rows) FROM sys.tables t JOIN sys.schemas s ON s.schema_id = t.schema_id "
                      "JOIN sys.partitions p ON p.object_id = t.object_id AND p.index_id IN (0, 1) WHERE s.name = " +
                          wide + " GROUP BY t.name",
                      {}, estimates);
  }
  auto& [cols, block] = *list;
  for (std::size_t r = 0; r < block.rows() && cols.size() >= 3; ++r) {
    auto text = [&](std::size_t col) { return cell_text(session.engine(), cols[col], block.cell(r, col)).value_or(""); };
    records::TableInfo t{text(0), text(1), text(2), std::nullopt};
    if (auto it = estimates.find(t.name); it != estimates.end()) t.row_count = it->second;
    tables.push_back(std::move(t));
  }
  return tables;
}

std::string duration_ms(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

records::TableListResult load_database_tables(const records::DatabaseConfig& c, const std::optional<std::string>& list_id,
                                              std::shared_ptr<Connector> connector, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  telemetry::debug_log([&] { return "Loading tables from database: " + c.host + ":" + std::to_string(c.port) + "/" + c.database; });
  std::optional<CancelToken> token;
  if (list_id) token = register_preview(*list_id);
  auto work = [c, connector = std::move(connector), limit_ms = static_cast<std::uint64_t>(limit.count())](JobStop& stop) {
    auto r = list_tables(c, *connector, limit_ms, stop);
    stop.disarm();
    return r;
  };
  auto [end, listed] = run_bounded<std::vector<records::TableInfo>>(std::move(work), engine_of(c.db_type).value_or(Engine::Sqlite), "table list",
                                                                   limit, token ? &*token : nullptr);
  if (token) unregister_preview(*list_id, *token);
  records::TableListResult r;
  if (end == JobEnd::Cancelled) {
    r.error_details = "Table list cancelled";  // the user's own doing: nothing is logged
    return r;
  }
  std::expected<std::vector<records::TableInfo>, Failure> tables = std::unexpected(Failure{
      "Loading the table list stopped after " + std::to_string(limit.count() / 1000) +
          " seconds because the database took too long to answer. Type the table name instead, or try again later.",
      kStageLimit, {}});
  if (end == JobEnd::Finished) tables = std::move(*listed);
  if (!tables) {
    log_db_failure("db_query_failed", {{"op", "list_tables"}, {"db_type", c.db_type}, {"duration_ms", duration_ms(start)}}, tables.error());
    r.error_details = std::move(tables.error().text);
    return r;
  }
  telemetry::log_event(telemetry::Level::Info, "db_query_completed",
                       {{"op", "list_tables"}, {"db_type", c.db_type}, {"tables", std::to_string(tables->size())}, {"duration_ms", duration_ms(start)}});
  r.success = true;
  r.tables = std::move(*tables);
  return r;
}

std::expected<std::optional<std::int64_t>, std::string> estimate_database_rows(const records::DatabaseConfig& c,
                                                                               const std::string& table_name, Connector& connector) {
  const auto engine = engine_of(c.db_type);
  if (!engine || *engine == Engine::Sqlite) return std::optional<std::int64_t>();
  auto s = open_source(c, connector, SourceUse::Estimate);
  if (!s) return std::unexpected(std::move(s.error().text));
  Session& session = **s;
  auto first_number = [&](std::string_view sql, std::span<const Param> params) -> std::expected<std::optional<std::int64_t>, std::string> {
    auto all = run_all(session, sql, params);
    if (!all) return std::unexpected("Estimate failed: " + all.error().text);
    auto& [cols, block] = *all;
    if (block.rows() == 0 || cols.empty()) return std::optional<std::int64_t>();
    return cell_int64(session.engine(), cols[0], block.cell(0, 0));
  };
  if (*engine == Engine::Postgres) {
    auto quoted = quote_sql_identifier(table_name, "postgresql");
    if (!quoted) return std::unexpected(quoted.error());
    const std::vector<Param> params{*quoted};
    auto v = first_number("SELECT reltuples::bigint FROM pg_class WHERE oid = to_regclass($1)", params);
    if (!v) return v;
    if (*v && **v > 0) return *v;
    return std::optional<std::int64_t>();
  }
  if (*engine == Engine::SqlServer) {
    auto quoted = quote_sql_identifier(table_name, "sqlserver");
    if (!quoted) return std::unexpected(quoted.error());
    std::string literal = sql_string_literal(*quoted, session.dialect());
    if (!literal.starts_with("N'")) literal = "N" + literal;
    auto v = first_number("SELECT SUM(rows) FROM sys.partitions WHERE object_id = OBJECT_ID(" + literal + ") AND index_id IN (0, 1)", {});
    if (!v || !*v) return v;
    return std::optional<std::int64_t>(std::max<std::int64_t>(0, **v));
  }
  // MySQL: "schema.table" split at the first dot, each part trimmed; no schema → the current database.
  Param schema;
  std::string table(text::trim(table_name));
  if (auto dot = table_name.find('.'); dot != std::string::npos) {
    schema = std::string(text::trim(std::string_view(table_name).substr(0, dot)));
    table = std::string(text::trim(std::string_view(table_name).substr(dot + 1)));
  }
  (void)session.execute("SET SESSION information_schema_stats_expiry = 0");
  const std::vector<Param> params{schema, table};
  return first_number("SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) AND TABLE_NAME = ?",
                      params);
}

}  // namespace kv::database
