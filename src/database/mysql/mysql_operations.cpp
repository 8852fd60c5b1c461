// MySQL's and MariaDB's row of the engines' table: cells as the text protocol gives them (binary
// columns written as hex), the catalogue's lists and estimates, how it writes SQL text and words
// its commands, the views a custom query reaches judged as the query is, the query's own order kept
// inside the statements that read it, and what its commands and exports do as MySQL.
#include "core/text.h"
#include "core/utf8.h"
#include "database/bounded_job.h"
#include "database/catalogue.h"
#include "database/cell_values.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/mysql/mysql_session.h"
#include "database/mysql/mysql_tables.h"
#include "database/mysql/mysql_views.h"
#include "database/query_lexer.h"
#include "database/row_cells.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

bool binary(const Column& column, const Cell&) { return column.binary; }

CellRefusal refusal(const Column&, const Cell& cell) {
  return utf8::valid(cell.bytes) ? CellRefusal::None : CellRefusal::NotUtf8;
}

// A text-protocol cell the refusal let through is UTF-8 text.
json::Value cell_json(const Column&, const Cell& cell) { return json::Value(cell.bytes); }

bool text_append(const Column&, const Cell& cell, std::string&, std::string_view& own) {
  return own_utf8_text(cell.bytes, own);
}

std::optional<std::int64_t> cell_int64(const Column&, const Cell& cell) { return whole_number(cell.bytes); }

// MySQL's limit and MariaDB's, each ignored by the other server.
std::expected<void, std::string> set_limit(Session& s, std::uint64_t limit_ms) {
  (void)s.execute("SET SESSION MAX_EXECUTION_TIME = " + std::to_string(limit_ms));
  (void)s.execute("SET SESSION max_statement_time = 30");
  return {};
}

void cancel_unsent(std::string_view what, const std::string& error) {
  telemetry::log_warning_message("Could not cancel abandoned MySQL " + std::string(what) + ": " + error);
}

void stop_failed_count(std::shared_ptr<Canceller> canceller) {
  cancel_detached(std::move(canceller), Engine::MySql, "count");
}

// The test's read and write waits are bounded by its connect time-out.
std::expected<std::string, CommandError> connection_test(const records::DatabaseConfig& c, Connector& connector) {
  ConnectOptions options{config_timeout(c)};
  options.bounded_waits = true;
  auto s = open_source(c, connector, SourceUse::ConnectionTest, options);
  if (!s) return std::unexpected(std::move(s.error()));
  return version_test(**s, c, "SELECT VERSION()", "MySQL");
}

// "Processing row {written}" to NDJSON, "Processing row {written} of {total}" to CSV, at the rows
// written.
records::ExportProgress export_progress(bool ndjson, const ExportCounts& c) {
  return row_progress(c.written, c.written, c.total, !ndjson);
}

constexpr std::string_view kList =
    "\n        SELECT \n            table_name,\n            table_schema,\n            table_type\n        FROM "
    "information_schema.tables \n"
    "        WHERE table_schema = ?\n        ORDER BY table_name\n    ";

std::expected<std::vector<records::TableInfo>, std::string> list_tables(Session& session,
                                                                        const records::DatabaseConfig& c) {
  const std::vector<Param> params{c.database};
  auto list = run_all(session, kList, params);
  if (!list) return std::unexpected("Failed to query tables: " + list.error().text);
  (void)session.execute("SET SESSION information_schema_stats_expiry = 0");
  Estimates estimates;
  collect_estimates(session,
                    "SELECT table_name, table_rows FROM information_schema.tables WHERE table_schema = ? AND "
                    "table_type = 'BASE TABLE'",
                    params, estimates);
  return table_records(session, *list, estimates);
}

// "schema.table" split at the first dot, each part trimmed; no schema → the current database.
std::expected<std::optional<std::int64_t>, std::string> estimate_rows(Session& session, const std::string& table_name) {
  Param schema;
  std::string table(text::trim(table_name));
  if (auto dot = table_name.find('.'); dot != std::string::npos) {
    schema = std::string(text::trim(std::string_view(table_name).substr(0, dot)));
    table = std::string(text::trim(std::string_view(table_name).substr(dot + 1)));
  }
  (void)session.execute("SET SESSION information_schema_stats_expiry = 0");
  const std::vector<Param> params{schema, table};
  return first_number(session,
                      "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) "
                      "AND TABLE_NAME = ?",
                      params);
}

std::string quoted(std::string_view part) { return quoted_name(part, '`', '`'); }

std::string contains(std::string_view value, bool backslash_escapes) {
  return contains_test("LIKE", value, "", backslash_escapes, standard_literal);
}

constexpr SqlWriting kWriting{.name = quoted, .literal = standard_literal, .contains = contains};

// In the order of `SourceUse`.
constexpr std::string_view kQueryStreamFailed = "Query stream failed: ";
constexpr EngineWording kWording[] = {kNoStatement,
                                      kNoStatement,
                                      kNoStatement,
                                      kLimitPreview,
                                      count_row(kCountQuery, kCountTable, false, false),
                                      export_row(kQueryStreamFailed, kQueryStreamFailed, kStreamError),
                                      export_row(kQueryStreamFailed, kQueryStreamFailed, kStreamError)};

const EngineWording& wording(SourceUse use) { return kWording[static_cast<int>(use)]; }

// The estimate, the count and an NDJSON export name neither the server nor the time of a failed
// connect.
std::string connect_failed(SourceUse use, const records::DatabaseConfig& c, const ConnectError& e) {
  if (use != SourceUse::Estimate && use != SourceUse::Count && use != SourceUse::ExportNdjson)
    return connect_failure_text(c, e);
  return "Connection failed: " + (e.text.empty() ? std::string("connection timed out") : e.text);
}

// A custom query's statement is judged with every view it reaches (mysql_views.h); so is a table's
// select, read by name, for a user whose grants reach outside the database (FILE, SUPER, …): the
// read-only transaction stops every write to the database's tables, and nothing else a view read by
// name could do with another user's rights reaches past the database's bounds.
std::expected<std::optional<CheckedStatement>, std::variant<std::string, QueryError>> check_on_server(
    Session& session, std::string_view statement, std::string_view query, std::span<const std::string>) {
  if (query.empty()) {
    auto outside = grants_reach_outside(session);
    if (!outside) return std::unexpected(std::variant<std::string, QueryError>(std::move(outside.error())));
    if (!*outside) return std::nullopt;
    if (auto judged = judge_reached_views(session, statement, ViewReader::ByName); !judged)
      return std::unexpected(std::move(judged.error()));
    return std::nullopt;
  }
  if (auto judged = judge_reached_views(session, query, ViewReader::CustomQuery); !judged)
    return std::unexpected(std::move(judged.error()));
  return std::nullopt;
}

// Where a LIMIT keeps the query's own order, when its rows come in an order it asks for that no
// LIMIT, OFFSET or FETCH after it keeps on its own: the end of its ORDER BY, in the parentheses
// that wrap the whole query, if any (`(SELECT … ORDER BY k)`, `((SELECT …) ORDER BY k)`), as a byte
// of the query; none where it is not so ordered.
std::optional<std::size_t> order_without_limit(std::string_view query) {
  const LexedQuery lexed = lex_custom_query(query, kMySqlQueries);
  const auto& t = lexed.tokens;
  auto sign = [&](std::size_t k, std::string_view s) {
    return k < t.size() && t[k].kind == QueryToken::Kind::Sign && t[k].upper == s;
  };
  // The ')' that closes the '(' at `open`, or none.
  auto closing = [&](std::size_t open) -> std::optional<std::size_t> {
    std::size_t depth = 0;
    for (std::size_t k = open; k < t.size(); ++k) {
      if (sign(k, "(")) ++depth;
      if (sign(k, ")") && --depth == 0) return k;
    }
    return std::nullopt;
  };
  std::size_t first = 0, end = t.size();
  while (end - first >= 2 && sign(first, "(") && closing(first) == end - 1) ++first, --end;
  if (first == end) return std::nullopt;
  std::size_t depth = 0;
  bool ordered = false;
  for (std::size_t k = first; k < end; ++k) {
    if (sign(k, "(")) ++depth;
    if (sign(k, ")") && depth > 0) --depth;
    if (depth > 0 || t[k].kind != QueryToken::Kind::Word) continue;
    if (t[k].upper == "ORDER" && k + 1 < end && t[k + 1].kind == QueryToken::Kind::Word && t[k + 1].upper == "BY")
      ordered = true;
    else if (t[k].upper == "LIMIT" || t[k].upper == "OFFSET" || t[k].upper == "FETCH")
      ordered = false;
  }
  if (!ordered) return std::nullopt;
  return t[end - 1].end;
}

// Digits only: the row limit the program wrote.
bool row_limit(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The server orders a derived table's rows by its ORDER BY only where a LIMIT bounds it (without
// one the ORDER BY is dropped and the rows come in any order); with one, the derived table is
// filled in that order and read so (which the manual does not promise: the suites hold it on the
// servers they run). So a query ordered without a LIMIT is given one right after its ORDER BY
// (inside the parentheses that wrap a whole query, where a parenthesised query takes its own
// LIMIT): the statement's own row limit where it reads the first rows of the query and nothing
// else (`) AS subquery LIMIT n` right after it), else every row.
PlacedStatement keep_query_order(const PlacedStatement& statement, std::string_view query, bool ordered,
                                 std::span<const std::string>, bool) {
  if (!ordered || statement.query_at == std::string::npos) return statement;
  const std::optional<std::size_t> order_end = order_without_limit(query);
  if (!order_end) return statement;
  const std::size_t end = statement.query_at + query.size();
  constexpr std::string_view kFirstRows = ") AS subquery LIMIT ";
  const std::string_view after = std::string_view(statement.text).substr(end);
  std::string limit = "18446744073709551615";  // every row: the largest limit the server takes
  if (after.starts_with(kFirstRows) && row_limit(after.substr(kFirstRows.size())))
    limit = std::string(after.substr(kFirstRows.size()));
  PlacedStatement placed = statement;
  placed.text.insert(statement.query_at + *order_end, " LIMIT " + limit);
  return placed;
}

}  // namespace

const EngineOperations kMySqlOperations{
    .engine = Engine::MySql,
    .db_type = "mysql",
    .name = "MySQL",
    .open = open_mysql,
    .connect_failed = connect_failed,
    .dialect = {.writing = &kWriting, .backslash_escapes = true},
    .wording = wording,
    .cells = {.binary = binary, .refusal = refusal, .json = cell_json, .text_append = text_append, .int64 = cell_int64},
    .binary_columns = true,
    .queries = &kMySqlQueries,
    // A derived table refuses a repeated name ("Duplicate column name"); a common table
    // expression's column list names the columns by position.
    .query_by_position = "WITH _kv_by_position({cols}) AS ({q}) SELECT * FROM _kv_by_position",
    .place_query = keep_query_order,
    .check_on_server = check_on_server,
    .judges_table_reads = true,
    .stops = {.set_limit = set_limit, .unsent = cancel_unsent, .failed_count = stop_failed_count},
    .connection_test = connection_test,
    .list_tables = list_tables,
    .estimate_rows = estimate_rows,
    .exports = {.read = ExportRead::ReadAhead, .count = ExportCount::Beside, .progress = export_progress},
};

}  // namespace kv::database
