// preview_database_data: the first rows of a table or custom query, with the row filter as a WHERE
// clause and typed column descriptions. Custom queries are checked before anything of them is
// sent and run in a read-only transaction. A row that cannot be read fails the preview.
#include <map>
#include <unordered_map>

#include "database/list_derivations.h"
#include "database/operations.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "database/sqlserver_guards.h"
#include "database/where_sql.h"
#include "sources/analyze_columns.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// The preview's SELECT for a dialect (the SQL Server select list comes from its guard).
std::string preview_statement(Engine engine, const PreviewRequest& req, const std::string& where, std::uint32_t n,
                              const std::string& quoted_table, const std::string& select_list) {
  const std::string limit = std::to_string(n);
  if (req.query) {
    if (engine == Engine::SqlServer) return "SELECT TOP " + limit + " * FROM (" + *req.query + ") AS subquery" + where;
    if (engine == Engine::Sqlite) return "SELECT * FROM (" + *req.query + ")" + where + " LIMIT " + limit;
    return "SELECT * FROM (" + *req.query + ") AS subquery" + where + " LIMIT " + limit;
  }
  if (engine == Engine::SqlServer) return "SELECT TOP " + limit + " " + select_list + " FROM " + quoted_table + where;
  return "SELECT * FROM " + quoted_table + where + " LIMIT " + limit;
}

std::vector<records::ColumnInfo> infos_of(const std::vector<Column>& columns) {
  std::vector<records::ColumnInfo> out;
  for (const auto& c : columns) out.push_back(records::ColumnInfo{c.name, classify_db_column_type(c.type_name), true});
  return out;
}

// Columns the catalogue left as "string" typed again from the preview's rows.
std::vector<records::ColumnInfo> refine_string_column_types(std::vector<records::ColumnInfo> columns, const std::vector<json::Value>& rows) {
  const auto names = database::string_typed_columns(columns);
  if (names.empty()) return columns;
  const auto maps = database::json_objects_to_row_maps(rows);
  const auto analysed = sources::analyze_columns(names, maps, nullptr, std::nullopt);
  std::unordered_map<std::string, std::string> refined;
  for (const auto& a : analysed)
    if (a.type != "string") refined[a.name] = a.type;
  for (auto& c : columns) {
    auto it = refined.find(c.name);
    if (it == refined.end()) continue;
    telemetry::debug_log([&] { return "🔍 Refined column '" + c.name + "' type from '" + c.type + "' to '" + it->second + "' based on data analysis"; });
    c.type = it->second;
  }
  return columns;
}

std::expected<records::QueryResult, Failure> run_preview(const PreviewRequest& req, const std::string& where_default,
                                                         Connector& connector) {
  const auto& c = req.config;
  auto opened = open_source(c, connector);
  if (!opened) return std::unexpected(opened.error());
  const auto engine = engine_of(c.db_type);
  Session& s = **opened;
  auto fail = [&](std::string text, std::string_view stage) {
    return std::unexpected(Failure{std::move(text), stage, stage == kStageCheck ? std::string() : s.error_code()});
  };

  // The WHERE part in the connection's own literal rules (it differs from the default only when
  // the server reads backslashes differently).
  std::string where = where_default;
  if (const SqlDialect d = s.dialect(); d.backslash_escapes != default_dialect(c.db_type).backslash_escapes) {
    auto w = where_clause(req.filter, d);
    if (!w) return fail("Invalid filter: " + w.error(), kStageCheck);
    where = *w;
  }
  std::string quoted_table, select_list = "*";
  if (req.query) {
    if (auto v = validate_custom_query(*req.query, c.db_type); !v) return fail(v.error(), kStageCheck);
    if (*engine == Engine::SqlServer)
      if (auto g = check_sqlserver_query_columns(s, *req.query); !g) return fail(g.error(), kStageQuery);
  } else if (!req.table_name) {
    return fail("Either table_name or query must be provided", kStageCheck);
  } else {
    if (*engine == Engine::SqlServer) {
      auto list = sqlserver_select_list(s, *req.table_name, c.db_type);
      if (!list) return fail(list.error(), kStageQuery);
      select_list = list->list;
    }
    auto q = quote_sql_identifier(*req.table_name, c.db_type);
    if (!q) return fail(q.error(), kStageCheck);
    quoted_table = *q;
  }
  const std::string statement = preview_statement(*engine, req, where, req.preview_rows.value_or(100), quoted_table, select_list);
  if (*engine == Engine::SqlServer) telemetry::debug_log([&] { return "Executing SQL Server query: " + statement; });

  const bool read_only = req.query.has_value();
  if (read_only)
    if (auto b = s.begin_read_only(); !b) return fail("Query failed: " + b.error(), kStageQuery);
  struct EndReadOnly {
    Session& s;
    bool on;
    ~EndReadOnly() {
      if (on) s.end_read_only();
    }
  } end{s, read_only};

  auto rows = s.query(statement);
  if (!rows) {
    if (*engine == Engine::Sqlite)
      return fail((rows.error().at_prepare ? "Failed to prepare query: " : "Failed to execute query: ") + rows.error().text, kStageQuery);
    return fail("Query failed: " + rows.error().text, kStageQuery);
  }
  if (*engine == Engine::SqlServer) telemetry::debug_log([] { return std::string("Query executed, getting result set..."); });
  std::vector<Column> columns = (*rows)->columns();
  RowBlock all, part;
  all.reset(columns.size());
  for (;;) {
    auto n = (*rows)->fetch(part, 1024);
    if (!n) {
      // A row that cannot be read fails the preview: rows shown without it would look complete.
      const std::string prefix = *engine == Engine::SqlServer ? "Failed to get result set: "
                                 : *engine == Engine::Sqlite  ? "Error reading row: "
                                                              : "Query failed: ";
      return fail(prefix + n.error(), kStageRead);
    }
    if (*n == 0) break;
    for (std::size_t r = 0; r < part.rows(); ++r)
      for (std::size_t col = 0; col < part.columns(); ++col) {
        const Cell cell = part.cell(r, col);
        if (cell.is_null()) all.add_null();
        else all.add(cell.bytes, cell.kind);
      }
  }
  rows->reset();
  records::QueryResult result;
  result.query_used = statement;
  if (*engine == Engine::SqlServer) telemetry::debug_log([&] { return "Got " + std::to_string(all.rows()) + " rows from SQL Server"; });

  if (*engine == Engine::Sqlite) {
    result.rows = rows_to_objects(*engine, columns, all);
    std::vector<std::string> names;
    for (const auto& col : columns) names.push_back(col.name);
    const auto maps = database::json_objects_to_row_maps(result.rows);
    result.columns = database::analysed_columns_to_infos(sources::analyze_columns(names, maps, nullptr, std::nullopt));
  } else if (all.rows() > 0) {
    if (*engine == Engine::SqlServer) telemetry::debug_log([] { return std::string("Extracting column metadata..."); });
    s.resolve_type_names(columns);
    result.rows = rows_to_objects(*engine, columns, all);
    if (*engine == Engine::SqlServer) telemetry::debug_log([&] { return "Found " + std::to_string(columns.size()) + " columns"; });
    result.columns = refine_string_column_types(infos_of(columns), result.rows);
  }
  result.total_rows = result.rows.size();
  return result;
}

}  // namespace

records::DatabasePreviewResult preview_database_data(const PreviewRequest& req, Connector& connector) {
  const auto& c = req.config;
  telemetry::debug_log([&] { return "Previewing database data for: " + c.host + ":" + std::to_string(c.port) + "/" + c.database; });
  records::DatabasePreviewResult out;
  auto where = where_clause(req.filter, default_dialect(c.db_type));
  if (!where) {
    out.error_details = "Invalid filter: " + where.error();
    return out;
  }
  const auto start = Clock::now();
  const std::string source = req.query ? "query" : "table";
  auto result = run_preview(req, *where, connector);
  const std::string ms = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (!result) {
    log_db_failure("db_query_failed", {{"op", "preview"}, {"db_type", c.db_type}, {"source", source}, {"duration_ms", ms}}, result.error());
    out.error_details = std::move(result.error().text);
    return out;
  }
  telemetry::log_event(telemetry::Level::Info, "db_query_completed",
                       {{"op", "preview"},
                        {"db_type", c.db_type},
                        {"source", source},
                        {"rows", std::to_string(result->rows.size())},
                        {"columns", std::to_string(result->columns.size())},
                        {"duration_ms", ms}});
  out.success = true;
  out.data = std::move(*result);
  return out;
}

}  // namespace kv::database
