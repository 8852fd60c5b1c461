// SQL Server columns the client cannot read (geometry, geography, hierarchyid, other CLR types,
// sql_variant): a table's select list converts them to text on the server, and a custom query
// that returns them is refused with advice. Run on an open SQL Server session; same thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/engine_operations.h"
#include "database/session.h"
#include "database/sql_text.h"

namespace kv::database {

struct ColumnTypeRow {
  std::string name;
  std::string type_name;
  bool is_assembly_type = false;
};

bool is_unreadable_sqlserver_type(std::string_view type_name);
// For sql_variant, the text of the base value: "CONVERT(NVARCHAR(MAX), {})", with the style that
// keeps the value exact where the default would not (a CASE over its base type); "{}.ToString()"
// for the three CLR types; none else.
std::optional<std::string> sqlserver_text_expression(std::string_view type_name, std::string_view column_expression);
// (name, type) of every row that is an assembly type or of an unreadable type, in order.
std::vector<std::pair<std::string, std::string>> collect_unreadable_sqlserver_columns(
    const std::vector<ColumnTypeRow>& rows);

// `text` (a statement the server is to read) as an NVARCHAR(MAX) value in T-SQL that reads back
// exactly as written: the connection's own literal (sql_string_literal), in N'…'. Where T-SQL
// would drop a backslash before a line break inside a literal (line continuation), that literal is
// of more than one piece, joined starting from an empty NVARCHAR(MAX) so that no join cuts a long
// text (a join of shorter texts stops at 4,000 characters).
std::string sqlserver_statement_text(std::string_view text, const SqlDialect& dialect);

std::expected<SelectList, std::string> sqlserver_select_list(Session& session, const std::string& table);
// Nothing when the query may run, else the advice text.
std::expected<void, std::string> check_sqlserver_query_columns(Session& session, std::string_view query);

}  // namespace kv::database
