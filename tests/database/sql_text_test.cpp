// SQL text helpers and the row filter as SQL, from tables of input → exact text.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/record.h"
#include "database/engine_operations.h"
#include "database/postgres/postgres_parse_check.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"
#include "database/sql_text.h"
#include "database/sqlserver/sqlserver_guards.h"
#include "database/where_sql.h"

using namespace kv;
using namespace kv::database;

namespace {

// Turns JSON text into a RowFilter in two steps, parse and then decode, so the filter cases can be
// written as JSON instead of built field by field. Pass well-formed JSON: both checks are EXPECT,
// which record a failure and let the function go on to its next step.
records::RowFilter filter_of(const std::string& json) {
  auto v = json::parse(json);
  EXPECT_TRUE(v) << json;
  records::RowFilter f;
  rec::Ctx c;
  // Decoding fills f in place, and keys may be left out: the cases below omit root, period,
  // conditions, groups or value and still expect the decode to succeed.
  auto s = rec::Codec<records::RowFilter>::decode(c, *v, f);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return f;
}

// The dialect of a connection to an engine of `db_type`, by default or as its server says.
SqlDialect dialect_of(std::string_view db_type, std::optional<bool> backslash_escapes = std::nullopt) {
  // The dialect is copied out of the engine's operations, so the override below changes this copy
  // alone and one case cannot alter the dialect another gets. db_type must be a name engine_of
  // knows, since its result is dereferenced unchecked; the cases use postgresql, mysql, sqlite and
  // sqlserver.
  SqlDialect d = engine_operations(*engine_of(db_type)).dialect;
  // An absent value and false mean different things. Absent keeps the engine's default, while
  // false overrides it: the literal cases pass false for mysql to get a\b written unchanged, and
  // true to get the backslash doubled.
  if (backslash_escapes) d.backslash_escapes = *backslash_escapes;
  return d;
}

// Folds the three outcomes of filter_to_sql_where into one string that a table can compare: a
// refusal becomes "error: " and its text, a filter that restricts nothing becomes "(none)", and
// otherwise the SQL condition comes back as it is. "(none)" stands for an empty optional, so a
// condition that came out as an empty string would still show up as a difference.
std::string where_of(const std::string& json, const std::string& db_type) {
  auto w = filter_to_sql_where(filter_of(json), dialect_of(db_type));
  if (!w) return "error: " + w.error();
  return w->value_or("(none)");
}

// Builds an enabled filter with one condition under an "and" root. value_json is a piece of raw
// JSON without its leading comma, such as "value":"65" or "values":["a"]; left empty, the
// condition has no value member at all, which isNull needs and which the missing-value cases rely
// on. column and op are pasted in unescaped, so they must not hold quotes or backslashes.
std::string cond(const std::string& column, const std::string& op, const std::string& value_json) {
  // The quote that closes the operator's name is added after this line, ahead of the optional
  // value. With age, gt and "value":"65" the condition reads
  // {"column":"age","operator":"gt","value":"65"}.
  return R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":")" + column + R"(","operator":")" + op +
         "\"" + (value_json.empty() ? "" : "," + value_json) + "}]}}";
}

}  // namespace

// A name is split at its dots, blanks around each part are trimmed, and each part is quoted by
// itself: " sales . orders " gives [sales].[orders]. Inside a part just the character that would
// close the quotes is doubled, so a]b becomes [a]]b] for SQL Server but "a]b" for PostgreSQL.
// Empty parts are kept ("a." gives [a].[]), while a name that is blank as a whole is an error.
TEST(SqlText, QuoteIdentifier) {
  struct Case {
    // An expected text that starts with "error: " stands for a refusal. The name with the NUL byte
    // is built with its length, 3, because a string made from the bare literal would end after its
    // first letter and the case would test a plain "a".
    std::string name, db_type, expected;
  } cases[] = {
      {"dbo.Orders", "sqlserver", "[dbo].[Orders]"},
      {" sales . orders ", "sqlserver", "[sales].[orders]"},
      {"a]b", "sqlserver", "[a]]b]"},
      {"a]b", "postgresql", "\"a]b\""},
      {"a\"b", "postgresql", "\"a\"\"b\""},
      {"a`b", "mysql", "`a``b`"},
      {"shop.orders", "mysql", "`shop`.`orders`"},
      {"a..b", "postgresql", "\"a\".\"\".\"b\""},
      {"x", "sqlite", "\"x\""},
      {"dbo.Patient]s", "sqlserver", "[dbo].[Patient]]s]"},
      {"a..b", "sqlserver", "[a].[].[b]"},
      {"a.", "sqlserver", "[a].[]"},
      {"shop.or`ders", "mysql", "`shop`.`or``ders`"},
      {"public . Patients", "postgresql", "\"public\".\"Patients\""},
      {"x\"y", "sqlite", "\"x\"\"y\""},
      {"   ", "postgresql", "error: Empty SQL identifier"},
      {std::string("a\0b", 3), "postgresql", "error: SQL identifier contains a NUL byte"},
  };
  // The loop uses EXPECT, so one wrong case does not hide the ones after it; the name and engine
  // streamed with the check tell which row failed.
  for (const auto& c : cases) {
    auto q = quote_sql_identifier(c.name, dialect_of(c.db_type));
    EXPECT_EQ(q ? *q : "error: " + q.error(), c.expected) << c.name << " / " << c.db_type;
  }
}

namespace {

// The refusal of a word, a function call, a glued number or a character, as the check words it.
std::string word_refused(const std::string& word, const std::string& at, const std::string& reason) {
  return "Custom query must only read data: " + word + " (line 1, column " + at + ") " + reason +
         "; a column of that name can be written quoted.";
}
// Wording for a function that is refused for a stated reason, as opposed to not_allowed below,
// which covers names that are just not on the list. The name keeps its quotes, as in [OPENROWSET],
// and for a qualified call it is the last part with that part's own column: in SELECT
// pg_catalog.pg_reload_conf() the refusal names pg_reload_conf at column 19, not pg_catalog at
// column 8.
std::string call_refused(const std::string& name, const std::string& at, const std::string& reason) {
  return "Custom query may not call " + name + " (line 1, column " + at + "): it " + reason +
         "; leave it out, as a custom query may only read tables and views.";
}
// The number is as much of the text as the dialect reads as one, the column is where that number
// starts, and next is the first character after it. So 1..2 is the number "1." followed by '.',
// and 0x1F is one number for SQL Server but "0" followed by 'x' for PostgreSQL.
std::string glued(const std::string& number, const std::string& at, char next) {
  return "Custom query has the number " + number + " at line 1, column " + at + " followed directly by '" +
         std::string(1, next) + "', which servers read differently; put a space after the number.";
}
std::string unplain(const std::string& what, const std::string& at) {
  return "Custom query has " + what + " at line 1, column " + at +
         ", outside a text or quoted name, which servers read differently; only printable ASCII, spaces, tabs and line "
         "ends may stand there.";
}
// These reasons are compared as part of whole messages, so they must match the validator's wording
// to the letter. They are shared because the same reason is given to different words in several
// dialects: kSchema, for instance, serves DROP, COMMENT and RENAME, and kData serves WRITETEXT,
// REPLACE and COPY.
const std::string kTransaction = "starts, ends or marks a transaction";
const std::string kSchema = "starts a statement that changes the schema or privileges";
const std::string kData = "starts a statement that changes data";

// One query with the one answer that all its listed dialects must give. Where the engines read a
// query differently, it is listed again with the other dialects and their own answer, so the
// differences stand next to each other in the table.
struct QueryCase {
  std::vector<std::string> dialects;
  // A query holding a NUL is built with its length, since a bare literal would be cut there:
  // "SELECT 1\0) x" has 12 characters, and the NUL, after the eight of SELECT 1, is the ninth.
  std::string query, expected;  // "" = accepted
};
// These names go to validate_custom_query as they are, so they must be spelled as it expects them.
const std::vector<std::string> kAll = {"postgresql", "mysql", "sqlite", "sqlserver"};
// The dialects whose queries must open with SELECT or WITH. PostgreSQL is apart because it also
// takes VALUES and TABLE there, and so its refusal lists four words where these list two.
const std::vector<std::string> kOthers = {"mysql", "sqlite", "sqlserver"};

// Runs each query once per listed dialect and compares the whole message, place included, so a
// changed word or a shifted column fails as surely as a wrong verdict. A mismatch is recorded and
// the loop goes on, with dialect and query printed to find the row.
void expect_checks(const std::vector<QueryCase>& cases) {
  for (const auto& c : cases)
    for (const auto& d : c.dialects) {
      // The check is given the dialect's name here and nothing about a server's settings. That is
      // why a text such as 'a\' ) … ' is refused for PostgreSQL and MySQL: whether the backslash
      // escapes the quote depends on a setting, and so does the place where the text ends.
      auto v = validate_custom_query(c.query, d);
      EXPECT_EQ(v ? "" : v.error(), c.expected) << d << ": " << c.query;
    }
}

}  // namespace

// The statement frame, texts, names and comments of each dialect.
TEST(SqlText, CustomQueryCheck) {
  // Semicolons that touch end a query together, so ";;" passes, while "; ;" or a comment between
  // them is refused. Where a dialect lets a word stand as a name, the refusal moves to the next
  // offending one: in SELECT 1 COMMIT DROP TABLE victim most dialects stop at COMMIT, column 10,
  // but MySQL takes it as a column alias and stops at DROP, column 17. A text with an E prefix is
  // placed at its quote, not at the E: SELECT E'open… reports column 9.
  expect_checks({
      {kAll, "SELECT 1;;", ""},
      {kAll, "  SELECT a FROM t  ", ""},
      {kAll, "with x as (select (1) as a) SELECT * FROM x", ""},
      {kAll, "SELECT 1; ;", "Custom query must be a single statement: a ';' may only end it."},
      {kAll, ";", "Custom query is empty."},
      {kAll, "   ", "Custom query is empty."},
      {kAll, "SELECT 1; DROP TABLE t", "Custom query must be a single statement: a ';' may only end it."},
      {kAll, "SELECT 1 /* ; */; DROP TABLE t", "Custom query must be a single statement: a ';' may only end it."},
      {kAll, "SELECT 1; /* done */ ;", "Custom query must be a single statement: a ';' may only end it."},
      // A ';' inside a text, a quoted name or a comment is part of it; after the ';' that ends the
      // query only blanks and comments may follow, and a query may end in a line comment.
      {kAll, "SELECT ';' AS x", ""},
      {kAll, "SELECT a AS \"x;y\" -- wards; see ticket 12\nFROM t /* a; b */;", ""},
      {kAll, "SELECT a FROM t; -- done; really\n", ""},
      {kAll, "SELECT a FROM t;; /* end */ -- really", ""},
      {kAll, "-- nothing to run;\n;", "Custom query is empty."},
      {{"mysql"}, "SELECT GROUP_CONCAT(ward ORDER BY ward SEPARATOR '; ') FROM t # wards; all\n;", ""},
      {{"postgresql"}, "SELECT array_to_string(tags, '; ') FROM t", ""},
      {{"sqlserver"}, "SELECT STRING_AGG(ward, '; ') FROM [a;b]", ""},
      {{"sqlite"}, "SELECT group_concat(ward, '; ') FROM [a;b]", ""},
      {kOthers, "VALUES (1)", "Custom query must start with SELECT or WITH, not VALUES (line 1, column 1)."},
      {kOthers, "\n  (VALUES (1))", "Custom query must start with SELECT or WITH, not VALUES (line 2, column 4)."},
      {kOthers, "((", "Custom query must start with SELECT or WITH, not ( (line 1, column 1)."},
      {kOthers, "( (DELETE FROM t)", "Custom query must start with SELECT or WITH, not DELETE (line 1, column 4)."},
      {kOthers, "/* note */ 'x'", "Custom query must start with SELECT or WITH, not ' (line 1, column 12)."},
      // PostgreSQL reads a row list and TABLE t as whole queries.
      {{"postgresql"}, "VALUES (1)", ""},
      {{"postgresql"}, "\n  (VALUES (1), (2))", ""},
      {{"postgresql"}, "TABLE t", ""},
      {{"postgresql"}, "((", "Custom query must start with SELECT, WITH, VALUES or TABLE, not ( (line 1, column 1)."},
      {{"postgresql"},
       "( (DELETE FROM t)",
       "Custom query must start with SELECT, WITH, VALUES or TABLE, not DELETE (line 1, column 4)."},
      // A refusal names the first place in the text: the ')' before the comment that never ends.
      {kAll, "SELECT * FROM victim) AS subquery COMMIT DROP TABLE victim COMMIT --",
       "Custom query has a ')' without a matching '(' at line 1, column 21."},
      {kAll, "SELECT * FROM t) AS s INTO OUTFILE '/path' -- ",
       "Custom query has a ')' without a matching '(' at line 1, column 16."},
      {kAll, "SELECT (1 FROM t", "Custom query has a '(' at line 1, column 8 that is never closed."},
      {{"postgresql", "sqlite", "sqlserver"},
       "SELECT 1 COMMIT DROP TABLE victim",
       word_refused("COMMIT", "10", kTransaction)},
      {{"mysql"}, "SELECT 1 COMMIT DROP TABLE victim", word_refused("DROP", "17", kSchema)},
      {{"postgresql", "sqlserver", "sqlite"},
       "SELECT a\nINTO b FROM t",
       "Custom query must only read data: INTO (line 2, column 1) writes the rows into a table; a column of that name "
       "can be written quoted."},
      {{"mysql"},
       "SELECT a\nINTO b FROM t",
       "Custom query must only read data: INTO (line 2, column 1) writes the rows into a file, a table or variables; a "
       "column of that name can "
       "be written quoted."},
      {{"mysql"},
       "SELECT 'Zoë', x.set FROM x",
       word_refused("set", "17", "starts a statement that changes or shows the session's settings")},
      {{"sqlserver"},
       "SELECT 'Zoë', x.set FROM x",
       word_refused("set", "17", "starts a statement that changes the session's settings or identity")},
      {{"sqlite", "postgresql"}, "SELECT 'Zoë', x.set FROM x", ""},
      {kAll, "SELECT 'drop table t', \"update\" /* delete */ FROM t -- commit\nWHERE x = '(';", ""},
      {kAll, "SELECT updated_at, into_x, x_into FROM t", ""},
      {kAll, "SELECT 1 -- no end", ""},
      {kAll, "SELECT 1 /* open", "Custom query has a comment starting at line 1, column 10 that is never closed."},
      {kAll, "SELECT 'open) AS s", "Custom query has a text starting at line 1, column 8 that is never closed."},
      {kAll, std::string("SELECT 1\0) x", 12), "Custom query contains a NUL character at line 1, column 9."},
      {kAll, "SELECT '\xC3' AS x", "Custom query is not UTF-8 text at line 1, column 9."},
      {kAll, "SELECT 'it''s' FROM t", ""},
      // Nested block comments: PostgreSQL and SQL Server nest them, SQLite ends one at the first
      // "*/", where the rest is SQL; versions of MySQL and MariaDB differ.
      {{"postgresql", "sqlserver"}, "SELECT 1 /* a /* b */ ) DROP */ FROM t", ""},
      {{"sqlite"},
       "SELECT 1 /* a /* b */ ) DROP */ FROM t",
       "Custom query has a ')' without a matching '(' at line 1, column 23."},
      {{"mysql"},
       "SELECT 1 /* a /* b */ ) DROP */ FROM t",
       "Custom query has '/*' inside the comment starting at line 1, column 10, which versions of MySQL and MariaDB "
       "read differently; remove it."},
      // Backslashes: where servers of a dialect may read them as escapes or not, both readings
      // must end the text at the same place.
      {{"postgresql", "mysql"},
       R"(SELECT 'a\' ) INTO OUTFILE '/x' -- ' FROM t)",
       "Custom query has a backslash before a quote in the text starting at line 1, column 8, which servers read "
       "differently; write a quote inside a text as two quotes."},
      {{"sqlserver", "sqlite"}, R"(SELECT 'a\' FROM t)", ""},
      {kAll, R"(SELECT 'a\\b', 'c\d' FROM t)", ""},
      {{"postgresql"}, R"(SELECT E'it\'s ) drop' FROM t)", ""},
      {{"postgresql"}, R"(SELECT e'\\' FROM t)", ""},
      {{"postgresql"},
       R"(SELECT E'open\' FROM t)",
       "Custom query has a text starting at line 1, column 9 that is never closed."},
      // Quoted names of each dialect.
      {{"sqlserver"}, "SELECT [drop], [a]]b], N'commit' FROM [t]", ""},
      {{"sqlserver"}, "SELECT [a]]) drop x] FROM t", ""},
      {{"sqlite"}, "SELECT [a]]) FROM t", "Custom query has a ')' without a matching '(' at line 1, column 12."},
      {{"sqlite"}, "SELECT [drop], `commit`, \"set\" FROM t", ""},
      {{"mysql"}, "SELECT `drop`, `a``b`, \"c\"\"d\" FROM t", ""},
      {{"mysql"},
       R"(SELECT "a\" ) INTO OUTFILE '/x' -- " FROM t)",
       "Custom query has a backslash before a quote in the text starting at line 1, column 8, which servers read "
       "differently; write a quote inside a text as two quotes."},
      {{"postgresql", "sqlserver", "sqlite"}, "SELECT \"a\"\"b\", \"into\" FROM t", ""},
      {{"postgresql"}, "SELECT `drop` FROM t", word_refused("drop", "9", kSchema)},
      // PostgreSQL dollar quotes and parameters.
      {{"postgresql"}, "SELECT $$ ) drop $$, $tag$ it's $$ $tag$, a$b FROM t WHERE x = 1", ""},
      // A parameter would stand for one of the check's own (the quoted texts it types).
      {{"postgresql"},
       "SELECT $$ ) drop $$, $tag$ it's $$ $tag$, a$b FROM t WHERE x = $1",
       "Custom query has the parameter $1 at line 1, column 64; a custom query takes no parameters."},
      {{"postgresql"}, "SELECT $q$ open", "Custom query has a text starting at line 1, column 8 that is never closed."},
      // Comment marks of MySQL.
      {{"mysql"}, "SELECT 1 # note ) drop\nFROM t", ""},
      {{"mysql"},
       "SELECT 1--1 ) INTO OUTFILE '/x'\nFROM t",
       "Custom query has a ')' without a matching '(' at line 1, column 13."},
      {{"mysql"},
       "SELECT 1 /*!50000 ) INTO OUTFILE '/x' */ FROM t",
       "Custom query has a comment that MySQL runs as SQL (/*!) at line 1, column 10; remove it."},
      {{"mysql"},
       "SELECT 1 /*M!100000 ) */ FROM t",
       "Custom query has a comment that MySQL runs as SQL (/*!) at line 1, column 10; remove it."},
      {{"postgresql", "sqlserver"}, "SELECT 1 # 2 FROM t", ""},
      {{"sqlite"},
       "SELECT 1 # 2 FROM t",
       "Custom query has a named parameter at line 1, column 10, whose name servers read differently; a custom query "
       "takes no parameters."},
      {{"postgresql", "sqlite", "sqlserver"}, "SELECT load_file FROM t", ""},
      {{"sqlserver"}, "SELECT 1 WRITETEXT t.c @p 'x'", word_refused("WRITETEXT", "10", kData)},
      {{"sqlserver"}, "SELECT @@VERSION, #tmp.a, @set FROM #tmp", ""},
  });
}

// The classes of text that some reading of a dialect takes differently from another: each is
// refused, naming its place, while the same query written plainly is read.
TEST(SqlText, CustomQueryReadAsEveryServerReadsIt) {
  // Many rows come in pairs that show what decides: FETCH NEXT FROM c is refused but OFFSET 0 ROWS
  // FETCH NEXT 5 ROWS ONLY passes, END CONVERSATION is refused but the END of a CASE passes, and
  // UPDLOCK is refused but NOLOCK passes. Control characters and U+2028 that are refused in a
  // comment pass inside a text. The literal with U+00A0 is split in two because a hex escape takes
  // in all hex digits after it, and would swallow the 1.
  expect_checks({
      // Numbers glued to words: T-SQL reads 2.e0COMMIT as 2.e0 and COMMIT, 0xINSERT as an empty
      // binary and INSERT; MariaDB reads 1.e5INTO as 1.e5 and INTO.
      {kAll, "SELECT * FROM t WHERE 1 = 2.e0COMMIT", glued("2.e0", "27", 'C')},
      {kAll, "SELECT 1a", glued("1", "8", 'a')},
      {{"sqlserver"}, "SELECT 0xINSERT INTO t", glued("0x", "8", 'I')},
      {{"sqlserver"}, "SELECT 0x1INTO t", glued("0x1", "8", 'I')},
      {{"mysql"}, "SELECT 1.e5INTO @a", glued("1.e5", "8", 'I')},
      {{"postgresql"}, "SELECT 0x1F", glued("0", "8", 'x')},
      {kAll, "SELECT 1..2", glued("1.", "8", '.')},
      {kAll, "SELECT 1_000", glued("1", "8", '_')},
      {{"sqlserver"}, "SELECT 1 a, 2.5e3 b, .5 c, 0x1F d, 0x e, $12.50 f, 1e+2 g", ""},
      {{"mysql", "sqlite"}, "SELECT 1 a, 2.5e3 b, .5 c, 0x1F d, 1e+2 g", ""},
      {{"postgresql"}, "SELECT 1 a, 2.5e3 b, .5 c, 1e+2 g", ""},
      {{"sqlserver"}, "SELECT $1.5x", glued("$1.5", "8", 'x')},
      {{"postgresql"}, "SELECT $1a", glued("$1", "8", 'a')},
      // Comment ends: only a line feed (or CRLF) ends a line comment in every reading; a lone
      // carriage return, DEL, other controls and non-ASCII spaces or line ends are refused.
      {kAll, "SELECT 1 -- c\r\nFROM t", ""},
      {kAll, "SELECT 1 -- c\r) AS s INTO OUTFILE '/x'\n",
       unplain("a carriage return without a line feed after it", "14")},
      {{"mysql"}, "SELECT 1 #c\r) AS s\n", unplain("a carriage return without a line feed after it", "12")},
      {{"mysql"}, "SELECT 1 --\x7f) AS s INTO OUTFILE '/x'\n", unplain("the control character U+007F", "12")},
      {kAll, "SELECT 1 --\x7f) AS s\n", unplain("the control character U+007F", "12")},
      {kAll, "SELECT 1 -- c\x0b) AS s\n", unplain("the control character U+000B", "14")},
      {kAll, "SELECT 1 -- c\xe2\x80\xa8) AS s\n", unplain("the character U+2028", "14")},
      {kAll, "SELECT 1 -- c\xc2\x85) AS s\n", unplain("the character U+0085", "14")},
      {kAll,
       "SELECT\xc2\xa0"
       "1",
       unplain("the character U+00A0", "7")},
      {kAll, "SELECT 1 /* Zoë */", unplain("the character U+00EB", "15")},
      {kAll, "SELECT\t'Zo\xc3\xab\r\x7f\xe2\x80\xa8' AS n,\r\n1 AS m", ""},
      {{"postgresql", "sqlserver", "sqlite"}, "SELECT \"Zo\xc3\xab\xc2\xa0\" FROM t", ""},
      {{"sqlserver"},
       "SELECT 1 -- a /* b\nFROM t",
       "Custom query has '/*' inside the line comment starting at line 1, column 10, which SQL Server may read as a "
       "comment mark; remove it."},
      {{"sqlserver"},
       "SELECT 1 /* a -- */ FROM t",
       "Custom query has '--' inside the comment starting at line 1, column 10, which SQL Server may read as a comment "
       "mark; remove it."},
      // Words that start a statement: T-SQL needs no separator between statements.
      {{"sqlserver"},
       "SELECT 1 WHILE 1 = 1 SELECT 2",
       word_refused("WHILE", "10", "starts a statement of its own (control of flow, messages, waits)")},
      {{"sqlserver"},
       "SELECT 1 RAISERROR('x', 10, 1) WITH LOG",
       word_refused("RAISERROR", "10", "starts a statement of its own (control of flow, messages, waits)")},
      {{"sqlserver"},
       "SELECT 1 SETUSER",
       word_refused("SETUSER", "10", "starts a statement that changes the session's settings or identity")},
      {{"sqlserver"},
       "SELECT 1 RECONFIGURE",
       word_refused("RECONFIGURE", "10", "starts a statement that maintains the server or its databases")},
      {{"sqlserver"},
       "SELECT 1 FETCH NEXT FROM c",
       word_refused("FETCH", "10", "starts a statement on cursors or keys")},
      {{"sqlserver"},
       "SELECT 1 END CONVERSATION @h",
       word_refused("END", "10", "starts a statement of its own (control of flow, messages, waits)")},
      {{"sqlserver"},
       "SELECT 1 x: SELECT 2",
       "Custom query has a ':' at line 1, column 11, which SQL Server reads as a statement label; remove it."},
      {{"sqlserver"},
       "SELECT * FROM t WITH (UPDLOCK)",
       word_refused("UPDLOCK", "23", "takes or holds locks that other sessions wait for")},
      {{"sqlserver"},
       "SELECT NEXT VALUE FOR s",
       "Custom query must only read data: NEXT VALUE FOR (line 1, column 8) changes a sequence."},
      {{"sqlserver"},
       "SELECT * FROM OPENQUERY(srv, 'SELECT 1')",
       call_refused("OPENQUERY", "15", "reads from other servers, from files or from documents the server holds")},
      {{"sqlserver"},
       "SELECT * FROM [OPENROWSET] (x)",
       call_refused("[OPENROWSET]", "15", "reads from other servers, from files or from documents the server holds")},
      {{"sqlserver"},
       "WITH c AS (SELECT a FROM t WITH (NOLOCK)) SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END AS b "
       "FROM c ORDER BY b OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY",
       ""},
      // PostgreSQL: files, configuration, locks, notifications, sleeps; locking clauses.
      {{"postgresql"},
       "SELECT pg_read_file('/etc/passwd')",
       call_refused("pg_read_file", "8", "reads or writes files on the database server")},
      {{"postgresql"},
       "SELECT pg_catalog.pg_reload_conf()",
       call_refused("pg_reload_conf", "19", "changes or reloads the server's configuration")},
      {{"postgresql"},
       "SELECT pg_advisory_lock(1)",
       call_refused("pg_advisory_lock", "8", "takes or releases advisory locks")},
      {{"postgresql"}, "SELECT \"pg_notify\"('c', 'x')", call_refused("\"pg_notify\"", "8", "sends notifications")},
      {{"postgresql"},
       "SELECT pg_sleep /* wait */ (100)",
       call_refused("pg_sleep", "8", "sleeps, holding the connection")},
      {{"postgresql"},
       "SELECT lo_import('/etc/passwd')",
       call_refused("lo_import", "8",
                    "moves data between the server's files and large objects, or changes large objects")},
      {{"postgresql"},
       "SELECT * FROM t FOR SHARE",
       "Custom query must only read data: FOR SHARE (line 1, column 17) locks the rows it reads."},
      {{"postgresql"},
       "SELECT * FROM t FOR KEY SHARE",
       "Custom query must only read data: FOR KEY SHARE (line 1, column 17) locks the rows it reads."},
      {{"postgresql"}, "SELECT pg_sleep, comment FROM t", ""},
      {{"postgresql"},
       "WITH x AS (VALUES (1), (2)) SELECT CASE WHEN column1 > 1 THEN 'b' END AS c FROM x ORDER BY 1 FETCH FIRST 1 "
       "ROWS ONLY",
       ""},
      // MySQL and MariaDB: sleeps, locks, locking clauses; the functions that share a statement's name.
      {{"mysql"},
       "SELECT SLEEP(100)",
       call_refused("SLEEP", "8", "sleeps or keeps the server busy, holding the connection")},
      {{"mysql"},
       "SELECT `benchmark`(1e9, 1)",
       call_refused("`benchmark`", "8", "sleeps or keeps the server busy, holding the connection")},
      {{"mysql"}, "SELECT GET_LOCK('a', 10)", call_refused("GET_LOCK", "8", "takes, releases or looks at named locks")},
      {{"mysql"},
       "SELECT * FROM t FOR UPDATE",
       "Custom query must only read data: FOR UPDATE (line 1, column 17) locks the rows it reads."},
      {{"mysql"},
       "SELECT * FROM t LOCK IN SHARE MODE",
       "Custom query must only read data: LOCK IN SHARE MODE (line 1, column 17) locks the rows it reads."},
      {{"mysql"}, "SELECT REPLACE INTO t", word_refused("REPLACE", "8", kData)},
      {{"mysql"},
       "SELECT IF(a > 1, 'x', 'y'), REPLACE(b, 'a', 'c'), INSERT(b, 1, 2, 'x'), CAST(b AS CHAR CHARACTER SET utf8mb4), "
       "CASE a WHEN 1 THEN 2 END FROM t FOR SYSTEM_TIME ALL USE INDEX (i) ORDER BY a DESC",
       ""},
      // SQLite: libraries and files.
      {{"sqlite"},
       "SELECT load_extension('x')",
       call_refused("load_extension", "8", "loads a library into the program")},
      {{"sqlite"}, "SELECT replace(a, 'x', 'y'), CASE WHEN a THEN 1 END FROM t", ""},
      {{"sqlite"},
       "SELECT 1 FROM t WHERE a = $a(')') OR a = ?1",
       "Custom query has a named parameter at line 1, column 27, whose name servers read differently; a custom query "
       "takes no parameters."},
      {{"sqlite"}, "SELECT 1 FROM t WHERE a = ?1 OR a = ?", ""},
  });
  // The parentheses are balanced and the query is otherwise plain, so depth is the one thing left
  // to refuse; 201 is the first count past the limit of 200.
  std::string deep = "SELECT " + std::string(201, '(') + "1" + std::string(201, ')');
  // The place is that of the parenthesis that goes too deep. "SELECT " takes 7 columns, so the
  // first '(' is at column 8 and the 201st at 7 + 201 = 208.
  EXPECT_EQ(validate_custom_query(deep, "postgresql").error(),
            "Custom query nests parentheses deeper than 200 levels at line 1, column 208.");
}

namespace {

// Takes the name in full, qualifier included, with the column of its first part:
// pg_catalog.txid_current is reported at column 8, where call_refused would give the last part.
// MySQL and SQL Server names keep their quotes, as in `uuid` and [dbo].[LEN]; the PostgreSQL case
// "LOWER" is reported without them.
std::string not_allowed(const std::string& name, const std::string& at = "") {
  // The end of the sentence is a constant from the included headers and not a copy, so rewording
  // it there does not break these cases, unlike the messages spelled out in this file.
  return "Custom query may not call " + name + (at.empty() ? "" : " (line 1, column " + at + ")") + ": " +
         std::string(kAllowedFunctionsWording) + ".";
}
// The operator is given as the query writes it. For the long form that is the whole of
// OPERATOR(public.+), placed at the O of OPERATOR: column 10 in SELECT 1 OPERATOR(public.+) 2, the
// same column where the bare ### stands in SELECT 1 ### 2.
std::string operator_refused(const std::string& op, const std::string& at) {
  return "Custom query may not use the operator " + op + " (line 1, column " + at +
         "): a custom query may use only the built-in operators of comparison, arithmetic, text, pattern matching, "
         "bits, arrays and JSON, "
         "by their symbols or as OPERATOR(pg_catalog.…).";
}
}  // namespace

// Only the functions on a dialect's allow-list are called, in every form the dialect can call
// one: plain, quoted, qualified, through PostgreSQL's column notation and operators, and as tables
// in FROM. An analyst's read of each dialect still passes.
TEST(SqlText, CustomQueryCallsOnlyAllowedFunctions) {
  // PostgreSQL folds unquoted names to lower case and takes quoted ones exactly, so Upper and
  // "lower" are the built-in functions but "LOWER" is another name and is refused. A qualifier has
  // to be pg_catalog: public.lower would be someone's own function. Not every name before a
  // parenthesis is a call, and the last rows hold the check to that: r (n) lists the columns of a
  // common table expression, and DECIMAL(10, 2) is a type.
  expect_checks({
      // Plain, quoted and qualified names outside the lists.
      {{"postgresql"}, "SELECT ts_rewrite('a'::tsquery, 'SELECT pg_reload_conf()')", not_allowed("ts_rewrite", "8")},
      {{"postgresql"}, "SELECT pg_catalog.txid_current()", not_allowed("pg_catalog.txid_current", "8")},
      {{"postgresql"}, "SELECT public.lower('a')", not_allowed("public.lower", "8")},
      {{"postgresql"}, "SELECT \"LOWER\"('a')", not_allowed("LOWER", "8")},
      {{"postgresql"}, "SELECT pg_catalog.lower('a'), \"lower\"('b'), Upper('c')", ""},
      {{"mysql", "sqlite", "sqlserver"}, "SELECT foo(1)", not_allowed("foo", "8")},
      {{"mysql"}, "SELECT `uuid` (), a FROM t", not_allowed("`uuid`", "8")},
      {{"mysql"}, "SELECT kv_test.lower(a) FROM t", not_allowed("kv_test.lower", "8")},
      {{"sqlserver"}, "SELECT dbo.f(a) FROM t", not_allowed("dbo.f", "8")},
      {{"sqlserver"}, "SELECT [dbo].[LEN](a) FROM t", not_allowed("[dbo].[LEN]", "8")},
      {{"sqlserver"}, "SELECT geography::Point(1, 2, 4326) AS g", not_allowed("geography::Point", "8")},
      {{"sqlserver"}, "SELECT x.value('a', 'int') FROM t", not_allowed("x.value", "8")},
      {{"sqlserver"}, "SELECT * FROM STRING_SPLITS('a,b', ',')", not_allowed("STRING_SPLITS", "15")},
      {{"sqlite"}, "SELECT * FROM pragma_table_info('t')", not_allowed("pragma_table_info", "15")},
      {{"sqlite"}, "SELECT randomblob(8), zeroblob(1)", not_allowed("randomblob", "8")},
      // PostgreSQL's column notation (x).f and x.f, a call of f where x has no field f: what it calls
      // is the server's to say, and its reading is checked (custom_query_guard_test.cpp); the text
      // passes this first wall.
      {{"postgresql"}, "SELECT ('/etc/passwd'::text).pg_read_file, (a[1]).f, t.a[1].f FROM t", ""},
      {{"postgresql"}, "SELECT x.pg_read_file FROM lower('/etc/passwd') AS x", ""},
      {{"postgresql"},
       "SELECT x.v, x.n, e.key, j.a, s FROM unnest(ARRAY[1]) WITH ORDINALITY AS x(v, n), json_each('{}') AS e(key, "
       "value), "
       "json_to_record('{}') AS j(a int), generate_series(1, 2) AS s",
       ""},
      {{"postgresql"}, "SELECT t.a, t.*, s.t.a FROM t, s.t", ""},
      // Operators outside the built-in set, and any operator named with a schema other than pg_catalog.
      {{"postgresql"}, "SELECT 1 OPERATOR(pg_catalog.+) 2, 'a' OPERATOR(pg_catalog.~~) 'b'", ""},
      {{"postgresql"}, "SELECT 1 OPERATOR(public.+) 2", operator_refused("OPERATOR(public.+)", "10")},
      {{"postgresql"}, "SELECT 1 OPERATOR(pg_catalog.###) 2", operator_refused("OPERATOR(pg_catalog.###)", "10")},
      {{"postgresql"}, "SELECT 1 ### 2", operator_refused("###", "10")},
      {{"postgresql"}, "SELECT a FROM t WHERE a = ANY (SELECT 1) AND b <-> c > 1", operator_refused("<->", "48")},
      {{"postgresql"}, "SELECT a FROM t ORDER BY a USING ~<~", operator_refused("~<~", "34")},
      {{"postgresql"},
       "SELECT a FROM t TABLESAMPLE system_rows(10)",
       "Custom query may not sample a table with system_rows: only BERNOULLI and SYSTEM may be used."},
      {{"postgresql"},
       "SELECT a FROM t TABLESAMPLE BERNOULLI (10) WHERE a BETWEEN 1 AND 2 AND b NOT LIKE 'x%' AND c IS DISTINCT FROM "
       "d "
       "AND j ->> 'k' = 'v' AND j @> '{}' AND 'ab' SIMILAR TO 'a%' AND a NOT IN (1, 2) AND a < ALL (SELECT 1)",
       ""},
      // A ts_rewrite call that runs its text as SQL, as a table in FROM too.
      {{"postgresql"},
       "SELECT * FROM ts_rewrite('a'::tsquery, 'SELECT pg_read_file(''/etc/passwd'')') AS id",
       not_allowed("ts_rewrite", "15")},
      // MariaDB reads [x'] as a name under MSSQL mode: refused whatever the mode.
      {{"mysql"},
       "SELECT 1 AS [x'], LOAD_FILE('/etc/passwd') AS b, 2 AS [']",
       "Custom query has a '[' at line 1, column 13, which MySQL and MariaDB read as the start of a quoted name under "
       "some settings; quote "
       "names with backticks."},
      {{"mysql"}, "SELECT '[x]' AS `[y]`, JSON_EXTRACT(j, '$[0]') /* [z] */ FROM t", ""},
      // Words before a parenthesis that call nothing.
      {{"mysql"},
       "WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3), s (m) AS (SELECT 2) "
       "SELECT CAST(n AS DECIMAL(10, 2)), CONVERT(n, DECIMAL(10, 2)), n IN (1), EXISTS (SELECT 1) FROM r, s "
       "WHERE MATCH (a) AGAINST ('x') OR (n) BETWEEN (1) AND (2)",
       ""},
      {{"sqlserver"},
       "WITH c (n) AS (SELECT 1) SELECT TOP (5) CONVERT(varchar(10), n), CAST(n AS decimal(10, 2)) FROM c WITH "
       "(NOLOCK) "
       "FOR XML PATH ('r')",
       ""},
      {{"sqlite"},
       "WITH c (n) AS MATERIALIZED (SELECT 1) SELECT CAST(n AS VARCHAR(10)), n IN (1), count(*) FILTER (WHERE n > 0) "
       "OVER (), "
       "j.value FROM c, json_each('[1]') AS j",
       ""},
      {{"mysql", "sqlite", "sqlserver"}, "SELECT a, sleepy(1) AS b FROM t", not_allowed("sleepy", "11")},
  });
}

// Where only a word list judges a query (MariaDB, T-SQL), it lets through what an analyst writes:
// the built-ins of ordinary work, columns named with words the server does not reserve (a statement
// starts only where a query has none), and what a word starts only after a ';'. What can change
// data, reach outside the database or wait on purpose stays refused.
TEST(SqlText, WordListsLetOrdinaryQueriesThrough) {
  // The Service Broker messages are written out in the table because they name a whole phrase,
  // such as MOVE CONVERSATION, and lack the advice about quoting a column that word_refused adds.
  const std::string broker = "starts a Service Broker statement";
  // The same word appears on both sides of the rule. TRUNCATE(cost, 0) is the built-in and passes,
  // while `truncate`(cost, 0) in backticks is refused as a call outside the list. start is
  // accepted as a column in the very query whose LOCK TABLES is refused at column 21, and move,
  // send and get are columns for SQL Server until the words of a Service Broker statement follow
  // them.
  expect_checks({
      {{"mysql"}, "SELECT TRUNCATE(cost, 0), BIT_COUNT(flags), UUID(), UUID_SHORT() FROM t", ""},
      {{"mysql"},
       "SELECT PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY cost) OVER (PARTITION BY ward), PERCENTILE_DISC(0.9) "
       "WITHIN GROUP (ORDER BY cost) OVER () FROM t",
       ""},
      {{"mysql"},
       "SELECT j.* FROM t, JSON_TABLE(t.doc, '$[*]' COLUMNS (n FOR ORDINALITY, a INT PATH '$.a', d DATETIME(6) PATH "
       "'$.d', NESTED PATH '$.b[*]' COLUMNS (b VARCHAR(10) PATH '$' DEFAULT 'x' ON EMPTY))) AS j",
       ""},
      {{"mysql"},
       "SELECT start, stop, begin, checksum, commit, cache, do, handler, repair, flush, reset, backup, binlog, "
       "install, "
       "uninstall, shutdown, rollback, savepoint, xa, help, get, execute, prepare, deallocate, raise, truncate FROM "
       "meds WHERE do = 1 AND start < stop",
       ""},
      {{"mysql"}, "SELECT `truncate`(cost, 0) FROM t", not_allowed("`truncate`", "8")},
      {{"mysql"}, "SELECT `lower`(a) FROM t", not_allowed("`lower`", "8")},
      {{"mysql"}, "SELECT columns(1), a FROM t", not_allowed("columns", "8")},
      {{"mysql"},
       "SELECT a FROM t WHERE a IN (SELECT b FROM u FOR UPDATE)",
       "Custom query must only read data: FOR UPDATE (line 1, column 45) locks the rows it reads."},
      {{"mysql"},
       "SELECT 1 FROM t WHERE SLEEP(5) = 0",
       call_refused("SLEEP", "23", "sleeps or keeps the server busy, holding the connection")},
      {{"mysql"},
       "SELECT start FROM t LOCK TABLES t WRITE",
       word_refused("LOCK", "21", "starts a statement that locks tables, or locks the rows it reads")},
      {{"sqlserver"}, "SELECT move, send, receive, get, throw, [key] FROM t ORDER BY NEWID()", ""},
      {{"sqlserver"}, "SELECT HASHBYTES('SHA2_256', a), CHECKSUM(a), BINARY_CHECKSUM(a, b) FROM t", ""},
      {{"sqlserver"},
       "SELECT s.value, j.a FROM t CROSS APPLY STRING_SPLIT(t.tags, ';') AS s CROSS APPLY OPENJSON(t.doc) WITH (a int "
       "'$.a', b nvarchar(max) '$.b' AS JSON) AS j",
       ""},
      {{"sqlserver"},
       "SELECT 1 MOVE CONVERSATION @h TO @g",
       "Custom query must only read data: MOVE CONVERSATION (line 1, column 10) " + broker + "."},
      {{"sqlserver"},
       "SELECT 1 SEND ON CONVERSATION @h",
       "Custom query must only read data: SEND ON CONVERSATION (line 1, column 10) " + broker + "."},
      {{"sqlserver"},
       "SELECT 1 GET CONVERSATION GROUP @g FROM q",
       "Custom query must only read data: GET CONVERSATION GROUP (line 1, column 10) " + broker + "."},
      {{"sqlserver"},
       "SELECT 1 WAITFOR DELAY '00:00:05'",
       word_refused("WAITFOR", "10", "starts a statement of its own (control of flow, messages, waits)")},
      {{"sqlserver"},
       "SELECT * FROM OPENXML(@d, '/r')",
       call_refused("OPENXML", "15", "reads from other servers, from files or from documents the server holds")},
  });
}

// A query may open with '(' (set operations whose branches have their own ORDER BY and LIMIT) on
// every engine; what follows the parentheses is held to the same start.
TEST(SqlText, QueryMayOpenWithParentheses) {
  // Comments before the first parenthesis do not count as the query's start, and ORDER BY may
  // follow the last closing one. SQL Server's branches use TOP because it has no LIMIT. The COMMIT
  // row leaves out mysql, where CustomQueryCheck shows the word being accepted as a name after an
  // expression. In (SELECT 1) COMMIT the parenthesis closes at column 10, which puts COMMIT at 12.
  expect_checks({
      {{"postgresql", "mysql", "sqlite"},
       "(SELECT id, cost FROM stays ORDER BY cost DESC LIMIT 2) UNION ALL (SELECT id, cost FROM stays ORDER BY cost "
       "LIMIT 1)",
       ""},
      {{"sqlserver"},
       "(SELECT TOP 2 id, cost FROM dbo.stays ORDER BY cost DESC) UNION ALL (SELECT TOP 1 id, cost FROM dbo.stays "
       "ORDER BY cost)",
       ""},
      {kAll, " -- the largest\n((SELECT 1 AS a) UNION (SELECT 2)) ORDER BY a", ""},
      {kAll, "(WITH x AS (SELECT 1 AS a) SELECT a FROM x)", ""},
      {{"postgresql", "sqlite", "sqlserver"}, "(SELECT 1) COMMIT", word_refused("COMMIT", "12", kTransaction)},
      {{"mysql"},
       "(SELECT 1) UNION (SELECT 2) INTO @x",
       word_refused("INTO", "29", "writes the rows into a file, a table or variables")},
  });
}

// Words PostgreSQL does not reserve name columns wherever no statement can start (the parser reads
// them so), and follow the columns of SEARCH and CYCLE; where a subquery's or a common table
// expression's body, or the statement after a WITH clause, starts, they still start statements.
// T-SQL reads copy, explain and rename as names except before what their statements take.
TEST(SqlText, WordsTheServerDoesNotReserveNameColumns) {
  // The wording PostgreSQL shares with MySQL for SET and SHOW; SQL Server's SET has another, which
  // speaks of settings or identity.
  const std::string session = "starts a statement that changes or shows the session's settings";
  // Position decides, not the word or the parenthesis alone: in a select list (set) AS s is a
  // column in parentheses, but in WITH x AS (SET … the parenthesis opens a statement, and SET is
  // refused at column 12. (LOCK t) gets the message about how a query must start, not the one
  // about locks, since LOCK is the first word of the whole query.
  expect_checks({
      {{"postgresql"}, "SELECT comment, show, lock, set, copy, call FROM notes WHERE set > 0 ORDER BY lock", ""},
      {{"postgresql"}, "SELECT a.set, a.copy AS c, (set) AS s, (copy + 1) AS n FROM a WHERE a.lock = 1", ""},
      {{"postgresql"},
       "WITH RECURSIVE t(id, up) AS (SELECT 1, 0 UNION ALL SELECT id + 1, id FROM t WHERE id < 3) SEARCH DEPTH FIRST "
       "BY id SET ord CYCLE id SET is_cycle USING path SELECT id, ord FROM t ORDER BY ord",
       ""},
      {{"postgresql"},
       "WITH RECURSIVE t(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM t WHERE id < 3) SEARCH BREADTH FIRST BY id SET "
       "o SELECT id FROM t",
       ""},
      {{"postgresql"}, "WITH x AS (SET search_path = a) SELECT 1", word_refused("SET", "12", session)},
      {{"postgresql"}, "SELECT * FROM (SHOW search_path) s", word_refused("SHOW", "16", session)},
      {{"postgresql"}, "WITH x AS (COPY t TO STDOUT) SELECT 1", word_refused("COPY", "12", kData)},
      {{"postgresql"}, "WITH x AS (COPY (SELECT 1) TO STDOUT) SELECT 1", word_refused("COPY", "12", kData)},
      {{"postgresql"},
       "(LOCK t) ",
       "Custom query must start with SELECT, WITH, VALUES or TABLE, not LOCK (line 1, column 2)."},
      {{"postgresql"},
       "WITH x AS (SELECT 1) CALL p()",
       word_refused("CALL", "22", "starts a statement that runs other statements or code")},
      {{"postgresql"}, "SELECT 1 FROM (COMMENT ON TABLE t IS 'x') c", word_refused("COMMENT", "16", kSchema)},
      {{"sqlserver"}, "SELECT copy, explain, rename FROM dbo.t WHERE copy > 0 ORDER BY explain, t.rename", ""},
      {{"sqlserver"}, "SELECT 1 AS a COPY INTO dbo.t FROM 'x'", word_refused("COPY", "15", kData)},
      {{"sqlserver"},
       "SELECT 1 AS a EXPLAIN SELECT * FROM dbo.t",
       word_refused("EXPLAIN", "15", "starts a statement that runs other statements or declares variables")},
      {{"sqlserver"},
       "SELECT 1 AS a EXPLAIN WITH_RECOMMENDATIONS SELECT 2",
       word_refused("EXPLAIN", "15", "starts a statement that runs other statements or declares variables")},
      {{"sqlserver"}, "SELECT 1 AS a RENAME OBJECT dbo.t TO u", word_refused("RENAME", "15", kSchema)},
  });
}

// MariaDB reads JSON_TABLE, LATERAL, AGAINST, ESCAPE and OF before '(' as grammar only where the
// grammar puts them (JSON_TABLE and LATERAL in a table's place of a query level's FROM, STRAIGHT_JOIN
// between tables); anywhere else it calls the database's stored function of that name, so there
// they are calls outside the allow-list.
TEST(SqlText, MariaDbGrammarWordsBeforeParenthesisOnlyWhereTheGrammarPutsThem) {
  // The common end of the JSON_TABLE calls. Its first closing parenthesis after the path ends
  // COLUMNS and the second ends JSON_TABLE, so a query must open "JSON_TABLE(" and leave it open
  // before appending this.
  const std::string columns = "COLUMNS (a INT PATH '$')) AS j";
  // A FROM counts by what owns it. In SELECT TRIM(LEADING 'x' FROM lateral('1')) it belongs to
  // TRIM, so lateral at column 30 is a call, while after the FROM of a query level, subqueries
  // included, JSON_TABLE is a table. A comma keeps the place it is in: after FROM t it leads to
  // another table, after WHERE, GROUP BY or in a select list it does not. AGAINST needs its own
  // MATCH, so a second against ('y') after a complete MATCH … AGAINST is refused.
  expect_checks({
      {{"mysql"}, "SELECT j.a FROM JSON_TABLE('[1]', '$[*]' " + columns, ""},
      {{"mysql"}, "SELECT j.a FROM t, JSON_TABLE(t.doc, '$[*]' " + columns + " WHERE j.a > 0", ""},
      {{"mysql"}, "SELECT j.a FROM t JOIN u ON u.id = t.id, JSON_TABLE(u.doc, '$[*]' " + columns, ""},
      {{"mysql"}, "SELECT j.a FROM t LEFT JOIN JSON_TABLE(t.doc, '$[*]' " + columns + " ON 1 = 1", ""},
      {{"mysql"}, "SELECT j.a FROM (t, JSON_TABLE(t.doc, '$[*]' " + columns + ")", ""},
      {{"mysql"}, "SELECT x.n FROM t, LATERAL (SELECT t.id AS n) AS x", ""},
      {{"mysql"}, "SELECT x.n FROM t CROSS JOIN LATERAL (SELECT t.id AS n) AS x", ""},
      {{"mysql"},
       "SELECT id, MATCH (body, title) AGAINST ('chest' IN BOOLEAN MODE) AS score FROM notes WHERE MATCH (body) "
       "AGAINST ('pain')",
       ""},
      {{"mysql"}, "SELECT id FROM t WHERE code LIKE 'a!%' ESCAPE ('!') OR code NOT LIKE 'b' ESCAPE '!'", ""},
      {{"mysql"}, "SELECT id FROM t FOR SYSTEM_TIME AS OF (NOW() - INTERVAL 1 DAY) WHERE id > 0", ""},
      {{"mysql"}, "SELECT json_table(1)", not_allowed("json_table", "8")},
      {{"mysql"}, "SELECT a, JSON_TABLE('[1]', '$[*]' " + columns, not_allowed("JSON_TABLE", "11")},
      {{"mysql"}, "SELECT a FROM t WHERE a IN (1, json_table(a))", not_allowed("json_table", "32")},
      {{"mysql"}, "SELECT a FROM t, u WHERE a = 1 AND b IN (2, 3), json_table(a)", not_allowed("json_table", "49")},
      {{"mysql"}, "SELECT lateral (1) FROM t", not_allowed("lateral", "8")},
      {{"mysql"}, "SELECT a FROM t WHERE against(a) = 1", not_allowed("against", "23")},
      {{"mysql"}, "SELECT MATCH (a) AGAINST ('x'), against ('y') FROM t", not_allowed("against", "33")},
      {{"mysql"}, "SELECT (a) AGAINST ('x') FROM t", not_allowed("AGAINST", "12")},
      {{"mysql"}, "SELECT escape('x') FROM t", not_allowed("escape", "8")},
      {{"mysql"}, "SELECT a FROM t WHERE b = 'x' ESCAPE ('!')", not_allowed("ESCAPE", "31")},
      {{"mysql"}, "SELECT of(a) FROM t", not_allowed("of", "8")},
      {{"mysql"}, "SELECT a FROM t FOR SYSTEM_TIME ALL WHERE of (a) = 1", not_allowed("of", "43")},
      // A FROM inside a function's parentheses, FOR SYSTEM_TIME FROM and SELECT STRAIGHT_JOIN take no
      // table.
      {{"mysql"}, "SELECT TRIM(LEADING 'x' FROM lateral('1'))", not_allowed("lateral", "30")},
      {{"mysql"}, "SELECT TRIM(BOTH FROM json_table('1'))", not_allowed("json_table", "23")},
      {{"mysql"}, "SELECT SUBSTRING('abc' FROM json_table(1))", not_allowed("json_table", "29")},
      {{"mysql"}, "SELECT EXTRACT(DAY FROM json_table(1))", not_allowed("json_table", "25")},
      {{"mysql"}, "SELECT POSITION('a' IN json_table(1))", not_allowed("json_table", "24")},
      {{"mysql"}, "SELECT STRAIGHT_JOIN json_table('1')", not_allowed("json_table", "22")},
      {{"mysql"}, "SELECT STRAIGHT_JOIN a, lateral(1) FROM t", not_allowed("lateral", "25")},
      {{"mysql"}, "SELECT a FROM t FOR SYSTEM_TIME FROM json_table(1) TO NOW()", not_allowed("json_table", "38")},
      {{"mysql"},
       "SELECT a FROM t WHERE b IN (SELECT TRIM(LEADING 'x' FROM lateral(c)) FROM u)",
       not_allowed("lateral", "58")},
      {{"mysql"},
       "SELECT a FROM t, (SELECT EXTRACT(DAY FROM json_table(c)) AS d FROM u) AS v",
       not_allowed("json_table", "43")},
      {{"mysql"}, "SELECT a FROM t GROUP BY a, json_table(a)", not_allowed("json_table", "29")},
      {{"mysql"}, "SELECT j.a FROM t STRAIGHT_JOIN JSON_TABLE(t.doc, '$[*]' " + columns, ""},
      {{"mysql"}, "SELECT STRAIGHT_JOIN j.a FROM t STRAIGHT_JOIN JSON_TABLE(t.doc, '$[*]' " + columns, ""},
      {{"mysql"},
       "SELECT j.a FROM t FOR SYSTEM_TIME FROM '2020-01-01' TO NOW(), JSON_TABLE(t.doc, '$[*]' " + columns,
       ""},
      {{"mysql"}, "SELECT j.a FROM ((t, JSON_TABLE(t.doc, '$[*]' " + columns + "))", ""},
      {{"mysql"},
       "SELECT TRIM(LEADING 'x' FROM j.a), EXTRACT(DAY FROM t.d) FROM t, JSON_TABLE(t.doc, '$[*]' " + columns,
       ""},
      {{"mysql"}, "SELECT a FROM t WHERE b IN (SELECT j.a FROM u, JSON_TABLE(u.doc, '$[*]' " + columns + ")", ""},
  });
}

// PostgreSQL's own parser reads each query after the lexer: one SELECT, nothing that writes or locks.
// SQL Server reads a name of more than three parts, or one with an empty part, as an object that
// may be on another server (a linked server): refused, wherever the name stands, in every quoting.
TEST(SqlText, SqlServerNamesStayOnTheServer) {
  // The messages below are put together from four pieces: the name as the query writes it, blanks
  // and quotes included, then its place, then one of these two reasons, then the advice.
  const std::string reaches = ": a name of more than three parts names an object of another server (a linked server)";
  // An empty part decides the reason before the number of parts does: srv...t has four parts, yet
  // gets this text and not the one about more than three.
  const std::string empty =
      ": a name with an empty part (..) leaves that part to the server's defaults, and with four parts reaches "
      "another server (a linked server)";
  // Both reasons end in the same advice, and the table below bears it out: db.dbo.t AS t read
  // through t.a passes.
  const std::string advice =
      "; read this server's tables and views, named in full as schema.table or database.schema.table, and their "
      "columns through an alias of the table.";
  // The limit counts the parts of any dotted name, columns too. db.dbo.t is a table of three parts
  // and passes, but db.dbo.t.a has four and is refused in the select list, before the FROM is
  // reached. Blanks around the dots do not split a name, so srv . db . dbo . t counts as one. The
  // dots of 1.5, .5 and 1. belong to numbers and make no name.
  expect_checks({
      {{"sqlserver"},
       "SELECT * FROM srv.db.dbo.t",
       "Custom query may not name srv.db.dbo.t (line 1, column 15)" + reaches + advice},
      {{"sqlserver"},
       "SELECT * FROM [srv].[db].[dbo].[t]",
       "Custom query may not name [srv].[db].[dbo].[t] (line 1, column 15)" + reaches + advice},
      {{"sqlserver"},
       "SELECT * FROM srv . db . dbo . t",
       "Custom query may not name srv . db . dbo . t (line 1, column 15)" + reaches + advice},
      {{"sqlserver"},
       "SELECT * FROM srv...t",
       "Custom query may not name srv...t (line 1, column 15)" + empty + advice},
      {{"sqlserver"}, "SELECT * FROM db..t", "Custom query may not name db..t (line 1, column 15)" + empty + advice},
      {{"sqlserver"},
       "SELECT a FROM t WHERE EXISTS (SELECT 1 FROM \"srv\".db.dbo.u)",
       "Custom query may not name \"srv\".db.dbo.u (line 1, column 45)" + reaches + advice},
      {{"sqlserver"},
       "SELECT db.dbo.t.a FROM db.dbo.t",
       "Custom query may not name db.dbo.t.a (line 1, column 8)" + reaches + advice},
      {{"sqlserver"}, "SELECT t.a, x.*, t.* FROM db.dbo.t AS t, dbo.x JOIN [db].[s].[y] ON x.k = y.k", ""},
      {{"sqlserver"}, "SELECT 1.5 AS a, .5 AS b, 1. AS c", ""},
  });
}

// Goes straight to check_postgres_parse, so the messages mostly differ from those of
// validate_custom_query: SELECT 1; SELECT 2 is refused here by the number of statements the parser
// finds, not by the place of the ';'. A glued number still gets the lexer's wording, with its
// column in characters: in SELECT 'Zoë', 1a the 1 is at column 15. Syntax the parser does not know
// yields no refusal.
TEST(SqlText, PostgresParserReadsTheQuery) {
  struct Case {
    // As in the other tables, an empty expected text means the query is accepted.
    std::string query, expected;
  } cases[] = {
      {"WITH x AS (SELECT 1 AS a) SELECT a, 'Zoë' FROM x UNION SELECT 2, 'b'", ""},
      {"SELECT 1 INTO t",
       "Custom query must only read data: PostgreSQL reads an INTO clause in it, which writes the rows into a table; "
       "leave out INTO and its table."},
      {"SELECT * FROM t FOR NO KEY UPDATE",
       "Custom query must only read data: PostgreSQL reads a locking clause in it (FOR UPDATE or FOR SHARE), which "
       "locks the rows it reads; leave the clause out."},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
       "Custom query must only read data: PostgreSQL reads a statement other than SELECT in it (DeleteStmt); write one "
       "SELECT of tables and views."},
      {"SELECT x FROM (SELECT pg_catalog.\"pg_sleep\"(1) AS x) s",
       "Custom query may not call pg_sleep (line 1, column 23): it sleeps, holding the connection; leave it out, as a "
       "custom query may only read "
       "tables and views."},
      {"SELECT 1; SELECT 2", "Custom query must be a single statement (PostgreSQL reads 2); write one SELECT."},
      {"SELECT 'Zoë', 1a",
       "Custom query has the number 1 at line 1, column 15 followed directly by 'a', which servers read differently; "
       "put a space after the number."},
      // Syntax this parser does not know (PostgreSQL 16 and later) is the server's to read.
      {"SELECT JSON_OBJECT('a': 1), JSON_ARRAYAGG(x ORDER BY x RETURNING jsonb) FROM t", ""},
      {"SELECT now() AT LOCAL, '1' IS JSON SCALAR", ""},
      // A quoted text after a type with a modifier is not rewritten.
      {"SELECT public.kv_t(3) 'x'",
       "Custom query has the quoted text at line 1, column 23 written after a type with a modifier, which this check "
       "does not rewrite; write CAST('…' AS type(…)) instead."},
  };
  // No dialect is passed, since this check reads PostgreSQL alone.
  for (const auto& c : cases) {
    auto v = check_postgres_parse(c.query);
    EXPECT_EQ(v ? "" : v.error(), c.expected) << c.query;
  }
}

// A check's refusal names its place as "line L, column C"; the line is echoed below it with a caret
// under the place, as servers show theirs: columns in characters, tabs as blanks, a long line cut
// around the place. A refusal that names no place of the query is left as it is.
TEST(SqlText, ARefusalEchoesTheLineItNames) {
  // 97 characters long, to force the echo to cut it: 7 for "SELECT ", 70 letters, 18 up to and
  // including the blank after '=', and the 2 of 1a, which therefore starts at column 96.
  const std::string long_line = "SELECT " + std::string(70, 'a') + " FROM t WHERE x = 1a";
  struct Case {
    std::string query, message, expected;
  } cases[] = {
      {"VALUES (1)", "not VALUES (line 1, column 1).", "not VALUES (line 1, column 1).\nLINE 1: VALUES (1)\n        ^"},
      {"SELECT 'Zoë',\r\n\tx(", "a '(' at line 2, column 3 that is never closed.",
       "a '(' at line 2, column 3 that is never closed.\nLINE 2:  x(\n          ^"},
      {long_line, "at or near \"1a\" (line 1, column 96).",
       "at or near \"1a\" (line 1, column 96).\nLINE 1: ..." + long_line.substr(long_line.size() - 60) + "\n" +
           std::string(8 + 3 + 58, ' ') + "^"},
      {"SELECT 1", "Custom query is empty.", "Custom query is empty."},
      {"SELECT 1", "at line 3, column 1.", "at line 3, column 1."},
  };
  for (const auto& c : cases) EXPECT_EQ(with_query_echo(c.query, c.message), c.expected) << c.query;
}

// Both classifiers work from words found in free text, so what matters here is which word wins
// when a text holds several, and what is returned when none is found.
TEST(SqlText, ReasonAndColumnTypeWords) {
  EXPECT_EQ(classify_db_error("Login failed for user 'sa'."), "auth");
  EXPECT_EQ(classify_db_error("could not connect: Connection refused"), "refused");
  // The host, database and user are part of the message, so their values are read for words too;
  // the next case depends on that.
  EXPECT_EQ(classify_db_error("Connection timeout to h:1 db='d' user='u' at t"), "timeout");
  // Differs from the case before in the user's name alone. The word password in it turns the
  // answer from timeout to auth, which pins two things: words match anywhere in the message, and
  // those for auth are tried before those for timeout.
  EXPECT_EQ(classify_db_error("Connection timeout to h:1 db='d' user='password' at t"), "auth");
  EXPECT_EQ(classify_db_error("server does not support SSL"), "tls");
  EXPECT_EQ(classify_db_error("database \"x\" does not exist"), "database");
  EXPECT_EQ(classify_db_error("Unsupported database type"), "unsupported");
  // The fallback, for a message that holds none of the known words.
  EXPECT_EQ(classify_db_error(""), "other");
  struct Case {
    // A part of the name is enough, in any case, and the more telling part has to be tried first:
    // TIMESTAMP WITH TIME ZONE must become datetime before "time" can match, and datetime2 before
    // "date" can. It follows that interval and Point come out as integer, through the "int" inside
    // them, and bit varying as boolean. Guid holds no "uuid" and so stays a string, unlike Uuid.
    std::string type, word;
  } cases[] = {{"TIMESTAMP WITH TIME ZONE", "datetime"},
               {"datetime2", "datetime"},
               {"time without time zone", "time"},
               {"interval", "integer"},
               {"Point", "integer"},
               {"bit varying", "boolean"},
               {"varbinary", "binary"},
               {"money", "decimal"},
               {"Money4", "decimal"},
               {"xml", "string"},
               {"image", "string"},
               {"jsonb", "json"},
               {"Int4", "integer"},
               {"MYSQL_TYPE_LONG", "string"},
               {"MYSQL_TYPE_BLOB", "binary"},
               {"NVarchar", "string"},
               {"Guid", "string"},
               {"Uuid", "uuid"},
               {"Daten", "date"}};
  for (const auto& c : cases) EXPECT_EQ(classify_db_column_type(c.type), c.word) << c.type;
}

// A quote is doubled in each dialect shown. A backslash is doubled when the server reads it as an
// escape, so for mysql with escapes a\'b needs both and becomes a\\''b between the quotes. SQL
// Server gets the N prefix when the value has a character outside ASCII, as Zoë does, and goes
// without it for plain text.
TEST(SqlText, LiteralsFollowTheDialect) {
  struct Case {
    std::string value, db_type;
    // Set explicitly in each row instead of left to the engine's default, since the same engine
    // writes a\b differently under the two settings.
    bool backslash_escapes;
    // The SQL Server value with a backslash before a line feed is written as two literals joined
    // by +. T-SQL takes a backslash at the end of a line inside a literal as a continuation and
    // drops it with the line end, so a single literal would lose both characters.
    std::string literal;
  } cases[] = {
      {"O'Brien", "postgresql", false, "'O''Brien'"},
      {"a\\b", "postgresql", false, "'a\\b'"},
      {"a\\b", "postgresql", true, "'a\\\\b'"},
      {"a\\'b", "mysql", true, "'a\\\\''b'"},
      {"a\\b", "mysql", false, "'a\\b'"},
      {"Zoë", "sqlserver", false, "N'Zoë'"},
      {"plain", "sqlserver", false, "'plain'"},
      {"a\\\nb", "sqlserver", false, "'a\\' + '\nb'"},
  };
  // The literals are compared as SQL text and no server is asked, so the table must hold the exact
  // quoting, C++ escapes aside: '\\\\' in the source is two backslashes in the SQL.
  for (const auto& c : cases)
    EXPECT_EQ(sql_string_literal(c.value, dialect_of(c.db_type, c.backslash_escapes)), c.literal)
        << c.value << " / " << c.db_type;
  // A statement SQL Server is to read, in NVARCHAR(MAX): one piece in N'…'; where a backslash
  // ends a line, pieces joined from an empty NVARCHAR(MAX), so that a long text is never cut.
  const std::pair<std::string, std::string> statements[] = {
      {"SELECT 'x'", "N'SELECT ''x'''"},
      {"SELECT N'Zoë'", "N'SELECT N''Zoë'''"},
      {"SELECT 1 -- a\\b", "N'SELECT 1 -- a\\b'"},
      {"SELECT 1 --\\\nFROM t", "CAST(N'' AS NVARCHAR(MAX)) + N'SELECT 1 --\\' + '\nFROM t'"},
      {"SELECT 'é' --\\\r\nFROM t", "CAST(N'' AS NVARCHAR(MAX)) + N'SELECT ''é'' --\\' + N'\r\nFROM t'"},
  };
  // Unlike sql_string_literal, this writes the N prefix for plain ASCII as well. A backslash in
  // the middle of a line does not split the text; one before a line feed or a CRLF does, with the
  // line end opening the next piece. In the last two cases that next piece has an N when the
  // statement contains an é and none when it is ASCII throughout.
  for (const auto& [statement, text] : statements)
    EXPECT_EQ(sqlserver_statement_text(statement, dialect_of("sqlserver", false)), text) << statement;
  // Builds a "contains" test in two layers. The value's wildcards are first escaped for LIKE with
  // a backslash, and the finished pattern is then written as a literal of the dialect. The flag is
  // needed in the second layer, where backslashes may have to be doubled once more.
  auto contains = [](std::string_view db_type, bool backslash_escapes, std::string_view value) {
    const SqlDialect d = dialect_of(db_type, backslash_escapes);
    return d.writing->contains(value, d.backslash_escapes);
  };
  // Both wildcards in the value are escaped, while the outer % signs stay bare, so 50%_off matches
  // as those very characters anywhere in the column.
  EXPECT_EQ(contains("sqlserver", false, "50%_off"), R"(LIKE '%50\%\_off%' ESCAPE '\')");
  // In T-SQL patterns '[' opens a character set and needs an escape; the ']' means nothing without
  // it and is left alone.
  EXPECT_EQ(contains("sqlserver", false, "[x]"), R"(LIKE '%\[x]%' ESCAPE '\')");
  // Both layers at work: LIKE needs a\_b, and since this server reads backslashes in literals as
  // escapes, that is written a\\_b. The ESCAPE character is doubled for the same reason.
  EXPECT_EQ(contains("mysql", true, "a_b"), R"(LIKE '%a\\_b%' ESCAPE '\\')");
  // The backslash is the pattern's own escape character, so one in the value is doubled for LIKE
  // even though SQLite literals leave backslashes alone.
  EXPECT_EQ(contains("sqlite", false, "a\\b"), R"(LIKE '%a\\b%' ESCAPE '\')");
  // ILIKE because LIKE in PostgreSQL tells upper and lower case apart. Square brackets are no
  // wildcards here, so they stay as they are.
  EXPECT_EQ(contains("postgresql", false, "[x]"), R"(ILIKE '%[x]%' ESCAPE '\')");
}

// Values go out as quoted text whatever they look like, so age > 65 is written [age] > '65'. An
// empty string counts as no value and is an error, but a single blank is a value. Groups without
// conditions vanish instead of leaving "()", and if nothing is left there is no condition at all.
// The root is wrapped in parentheses before the period is added with AND; without them an "or"
// root would let rows from outside the period through.
TEST(RowFilterSql, OperatorsAndGroups) {
  struct Case {
    // The engine varies from row to row because quoting and LIKE depend on it. An expected text
    // may also be "(none)" or start with "error: ", as where_of writes them.
    std::string filter, db_type, expected;
  } cases[] = {
      {cond("name", "eq", R"("value":"O'Brien")"), "sqlserver", "([name] = 'O''Brien')"},
      {cond("age", "gt", R"("value":"65")"), "sqlserver", "([age] > '65')"},
      {cond("a", "neq", R"("value":"x")"), "postgresql", "(\"a\" <> 'x')"},
      {cond("a", "gte", R"("value":"1")"), "sqlite", "(\"a\" >= '1')"},
      {cond("a", "lt", R"("value":"1")"), "mysql", "(`a` < '1')"},
      {cond("a", "lte", R"("value":"1")"), "mysql", "(`a` <= '1')"},
      {cond("name", "notIn", R"("values":["a","b'c"])"), "sqlserver", "([name] NOT IN ('a', 'b''c'))"},
      {cond("name", "in", R"("values":["a"])"), "postgresql", "(\"name\" IN ('a'))"},
      {cond("name", "contains", R"("value":"a_b")"), "postgresql", R"(("name" ILIKE '%a\_b%' ESCAPE '\'))"},
      {cond("name", "notContains", R"("value":"a_b")"), "postgresql", R"(("name" NOT ILIKE '%a\_b%' ESCAPE '\'))"},
      {cond("name", "contains", R"("value":"a_b")"), "mysql", R"((`name` LIKE '%a\\_b%' ESCAPE '\\'))"},
      {cond("name", "contains", R"("value":"50%_off")"), "sqlserver", R"(([name] LIKE '%50\%\_off%' ESCAPE '\'))"},
      {cond("d", "isNull", ""), "sqlserver", "([d] IS NULL)"},
      {cond("d", "isNotNull", ""), "sqlserver", "([d] IS NOT NULL)"},
      {cond("name", "eq", R"("value":"")"), "sqlserver", "error: Filter on 'name' needs a value"},
      {cond("name", "eq", ""), "sqlserver", "error: Filter on 'name' needs a value"},
      {cond("name", "in", R"("values":[])"), "sqlserver", "error: Filter on 'name' needs a value list"},
      {cond("name", "eq", R"("value":" ")"), "sqlserver", "([name] = ' ')"},
      {cond("  ", "eq", R"("value":"x")"), "sqlserver", "error: Empty SQL identifier"},
      {R"({"enabled":false,"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":"1"}]}})",
       "sqlserver", "(none)"},
      {R"({"enabled":true,"root":{"logic":"and","groups":[{"logic":"or"},{"logic":"and"}]}})", "sqlserver", "(none)"},
      {R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":"1"}],"groups":[{"logic":"or","conditions":[{"column":"b","operator":"eq","value":"2"},{"column":"c","operator":"eq","value":"3"}]}]}})",
       "sqlserver", "([a] = '1' AND ([b] = '2' OR [c] = '3'))"},
      {R"({"enabled":true,"root":{"logic":"or","conditions":[{"column":"region","operator":"eq","value":"North"},{"column":"age","operator":"gt","value":"65"}]},"period":{"mode":"single","dateColumn":"admitted","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59"}})",
       "sqlserver",
       "([region] = 'North' OR [age] > '65') AND ([admitted] >= '2024-01-01 00:00:00' AND [admitted] <= '2024-12-31 "
       "23:59:59')"},
  };
  // The filter's JSON is printed on a mismatch, since the expected SQL alone may not tell two rows
  // apart.
  for (const auto& c : cases) EXPECT_EQ(where_of(c.filter, c.db_type), c.expected) << c.filter;
}

// In "single" mode one date column is held between the bounds that are given. With no bound the
// column must at least be filled, and with allowNull as well nothing is left to ask, so there is
// no condition. A period without a mode or without its column asks nothing either. The T between
// date and time becomes a blank in the SQL.
TEST(RowFilterSql, Periods) {
  struct Case {
    // "range" keeps rows whose span overlaps the period: start at or before its end, and end at or
    // after its start. For the year 2024 a row from 2023-06-01 to 2024-02-01 is kept, and one that
    // ended on 2023-12-31 is not. A missing start is accepted in both full cases, a missing end
    // just with includeWip. The case with a start column, no end column and no includeWip selects
    // no rows, written (1 = 0).
    std::string period, expected;
  } cases[] = {
      {R"({"mode":"single","dateColumn":"d","periodEnd":"2024-12-31T23:59:59","allowNull":true})",
       "(([d] <= '2024-12-31 23:59:59') OR [d] IS NULL)"},
      {R"({"mode":"single","dateColumn":"d"})", "[d] IS NOT NULL"},
      {R"({"mode":"single","dateColumn":"d","allowNull":true})", "(none)"},
      {R"({"mode":"single"})", "(none)"},
      {R"({"mode":"none","dateColumn":"d"})", "(none)"},
      {R"({"mode":"range","startColumn":"s","periodStart":"2024-01-01"})", "(1 = 0)"},
      {R"({"mode":"range","includeWip":true})", "(none)"},
      {R"({"mode":"range","endColumn":"e"})", "([e] IS NOT NULL)"},
      {R"({"mode":"range","startColumn":"s","endColumn":"e","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59","includeWip":true})",
       "(([s] <= '2024-12-31 23:59:59' OR [s] IS NULL) AND ([e] >= '2024-01-01 00:00:00' OR [e] IS NULL))"},
      {R"({"mode":"range","startColumn":"s","endColumn":"e","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59"})",
       "(([s] <= '2024-12-31 23:59:59' OR [s] IS NULL) AND [e] >= '2024-01-01 00:00:00')"},
  };
  // The filter is disabled and has no root, yet SQL is expected: enabled governs the conditions,
  // not the period.
  for (const auto& c : cases)
    EXPECT_EQ(where_of(R"({"enabled":false,"period":)" + c.period + "}", "sqlserver"), c.expected) << c.period;
}

// A filter is in force when it would restrict rows, which is not the same as being enabled.
TEST(RowFilterSql, FilterInForceAndClause) {
  EXPECT_FALSE(filter_in_force(std::nullopt));
  // Enabled, but its root holds no condition, so there is nothing to apply.
  EXPECT_FALSE(filter_in_force(filter_of(R"({"enabled":true,"root":{"logic":"and"}})")));
  // The reverse: disabled, but its period names a date column, and that alone asks for [d] IS NOT
  // NULL.
  EXPECT_TRUE(filter_in_force(filter_of(R"({"enabled":false,"period":{"mode":"single","dateColumn":"d"}})")));
  // The clause comes with a leading blank and the word WHERE, so it can be appended directly to
  // the text of a SELECT.
  auto w = where_clause(filter_of(cond("a", "eq", R"("value":"1")")), dialect_of("sqlite"));
  // ASSERT and not EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, " WHERE (\"a\" = '1')");
  auto bad = where_clause(filter_of(cond("a", "eq", "")), dialect_of("sqlite"));
  ASSERT_FALSE(bad);
  // The error is passed on as the filter code words it; the "error: " seen in the tables above is
  // added by where_of.
  EXPECT_EQ(bad.error(), "Filter on 'a' needs a value");
  // With a list of the columns that exist, a condition on any other name is refused before it
  // reaches the server. The earlier cases pass no list, and there column names go unchecked.
  auto known = filter_to_sql_where(filter_of(cond("zz", "eq", R"("value":"1")")), dialect_of("sqlite"),
                                   std::vector<std::string>{"a"});
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(), "Unknown filter column 'zz'");
}
