// SQL Server's row of the engines' table: cells as db-lib hands them over (sqlserver_cells.h), the
// names of custom queries held to this server (sqlserver_names.h), a custom query placed in its
// statements as the server reads it (sqlserver_placement.h), the guards on columns the client
// cannot read (sqlserver_guards.h), the catalogue's lists and estimates, how it writes SQL text and
// words its commands, and what its commands and exports do as SQL Server.
#include "database/catalogue.h"
#include "database/cell_values.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "database/sqlserver/sqlserver_cells.h"
#include "database/sqlserver/sqlserver_guards.h"
#include "database/sqlserver/sqlserver_names.h"
#include "database/sqlserver/sqlserver_placement.h"
#include "database/sqlserver/sqlserver_session.h"
#include "database/sqlserver/sqlserver_tables.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

bool binary(const Column&, const Cell&) { return false; }

CellRefusal refusal(const Column&, const Cell&) { return CellRefusal::None; }

SqlServerValue value_of(const Column& column, const Cell& cell) {
  return sqlserver_cell_value(column.wire_type, column.type, cell);
}

json::Value cell_json(const Column& column, const Cell& cell) {
  return sqlserver_value_to_json(value_of(column, cell));
}

bool text_append(const Column& column, const Cell& cell, std::string& arena, std::string_view&) {
  arena.append(database_value_text(value_of(column, cell)));
  return true;
}

std::optional<std::int64_t> cell_int64(const Column& column, const Cell& cell) {
  SqlServerValue v = value_of(column, cell);
  if (v.kind == SqlServerValue::Kind::Integer) return v.integer;
  return whole_number(v.text);
}

constexpr std::string_view kListHead =
    "\n        SELECT \n            TABLE_NAME,\n            TABLE_SCHEMA,\n            TABLE_TYPE\n        FROM "
    "INFORMATION_SCHEMA.TABLES \n"
    "        WHERE TABLE_SCHEMA = ";
constexpr std::string_view kListTail = "\n        ORDER BY TABLE_NAME\n    ";

std::expected<std::vector<records::TableInfo>, std::string> list_tables(Session& session,
                                                                        const records::DatabaseConfig& c) {
  const std::string schema = sql_string_literal(c.schema.value_or("dbo"), session.dialect());
  auto list = run_all(session, std::string(kListHead) + schema + std::string(kListTail));
  if (!list) return std::unexpected("Failed to query tables: " + list.error().text);
  const std::string wide = schema.starts_with("N'") ? schema : "N" + schema;
  Estimates estimates;
  collect_estimates(session,
                    "SELECT t.name, SUM(p.rows) FROM sys.tables t JOIN sys.schemas s ON s.schema_id = t.schema_id "
                    "JOIN sys.partitions p ON p.object_id = t.object_id AND p.index_id IN (0, 1) WHERE s.name = " +
                        wide + " GROUP BY t.name",
                    {}, estimates);
  return table_records(session, *list, estimates);
}

std::expected<std::optional<std::int64_t>, std::string> estimate_rows(Session& session, const std::string& table_name) {
  auto quoted = quote_sql_identifier(table_name, session.dialect());
  if (!quoted) return std::unexpected(quoted.error());
  std::string literal = sql_string_literal(*quoted, session.dialect());
  if (!literal.starts_with("N'")) literal = "N" + literal;
  auto v = first_number(
      session,
      "SELECT SUM(rows) FROM sys.partitions WHERE object_id = OBJECT_ID(" + literal + ") AND index_id IN (0, 1)", {});
  if (!v || !*v) return v;
  return std::optional<std::int64_t>(std::max<std::int64_t>(0, **v));
}

std::string quoted(std::string_view part) { return quoted_name(part, '[', ']'); }

// N'...' for text that is not ASCII; a backslash before a line break ends the literal, which goes
// on in a second one, as T-SQL drops a backslash followed by a line break inside a literal (line
// continuation). A backslash never escapes.
std::string literal(std::string_view value, bool) {
  bool wide = false;
  for (unsigned char c : value) wide |= c >= 0x80;
  const std::string_view open = wide ? "N'" : "'";
  std::string out(open);
  out.reserve(value.size() + 4);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      out += "''";
    } else if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '\n' || value[i + 1] == '\r')) {
      out += "\\' + ";
      out += open;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// '[' starts a character class in a LIKE pattern.
std::string contains(std::string_view value, bool backslash_escapes) {
  return contains_test("LIKE", value, "[", backslash_escapes, literal);
}

constexpr SqlWriting kWriting{.name = quoted, .literal = literal, .contains = contains};

// The test's failure as the client words it.
std::expected<std::string, CommandError> connection_test(const records::DatabaseConfig& c, Connector& connector) {
  auto s = open_source(c, connector, SourceUse::ConnectionTest);
  if (!s) return std::unexpected(std::move(s.error()));
  bool read_failed = false;
  auto v = first_text(**s, "SELECT @@VERSION", &read_failed);
  if (!v)
    return std::unexpected(
        CommandError{(read_failed ? "Failed to read result row: " : "Query execution failed: ") + v.error().text,
                     read_failed ? kStageRead : kStageQuery, (*s)->error_code()});
  return connected_text("SQL Server", *v);
}

void preview_step(PreviewStep step, std::string_view statement, std::size_t count) {
  telemetry::debug_log([&] {
    switch (step) {
      case PreviewStep::Executing:
        return "Executing SQL Server query: " + std::string(statement);
      case PreviewStep::Executed:
        return std::string("Query executed, getting result set...");
      case PreviewStep::Got:
        return "Got " + std::to_string(count) + " rows from SQL Server";
      case PreviewStep::Extracting:
        return std::string("Extracting column metadata...");
      case PreviewStep::Found:
        return "Found " + std::to_string(count) + " columns";
    }
    return std::string();
  });
}

// To NDJSON "Processing row {written}" at the rows read; to CSV "Processing row {read} of {total}".
records::ExportProgress export_progress(bool ndjson, const ExportCounts& c) {
  return row_progress(c.processed, ndjson ? c.written : c.processed, c.total, !ndjson);
}

// The columns are mapped from the statement's metadata, before any row.
std::optional<ColumnMappingLine> column_mapping(bool, std::size_t columns) {
  return ColumnMappingLine{"📊 Column mapping built from metadata: " + std::to_string(columns) + " columns", false};
}

std::string csv_commit_line(std::uint64_t rows) {
  return "📊 ✅ Processed " + std::to_string(rows) + " rows from SQL Server to CSV";
}

// The server's own reading of a query that the word check cannot see: its names, then where it ends.
std::expected<void, std::string> check_sqlserver_query(std::string_view query) {
  if (auto names = check_sqlserver_names(query); !names) return names;
  return check_sqlserver_option_clause(query);
}

// The preview's first rows by TOP, the count by COUNT_BIG; in the order of `SourceUse`.
constexpr EngineWording kWording[] = {
    kNoStatement,
    kNoStatement,
    kNoStatement,
    {.query = "SELECT TOP {n} * FROM ({q}) AS subquery{w}",
     .filtered_query = "SELECT TOP {n} * FROM ({q}) AS subquery{w}",
     .table = "SELECT TOP {n} {list} FROM {t}{w}",
     .prepare_failed = kQueryFailed,
     .run_failed = kQueryFailed,
     .read_failed = "Failed to get result set: "},
    count_row("SELECT COUNT_BIG(*) FROM ({q}) AS subquery{w}", "SELECT COUNT_BIG(*) FROM {t}{w}", false, false),
    export_row(kQueryFailed, kQueryFailed, kStreamError),
    export_row(kQueryFailed, kQueryFailed, kStreamError)};

const EngineWording& wording(SourceUse use) { return kWording[static_cast<int>(use)]; }

}  // namespace

const EngineOperations kSqlServerOperations{
    .engine = Engine::SqlServer,
    .db_type = "sqlserver",
    .name = "SQL Server",
    .open = open_sqlserver,
    .dialect = {.writing = &kWriting},
    .wording = wording,
    .cells = {.binary = binary, .refusal = refusal, .json = cell_json, .text_append = text_append, .int64 = cell_int64},
    .queries = &kSqlServerQueries,
    .parse_check = check_sqlserver_query,
    // A derived table's columns must have names of their own (error 8156): its list of column
    // names gives them by position.
    .query_by_position = "SELECT * FROM ({q}) AS _kv_by_position ({cols})",
    .select_list = sqlserver_select_list,
    .check_query_columns = check_sqlserver_query_columns,
    .place_query = place_sqlserver_query,
    .connection_test = connection_test,
    .list_tables = list_tables,
    .estimate_rows = estimate_rows,
    .preview_step = preview_step,
    .exports = {.count = ExportCount::OwnConnection,
                .progress = export_progress,
                .column_mapping = column_mapping,
                .csv_commit_line = csv_commit_line},
    .imports = &kSqlServerImports,
};

}  // namespace kv::database
