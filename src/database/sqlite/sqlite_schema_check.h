// What a read of a SQLite file evaluates of the file's own schema, found in its CREATE statements:
// the VIRTUAL generated columns, which SQLite computes whenever a query reads them without asking
// the authorizer about what they call (so each is judged as an expression of a custom query, and a
// column one of them computes with a function a query may not call is refused to the read), and
// the module each virtual table is read through. Nothing else a schema holds runs when rows are
// read: a STORED generated column is read as stored, and CHECK constraints, defaults, triggers and
// index expressions and conditions are evaluated only when rows are written. Pure; any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::database {

// A VIRTUAL generated column, with the statement that computes it as an expression of a query on
// its table (prepared under the authorizer to judge it, never run).
struct ComputedColumn {
  std::string table;   // as the schema names it
  std::string column;  // as the schema names it
  std::string statement;
};

// The VIRTUAL generated columns of one table of the file's schema (its CREATE statement); an error
// where the statement cannot be read.
std::expected<std::vector<ComputedColumn>, std::string> computed_columns(std::string_view table, std::string_view sql);

// The module of a CREATE VIRTUAL TABLE statement, in lower case; none for any other statement.
std::optional<std::string> virtual_table_module(std::string_view sql);

// The table a full-text table (FTS4, FTS5) of external content reads its rows' text from, and the
// columns it reads there (its own columns, and content_rowid's), as the CREATE VIRTUAL TABLE
// statement names them: the module reads them with statements of its own while the rows are
// read. None for a table that keeps its own content or none, and for any other statement.
struct ContentTable {
  std::string table;
  std::vector<std::string> columns;
};
std::optional<ContentTable> full_text_content(std::string_view sql);

// How a computed column was judged: the function the authorizer refused in it and why ("it …" or
// the allow-list's wording), or the error that kept it from being judged; and the columns of its
// table it reads.
struct JudgedExpression {
  std::optional<std::string> function, reason, unreadable;
  std::vector<std::string> reads;
};

// Why the file computes a column a read may not see: with a refused function (`how`: "with f, and
// …", or the unreadable expression; `function`: f), or from another such column of its table
// (`from`). Column "*": a table whose statement this program cannot read, or a full-text table
// whose content is such a column (`from`: "table.column"), refused whole; or a full-text table
// whose content is no table of the file that can be read (`content`: what it reads its text from,
// in words, "the view v, which cannot be read either"; `because`: why, a sentence of its own, or
// none).
struct ColumnRefusal {
  std::string table, column, how, from, function, content, because;
  // As a custom query's refusal, or as the refusal of the table read by name.
  std::string for_query() const;
  std::string for_table() const;
  // Where a join's USING or NATURAL compares the column (SQLite computes it there without naming
  // it to the authorizer).
  std::string for_join(bool table_read) const;
};

// The columns a read may not see, keyed by schema_column_key.
using RefusedColumns = std::map<std::string, ColumnRefusal>;
std::string schema_column_key(std::string_view table, std::string_view column);

// `judged[i]` is the judgement of `columns[i]`. A computed column that reads a refused computed
// column is refused too.
RefusedColumns refused_columns(const std::vector<ComputedColumn>& columns, const std::vector<JudgedExpression>& judged);

}  // namespace kv::database
