#include "database/sqlserver/sqlserver_guards.h"

#include <algorithm>

#include "core/text.h"
#include "database/row_cells.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

std::string normalised(std::string_view type_name) { return text::ascii_lower(text::trim(type_name)); }

std::expected<std::pair<std::vector<Column>, RowBlock>, std::string> first_result(Session& s, const std::string& sql) {
  auto rows = s.query(sql);
  if (!rows) return std::unexpected(rows.error().text);
  auto block = read_all(**rows);
  if (!block) return std::unexpected(block.error());
  return std::make_pair((*rows)->columns(), std::move(*block));
}

}  // namespace

bool is_unreadable_sqlserver_type(std::string_view type_name) {
  const std::string t = normalised(type_name);
  return t == "geometry" || t == "geography" || t == "sql_variant" || t == "hierarchyid";
}

namespace {

// Base types of a sql_variant whose default conversion to nvarchar (style 0) would change the
// value or read bytes as characters, and the style that writes them exactly: float and real in
// 17 (9) significant digits (style 3, SQL Server 2016 and later; an older server refuses the
// statement rather than shorten the number), money with its four decimals, datetime with its
// milliseconds and smalldatetime with its seconds, binary as "0x" and hexadecimal digits. Every
// other base type's default text is exact: integers, bit, decimal and numeric with their scale,
// date, time, datetime2 and datetimeoffset with all their fraction digits, uniqueidentifier, and
// character data.
struct VariantStyle {
  std::string_view base, as;
  int style;
};
constexpr VariantStyle kVariantStyles[] = {
    {"float", "float", 3},           {"real", "real", 3},
    {"money", "money", 2},           {"smallmoney", "smallmoney", 2},
    {"datetime", "datetime", 121},   {"smalldatetime", "smalldatetime", 120},
    {"binary", "varbinary(max)", 1}, {"varbinary", "varbinary(max)", 1},
};

// A sql_variant column as the text of its base value.
std::string variant_text_expression(std::string_view expr) {
  const std::string e(expr);
  std::string out = "CASE CONVERT(sysname, SQL_VARIANT_PROPERTY(" + e + ", 'BaseType'))";
  for (const auto& v : kVariantStyles)
    out += " WHEN '" + std::string(v.base) + "' THEN CONVERT(NVARCHAR(MAX), CONVERT(" + std::string(v.as) + ", " + e +
           "), " + std::to_string(v.style) + ")";
  return out + " ELSE CONVERT(NVARCHAR(MAX), " + e + ") END";
}

}  // namespace

std::optional<std::string> sqlserver_text_expression(std::string_view type_name, std::string_view expr) {
  const std::string t = normalised(type_name);
  if (t == "sql_variant") return variant_text_expression(expr);
  if (t == "geometry" || t == "geography" || t == "hierarchyid") return std::string(expr) + ".ToString()";
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> collect_unreadable_sqlserver_columns(
    const std::vector<ColumnTypeRow>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows)
    if (r.is_assembly_type || is_unreadable_sqlserver_type(r.type_name)) out.emplace_back(r.name, r.type_name);
  return out;
}

std::string sqlserver_statement_text(std::string_view text, const SqlDialect& dialect) {
  const std::string literal = sql_string_literal(text, dialect);
  const std::string wide = literal.starts_with("N'") ? literal : "N" + literal;
  // One piece: `text` between N' and ', each quote in it doubled.
  const auto quotes = static_cast<std::size_t>(std::ranges::count(text, '\''));
  if (wide.size() == text.size() + quotes + 3) return wide;
  return "CAST(N'' AS NVARCHAR(MAX)) + " + wide;
}

std::expected<SelectList, std::string> sqlserver_select_list(Session& session, const std::string& table) {
  const std::string sql =
      "SELECT c.name, t.name, t.is_assembly_type FROM sys.columns c          JOIN sys.types t ON c.user_type_id = "
      "t.user_type_id"
      "          WHERE c.object_id = OBJECT_ID(" +
      sql_string_literal(table, session.dialect()) + ") ORDER BY c.column_id";
  auto result = first_result(session, sql);
  if (!result) return std::unexpected("Could not read column types for " + table + ": " + result.error());
  auto& [cols, block] = *result;
  std::vector<ColumnTypeRow> rows;
  for (std::size_t r = 0; r < block.rows() && cols.size() >= 3; ++r) {
    auto name = cell_text(session.engine(), cols[0], block.cell(r, 0));
    auto type = cell_text(session.engine(), cols[1], block.cell(r, 1));
    if (!name || !type) continue;
    auto flag = cell_text(session.engine(), cols[2], block.cell(r, 2));
    rows.push_back(ColumnTypeRow{*name, *type, flag && (*flag == "true" || *flag == "1")});
  }
  SelectList out{"*", collect_unreadable_sqlserver_columns(rows)};
  if (rows.empty() || out.converted.empty()) return out;
  std::vector<std::string> columns;
  for (const auto& r : rows) {
    auto quoted = quote_sql_identifier(r.name, session.dialect());
    if (!quoted) return std::unexpected(quoted.error());
    auto expr = sqlserver_text_expression(r.type_name, *quoted);
    if (!expr && r.is_assembly_type) expr = *quoted + ".ToString()";
    columns.push_back(expr ? *expr + " AS " + *quoted : *quoted);
  }
  out.list = text::join(columns, ", ");
  return out;
}

std::expected<void, std::string> check_sqlserver_query_columns(Session& session, std::string_view query) {
  const std::string sql = "SELECT name, system_type_name, is_hidden FROM sys.dm_exec_describe_first_result_set(" +
                          sqlserver_statement_text(query, session.dialect()) + ", NULL, 0)";
  auto result = first_result(session, sql);
  if (!result) return {};  // the query itself will then report its own failure
  auto& [cols, block] = *result;
  std::vector<std::string> items;
  for (std::size_t r = 0; r < block.rows() && cols.size() >= 2; ++r) {
    auto type = cell_text(session.engine(), cols[1], block.cell(r, 1));
    if (!type) continue;
    std::string_view base = *type;
    base = text::trim(base.substr(0, base.find('(')));
    if (!is_unreadable_sqlserver_type(base)) continue;
    auto name = cell_text(session.engine(), cols[0], block.cell(r, 0)).value_or("(unnamed)");
    items.push_back(name + " (" + std::string(base) + ")");
  }
  if (items.empty()) return {};
  return std::unexpected(
      "This query returns " + std::string(items.size() == 1 ? "a column" : "columns") +
      " that cannot be read directly: " + text::join(items, ", ") +
      ". Convert them to text in the query itself, for example CONVERT(NVARCHAR(MAX), [column]) AS [column] for "
      "sql_variant, or [column].ToString() AS [column] for geography, geometry and hierarchyid.");
}

}  // namespace kv::database
