// SQLite's row of the engines' table: the record's database file, cells by their storage class, the
// file's tables and views, how it writes SQL text and words its commands, and what its commands
// and exports do with a database that is a file.
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/utf8.h"
#include "database/catalogue.h"
#include "database/cell_values.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/row_cells.h"
#include "database/sqlite/sqlite_session.h"
#include "database/sqlite/sqlite_tables.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

// The storage classes of the cells the session gives.
constexpr std::uint8_t kInteger = 1, kFloat = 2, kText = 3, kBlob = 4;

std::int64_t as_int(std::string_view b) {
  std::int64_t v = 0;
  std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
  return v;
}
double as_double(std::string_view b) {
  double v = 0;
  std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
  return v;
}

// The record's file: `connection_string` when `use_connection_string`, else `database`.
std::expected<std::string, std::string> database_file(const records::DatabaseConfig& config) {
  if (!config.use_connection_string) return config.database;
  if (!config.connection_string)
    return std::unexpected(std::string("Connection string (file path) is required for SQLite"));
  return *config.connection_string;
}

std::expected<std::unique_ptr<Session>, ConnectError> open_file(const records::DatabaseConfig& config,
                                                                const ConnectOptions&, const ConnectorFiles& files) {
  auto path = database_file(config);
  if (!path) return std::unexpected(ConnectError{ConnectError::Kind::Complete, path.error()});
  return open_sqlite(files.env, *path);
}

bool binary(const Column&, const Cell& cell) { return cell.kind == kBlob; }

CellRefusal refusal(const Column&, const Cell& cell) {
  if (cell.kind == kInteger || cell.kind == kFloat) return CellRefusal::None;
  return utf8::valid(cell.bytes) ? CellRefusal::None : CellRefusal::NotUtf8;
}

json::Value cell_json(const Column&, const Cell& cell) {
  if (cell.kind == kInteger) return json::Value(as_int(cell.bytes));
  if (cell.kind == kFloat) {
    const double d = as_double(cell.bytes);
    return std::isfinite(d) ? json::Value(d) : json::Value(plain_float_text(d));
  }
  return json::Value(cell.bytes);
}

bool text_append(const Column&, const Cell& cell, std::string& arena, std::string_view& own) {
  if (cell.kind == kInteger) return append_integer(as_int(cell.bytes), arena);
  if (cell.kind == kFloat) return arena.append(plain_float_text(as_double(cell.bytes))), true;
  return own_utf8_text(cell.bytes, own);
}

std::optional<std::int64_t> cell_int64(const Column&, const Cell& cell) {
  if (cell.kind == kInteger) return as_int(cell.bytes);
  return std::nullopt;
}

// SQLite's result code of a statement its authorizer refused (SQLITE_AUTH).
constexpr std::string_view kNotAuthorized = "23";

// The statement prepared: its authorizer refuses what a custom query, or the read of a table or
// view chosen by name (no query), may not do, in the words of the one or the other.
std::expected<std::optional<CheckedStatement>, std::variant<std::string, QueryError>> check_on_server(
    Session& session, std::string_view statement, std::string_view query, std::span<const std::string>) {
  using Verdict = std::variant<std::string, QueryError>;
  session.judge_as_table_read(query.empty());
  auto prepared = session.query(statement);
  if (prepared) return std::nullopt;
  if (session.error_code() == kNotAuthorized)
    return std::unexpected(Verdict(std::in_place_type<std::string>, std::move(prepared.error().text)));
  return std::unexpected(Verdict(std::in_place_type<QueryError>, std::move(prepared.error())));
}

constexpr std::string_view kList =
    "\n        SELECT name, type \n        FROM sqlite_master \n        WHERE type IN ('table', 'view') \n        "
    "ORDER BY name\n    ";

// The file's tables and views, without schemas or estimates; a row that cannot be read ends the
// list with the rows before it.
std::expected<std::vector<records::TableInfo>, std::string> list_tables(Session& session,
                                                                        const records::DatabaseConfig&) {
  auto rows = session.query(kList);
  if (!rows)
    return std::unexpected((rows.error().at_prepare ? "Failed to prepare query: " : "Failed to execute query: ") +
                           rows.error().text);
  std::vector<records::TableInfo> tables;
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
      if (name.kind != kText || type.kind != kText) {
        telemetry::debug_log([] { return std::string("Error reading row: a value is not text"); });
        continue;
      }
      std::string upper(type.bytes);
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      tables.push_back(records::TableInfo{std::string(name.bytes), std::nullopt, upper, std::nullopt});
    }
  }
  return tables;
}

std::string quoted(std::string_view part) { return double_quoted_name(part); }

std::string contains(std::string_view value, bool backslash_escapes) {
  return contains_test("LIKE", value, "", backslash_escapes, standard_literal);
}

constexpr SqlWriting kWriting{.name = quoted, .literal = standard_literal, .contains = contains};

// The statement's prepare and run fail apart; the preview without the subquery's name. In the
// order of `SourceUse`.
constexpr std::string_view kPrepareFailed = "Failed to prepare query: ";
constexpr std::string_view kExecuteFailed = "Failed to execute query: ";
constexpr EngineWording kWording[] = {kNoStatement,
                                      kNoStatement,
                                      kNoStatement,
                                      {.query = "SELECT * FROM ({q}){w} LIMIT {n}",
                                       .filtered_query = "SELECT * FROM ({q}){w} LIMIT {n}",
                                       .table = "SELECT * FROM {t}{w} LIMIT {n}",
                                       .prepare_failed = kPrepareFailed,
                                       .run_failed = kExecuteFailed,
                                       .read_failed = "Error reading row: "},
                                      count_row(kCountQuery, kCountTable, true, true),
                                      export_row(kPrepareFailed, kExecuteFailed, "Error processing row: "),
                                      export_row(kPrepareFailed, kQueryFailed, "Failed to read row: ")};

const EngineWording& wording(SourceUse use) { return kWording[static_cast<int>(use)]; }

// A failed open names the file, and the time where the use says when.
std::string connect_failed(SourceUse use, const records::DatabaseConfig& c, const ConnectError& e) {
  const std::string path = database_file(c).value_or("");
  switch (use) {
    case SourceUse::Estimate:
    case SourceUse::Count:
      return "Failed to open SQLite database '" + path + "': " + e.text;
    case SourceUse::ExportNdjson:
      return "Failed to open SQLite database: " + e.text;
    default:
      return "Failed to open SQLite database '" + path + "' at " + utc_now() + ": " + e.text;
  }
}

// SQLite opens any file lazily: only reading a page tells a database from, say, a CSV file.
std::expected<std::string, CommandError> connection_test(const records::DatabaseConfig& c, Connector& connector) {
  auto s = open_source(c, connector, SourceUse::ConnectionTest);
  if (!s) return std::unexpected(std::move(s.error()));
  const std::string path = database_file(c).value_or("");
  auto one = first_text(**s, "SELECT count(*) FROM sqlite_master");
  if (!one || !*one) {
    const std::string why = one ? std::string("no row") : one.error().text;
    return std::unexpected(CommandError{"Query failed for SQLite file '" + path + "' at " + utc_now() + ": " + why,
                                        kStageQuery, (*s)->error_code()});
  }
  return "Connected successfully to SQLite database: " + path;
}

// No total is counted: "Processing row {written}", the rows written standing for the total.
records::ExportProgress export_progress(bool, const ExportCounts& c) {
  records::ExportProgress p = row_progress(c.written, c.written, c.total, false);
  p.total_rows = c.written;
  return p;
}

}  // namespace

constexpr std::string_view kByPosition = "WITH _kv_by_position({cols}) AS ({q}) SELECT * FROM _kv_by_position";
static_assert(kByPosition.find(kByPositionName) == 5, "the authorizer reads the expression by its name");

const EngineOperations kSqliteOperations{
    .engine = Engine::Sqlite,
    .db_type = "sqlite",
    .name = "SQLite",
    .open = open_file,
    .database_file = database_file,
    .connect_failed = connect_failed,
    .dialect = {.writing = &kWriting},
    .wording = wording,
    .cells = {.binary = binary, .refusal = refusal, .json = cell_json, .text_append = text_append, .int64 = cell_int64},
    .types_from_rows = true,
    .queries = &kSqliteQueries,
    // A subquery renames a repeated name ("id:1"); a common table expression's column list names
    // the columns by position.
    .query_by_position = kByPosition,
    .check_on_server = check_on_server,
    .judges_table_reads = true,
    .connection_test = connection_test,
    .list_tables = list_tables,
    .exports = {.count = ExportCount::None, .progress = export_progress},
};

}  // namespace kv::database
