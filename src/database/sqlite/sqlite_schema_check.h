// The expressions a SQLite file's own schema holds on its columns (generated columns, CHECK
// constraints, index expressions and conditions), found in the file's CREATE statements and judged
// as a custom query's own expressions: a column that one of them computes, checks or indexes with
// a function a custom query may not call is refused to the query. SQLite evaluates a generated
// column when a query reads it, without asking the authorizer about what it calls. Pure; any
// thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::database {

// One expression of the schema, with the statement that holds it as an expression of a query on
// its table (prepared under the authorizer to judge it, never run).
struct SchemaExpression {
  enum class Kind { Generated, Check, Index };
  Kind kind = Kind::Generated;
  std::string table;   // as the schema names it
  std::string column;  // Generated: its column; Check: the column it is declared on ("" for a table's)
  std::string index;   // Index: the index's name
  std::string statement;
};

// The expressions of one entry of the file's schema (its type "table" or "index", the table it
// belongs to and its CREATE statement); an error where the statement cannot be read.
std::expected<std::vector<SchemaExpression>, std::string> schema_expressions(std::string_view type,
                                                                             std::string_view table,
                                                                             std::string_view sql);

// How an expression was judged: the function the authorizer refused in it and why ("it …" or the
// allow-list's wording), or the error that kept it from being judged; and the columns of its
// table it reads.
struct JudgedExpression {
  std::optional<std::string> function, reason, unreadable;
  std::vector<std::string> reads;
};

// A table's columns a custom query may not read, with the refusal of each, keyed by
// schema_column_key; a whole table is keyed with the column "*".
using RefusedColumns = std::map<std::string, std::string>;
std::string schema_column_key(std::string_view table, std::string_view column);

// `judged[i]` is the judgement of `expressions[i]`. A generated column that reads a refused
// generated column is refused too.
RefusedColumns refused_columns(const std::vector<SchemaExpression>& expressions,
                               const std::vector<JudgedExpression>& judged);

}  // namespace kv::database
