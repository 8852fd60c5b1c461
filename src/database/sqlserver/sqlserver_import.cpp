// What SQL Server writes and runs for the CSV import (import/): the import table's DDL, the INSERT
// … SELECT FROM OPENJSON statement of a batch, the bulk load's limits and the transaction around a
// batch's bulk loads. Every identifier is bracket-quoted and every path and name inside a string
// literal has its quotes doubled, so no name from a CSV file or the user breaks out of its place.
#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "database/sqlserver/sqlserver_tables.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

// "[name]" with every "]" doubled.
std::string bracket(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

// A string literal body: every "'" doubled.
std::string string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

bool plain_name(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (const char32_t c = utf8::next(s, i); c != '_' && !text::is_alphanumeric(c)) return false;
  return true;
}

// Text columns are NVARCHAR(255) so that any character survives whatever the server's code page.
std::string column_type(std::string_view type) {
  if (type == "date") return "DATE";
  if (type == "datetime") return "DATETIME";
  if (type == "integer") return "BIGINT";
  if (type == "decimal" || type == "number") return "FLOAT";
  if (type == "boolean") return "BIT";
  return "NVARCHAR(255)";
}

std::string create_table(std::string_view table, std::span<const records::CsvColumn> columns,
                         std::span<const std::string> stored, bool overwrite) {
  std::string sql;
  // OBJECT_ID reads its argument as a (possibly dotted) name: a name of letters, digits and "_"
  // goes in as it is, any other in brackets.
  if (overwrite)
    sql += "IF OBJECT_ID('" + string_body(plain_name(table) ? std::string(table) : bracket(table)) +
           "', 'U') IS NOT NULL DROP TABLE " + bracket(table) + ";\n";
  sql += "CREATE TABLE " + bracket(table) + " (\n";
  sql += "    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n";
  std::vector<std::string> lines;
  lines.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i)
    lines.push_back("    " + bracket(stored[i]) + " " + column_type(columns[i].type) +
                    (columns[i].nullable ? " NULL" : " NOT NULL"));
  sql += text::join(lines, ",\n");
  sql += "\n);";
  return sql;
}

std::string drop_table(std::string_view table) { return "DROP TABLE " + bracket(table); }

// A name SQL Server's JSON path reads unquoted: an ASCII letter or "_", then letters, digits, "_".
bool plain_path_key(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A column's type inside the WITH clause.
std::string json_column_type(std::string_view type) {
  if (type == "date") return "DATE";
  if (type == "datetime") return "DATETIME2";
  if (type == "integer") return "BIGINT";
  if (type == "decimal" || type == "number") return "FLOAT";
  if (type == "boolean") return "BIT";
  return "NVARCHAR(500)";
}

// The document travels apart from the statement, as its parameter @P1.
std::string insert_from_json(std::string_view table, std::span<const records::CsvColumn> columns,
                             std::span<const std::string> stored) {
  const std::string targets = text::join(stored, ", ", [](const std::string& name) { return bracket(name); });
  const std::string selects = text::join(columns, ", ", [](const records::CsvColumn& c) { return bracket(c.name); });
  // The path names the member exactly: quoted (JSON string escapes) unless the name is plain.
  const std::string with = text::join(columns, ", ", [](const records::CsvColumn& c) {
    const std::string path = "$." + (plain_path_key(c.name) ? c.name : json::quote(c.name));
    return bracket(c.name) + " " + json_column_type(c.type) + " '" + string_body(path) + "'";
  });
  std::string sql;
  sql += "INSERT INTO " + bracket(table) + " (" + targets + ") \n";
  sql += "         SELECT " + selects + " \n";
  sql += "         FROM OPENJSON(@P1) \n";
  sql += "         WITH (" + with + ")";
  return sql;
}

std::expected<std::uint64_t, std::string> insert_json(Session& session, const std::string& statement,
                                                      const std::string& document) {
  const std::vector<Param> params{document};
  auto n = session.call_counted(statement, params);
  if (!n) {
    telemetry::log_warning_message("OPENJSON insert failed: " + n.error());
    return std::unexpected("OPENJSON insert failed: " + n.error());
  }
  return *n;
}

void before_bulk_load(Session& session, std::size_t columns, std::size_t rows) {
  (void)session.execute("SET QUERY_GOVERNOR_COST_LIMIT 0");
  if (columns > 15 || rows > 5'000) (void)session.execute("SET LOCK_TIMEOUT 300000");
}

void bulk_row_failed(const std::string& error, std::size_t row, std::size_t rows, std::size_t columns) {
  if (error.find("ASYNC_NETWORK_IO") == std::string::npos && error.find("network") == std::string::npos) return;
  telemetry::log_warning_message("ASYNC_NETWORK_IO detected at row " + std::to_string(row) +
                                 " - this usually indicates SQL Server network buffer overflow");
  telemetry::debug_log([&] {
    return "Recommendation: Use smaller batch sizes (current batch: " + std::to_string(rows) + " rows × " +
           std::to_string(columns) + " columns = " + std::to_string(rows * columns) + " cells)";
  });
}

std::expected<void, std::string> begin(Session& session) {
  if (auto r = session.execute("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"); !r)
    return std::unexpected("Failed to set isolation level: " + r.error());
  if (auto r = session.execute("BEGIN TRANSACTION"); !r)
    return std::unexpected("Failed to begin transaction: " + r.error());
  return {};
}

std::expected<void, std::string> commit(Session& session) {
  if (auto r = session.execute("COMMIT TRANSACTION"); !r)
    return std::unexpected("Failed to commit transaction: " + r.error());
  return {};
}

void rollback(Session& session) { (void)session.execute("ROLLBACK TRANSACTION"); }

}  // namespace

extern const ImportOperations kSqlServerImports{.quote_name = bracket,
                                                .create_table = create_table,
                                                .drop_table = drop_table,
                                                .insert_from_json = insert_from_json,
                                                .insert_json = insert_json,
                                                .before_bulk_load = before_bulk_load,
                                                .bulk_row_failed = bulk_row_failed,
                                                .begin = begin,
                                                .commit = commit,
                                                .rollback = rollback};

}  // namespace kv::database
