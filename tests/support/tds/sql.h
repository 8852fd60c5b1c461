// The statement shapes the TDS stand-in runs itself, parsed from T-SQL text: CREATE TABLE,
// DROP TABLE, IF OBJECT_ID(...) IS [NOT] NULL <statement>, INSERT ... VALUES, INSERT ...
// SELECT ... FROM OPENJSON(...) WITH (...), INSERT BULK, SELECT [TOP n] columns or COUNT(*) /
// COUNT_BIG(*) from a table or from a nested SELECT, constant SELECTs (SELECT 1, @@VERSION,
// @@TRANCOUNT, @@SPID, DB_NAME()), transactions, SET and USE. Anything else does not parse, and
// the stand-in answers it only through a script. Texts are read as T-SQL documents them: a "--"
// comment ends at a line feed, block comments nest, and a number ends where a character that
// cannot continue it follows (1a is 1 and a; 0xINSERT an empty binary and INSERT; $1.5 money).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/tds/value.h"

namespace kv::test::tds::sql {

// A one- to four-part object name; only the last part (the object) and its schema are kept.
struct ObjectName {
  std::string schema;  // empty when not given
  std::string name;
};
std::optional<ObjectName> parse_object_name(std::string_view text);  // "dbo.t", "[dbo].[t]", "t"

struct CreateTable {
  ObjectName table;
  std::vector<Column> columns;
};
struct DropTable {
  ObjectName table;
  bool if_exists = false;
};
struct Statement;
struct IfObject {
  ObjectName object;
  bool when_null = false;  // IF OBJECT_ID(...) IS NULL (else IS NOT NULL)
  std::shared_ptr<Statement> then;
};
struct JsonColumn {
  Column column;     // name and type of the WITH entry
  std::string path;  // the JSON path text, as written ("$.name", "$.\"first name\"")
  bool has_path = false;
};
struct InsertOpenJson {
  std::string json_literal;         // the document when given as a literal
  std::string json_variable;        // "@json" when given as a parameter
  std::vector<std::string> select;  // the selected WITH names, in order; empty for *
  std::vector<JsonColumn> with;     // empty when there is no WITH clause
};
struct Insert {
  ObjectName table;
  std::vector<std::string> columns;        // target columns; empty for all updatable columns
  std::vector<std::vector<Value>> values;  // VALUES rows (literal values)
  std::optional<InsertOpenJson> openjson;
};
struct InsertBulk {
  ObjectName table;
  std::vector<Column> columns;
};
// The text of a column's value as CONVERT(NVARCHAR(MAX), <column> | CONVERT(<type>, <column>)
// [, <style>]) gives it; for a sql_variant, also a CASE over CONVERT(sysname,
// SQL_VARIANT_PROPERTY(<column>, 'BaseType')) whose WHEN '<base type>' THEN and ELSE branches are
// such conversions.
struct TextConversion {
  struct Branch {
    std::string base;  // the base type this branch is for; empty for the CASE's ELSE and a plain CONVERT
    std::string as;    // the type converted to first ("float", "varbinary(max)"); empty: none
    int style = 0;
  };
  std::vector<Branch> branches;
};
struct Select {
  std::optional<std::uint64_t> top;
  bool star = false;
  std::vector<std::string> columns;                        // the source column of each item
  std::vector<std::optional<TextConversion>> conversions;  // per item: its text conversion, if any
  std::vector<std::string> aliases;                        // per item: its AS name, empty when none
  std::optional<bool> count_big;                           // COUNT(*) (false) or COUNT_BIG(*) (true)
  std::string count_alias;
  std::optional<ObjectName> table;  // FROM a table ...
  std::shared_ptr<Select> inner;    // ... or FROM (SELECT ...)
  bool where_false = false;         // WHERE 1 = 0 and the like
};
// SELECT of a constant without FROM.
struct SelectConstant {
  enum class Kind { Integer, Text, Version, TranCount, Spid, DbName, EncryptOption } kind = Kind::Integer;
  Value value;
  std::string alias;
};
struct Transaction {
  enum class Kind { Begin, Commit, Rollback } kind = Kind::Begin;
};
struct Set {
  std::vector<std::string> options;  // upper case
  std::string value;                 // ON, OFF, a number or words
};
struct Use {
  std::string database;
};

struct Statement {
  std::variant<CreateTable, DropTable, IfObject, Insert, InsertBulk, Select, SelectConstant, Transaction, Set, Use>
      body;
};

// Why a batch did not parse: a statement the stand-in does not run (`number` 0), or one it
// recognised but SQL Server would refuse, with SQL Server's error (an unknown column type: 2715).
struct ParseError {
  std::string text;
  int number = 0;
};

// The statements of a batch.
std::expected<std::vector<Statement>, ParseError> parse_batch(std::string_view sql);

// What SQL Server refuses in a batch before it runs any of it, whatever the stand-in would answer:
// a common table expression inside parentheses (a subquery or derived table: 156, "Incorrect syntax
// near the keyword 'WITH'."), an ORDER BY at the top of a subquery, derived table or common table
// expression without TOP, OFFSET or FOR XML (1033), and an OPTION clause anywhere but at the end of
// the statement (156), and a derived table without a list of column names whose select list gives
// two columns the same name, letter case aside (8156, "The column 'id' was specified multiple times
// for 'subquery'."): the names written in the list (an alias, a column), and for a '*' the columns
// of the tables the derived table reads as `table_columns` gives them (none: the '*' is not
// judged). Nothing where the batch does not tokenize (it fails as it would otherwise).
using TableColumns = std::function<std::optional<std::vector<std::string>>(std::string_view table)>;
std::optional<ParseError> refused_by_server(std::string_view sql, const TableColumns& table_columns = {});

// The text of the T-SQL value at the start of `sql` (what follows it is left alone): string
// literals joined by '+', read as T-SQL reads them (quotes doubled, a backslash that ends a line
// dropped with the line break), after an optional CAST(N'' AS NVARCHAR(MAX)) +; none for anything
// else.
std::optional<std::string> text_argument(std::string_view sql);

// A JSON path of the forms OPENJSON takes: "$.name", "$.\"quoted name\"", optionally with
// "lax "/"strict " in front, one member deep. Failure: SQL Server's 13607 text.
std::expected<std::string, std::string> parse_json_path(std::string_view path);

}  // namespace kv::test::tds::sql
