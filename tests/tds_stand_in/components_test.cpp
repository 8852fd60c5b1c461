// The stand-in's components on their own: column types from SQL text, value conversion into column
// types, the statement shapes it runs, OPENJSON paths, and the table store's transactions.
#include <gtest/gtest.h>

#include "support/tds/sql.h"
#include "support/tds/table_store.h"
#include "support/tds/value.h"

namespace kv::test::tds {
namespace {

TEST(TdsComponents, ColumnTypesReadFromSqlText) {
  // The right side is the normalised spelling from type_text(): lower case, synonyms replaced and
  // omitted sizes filled in. So "varchar" gives varchar(1), "decimal" gives decimal(18,0) and
  // "datetime2" gives datetime2(7). float(24) becomes real because SQL Server stores precisions 1
  // to 24 in four bytes, while numeric keeps its own name and is not folded into decimal.
  const std::pair<const char*, const char*> ok[] = {
      {"INT", "int"},
      {"integer", "int"},
      {"BIGINT", "bigint"},
      {"float", "float"},
      {"float(24)", "real"},
      {"decimal", "decimal(18,0)"},
      {"NUMERIC(10, 2)", "numeric(10,2)"},
      {"varchar", "varchar(1)"},
      {"VARCHAR(255)", "varchar(255)"},
      {"nvarchar(MAX)", "nvarchar(max)"},
      {"datetime2", "datetime2(7)"},
      {"time(3)", "time(3)"},
      {"sysname", "nvarchar(128)"},
      {"geography", "geography"},
      {"money", "money"},
  };
  for (auto [text, want] : ok) {
    auto c = make_column("c", text);
    // ASSERT rather than EXPECT, because the next line dereferences c. The streamed text is
    // evaluated on failure alone, which is when c holds an error to read.
    ASSERT_TRUE(c) << text << ": " << c.error();
    EXPECT_EQ(c->type_text(), want) << text;
  }
  // Refusals carry SQL Server's wording, compared in full. The limit quoted for nvarchar is in
  // bytes: 4001 characters of two bytes need 8002, over the 8000 allowed, although the message
  // shows 4001 as the size. The unknown type is echoed in the spelling the caller used.
  const std::pair<const char*, const char*> bad[] = {
      {"VARCHARS(10)", "Column, parameter, or variable #1: Cannot find data type VARCHARS."},
      {"nvarchar(4001)", "The size (4001) given to the type 'nvarchar' exceeds the maximum allowed (8000)."},
      {"char(max)", "The size (max) given to the type 'char' exceeds the maximum allowed (8000)."},
      {"int(4)", "Cannot specify a column width on data type int."},
  };
  for (auto [text, want] : bad) {
    auto c = make_column("c", text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error(), want);
  }
}

// The source type matters as much as the target: the text "4.0" is refused for int, while the
// double 2.9 is cut to 2 for bigint. Error texts name the source type too, nvarchar for a C++
// string and bigint for a 64-bit integer.
TEST(TdsComponents, ValuesConvertIntoColumnTypesAsSqlServerDoes) {
  // Some results worked out: .1234567 s is 37.04 units of 1/300 s, so datetime keeps 37 of them,
  // .1233333. decimal(3,1) leaves two digits before the point, so 123.4 overflows. datetime2(0)
  // rounds 23:59:59.9999999 up, which carries into the next day. Lengths of nvarchar count UTF-16
  // units, not UTF-8 bytes, so three check marks (nine bytes) fit nvarchar(3). varchar keeps the
  // euro sign but turns the check mark into "?", as its code page has none.
  struct Case {
    Value value;
    const char* type;
    const char* text;  // the converted value's text, or the error "number: text"
  } cases[] = {
      {" +42 ", "int", "42"},
      {"4.0", "int", "245: Conversion failed when converting the nvarchar value '4.0' to data type int."},
      {3000000000LL, "int", "8115: Arithmetic overflow error converting bigint to data type int."},
      {300, "tinyint", "220: Arithmetic overflow error for data type tinyint, value = 300."},
      {2.9, "bigint", "2"},
      {"1e3", "float", "1000"},
      {"abc", "float", "8114: Error converting data type nvarchar to float."},
      {0.1, "real", "0.10000000149011612"},
      {"true", "bit", "1"},
      {"2", "bit", "1"},
      {"maybe", "bit", "245: Conversion failed when converting the nvarchar value 'maybe' to data type bit."},
      {"1.005", "decimal(5,2)", "1.01"},
      {-0.005, "decimal(4,3)", "-0.005"},
      {"123.4", "decimal(3,1)", "8115: Arithmetic overflow error converting nvarchar to data type decimal(3,1)."},
      {"12.34", "money", "12.3400"},
      {"2024-01-15", "datetime", "2024-01-15 00:00:00"},
      {"2024-01-15T10:30:45.1234567", "datetime", "2024-01-15 10:30:45.1233333"},  // 1/300 s
      {"2024-01-15 10:30:29.999", "smalldatetime", "2024-01-15 10:30:00"},
      {"2024-01-15 23:59:59.9999999", "datetime2(0)", "2024-01-16 00:00:00"},
      {"1700-01-01", "datetime",
       "242: The conversion of a nvarchar data type to a datetime data type resulted in an out-of-range value."},
      {"31/12/2024", "date", "241: Conversion failed when converting date and/or time from character string."},
      {"2024-02-30", "date", "241: Conversion failed when converting date and/or time from character string."},
      {"2024-01-15 10:30:00 -05:30", "datetimeoffset(0)", "2024-01-15 10:30:00 -05:30"},
      {"10:30", "time(0)", "10:30:00"},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "uniqueidentifier", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"zz", "uniqueidentifier",
       "8169: Conversion failed when converting from a character string to uniqueidentifier."},
      {"0x0A1B", "varbinary(2)", "0x0a1b"},
      {"0x0A1B", "varbinary(1)", "8152: String or binary data would be truncated."},
      {"abc", "binary(4)", "0x61626300"},
      {12, "nvarchar(10)", "12"},
      {"ab", "nchar(4)", "ab  "},
      {"✓✓✓", "nvarchar(3)", "✓✓✓"},
      {"✓✓✓✓", "nvarchar(3)", "8152: String or binary data would be truncated."},
      {"€ ✓ é", "varchar(10)", "€ ? é"},
      {Value::date(days_from_civil(2024, 1, 15)), "int", "206: Operand type clash: date is incompatible with int"},
      {nullptr, "int", "NULL"},
  };
  for (const auto& c : cases) {
    auto v = convert(c.value, Column("c", c.type));
    // Folds both outcomes into one string, in the same "number: text" form the table uses. A
    // conversion that wrongly succeeds, or fails with another number, therefore shows up as a
    // plain text difference.
    std::string got = v ? v->str() : std::to_string(v.error().number) + ": " + v.error().text;
    EXPECT_EQ(got, c.text) << c.value.str() << " as " << c.type;
  }
}

// CONVERT(NVARCHAR(MAX), value, style): the default shortens floats, money and datetimes and reads
// bytes as characters; the other styles keep them.
TEST(TdsComponents, ValuesAsTextInSqlServersStyles) {
  // A tick is 100 ns: noon + 1 prints as 12:00:00.0000001 in time(7). noon + 9966667 is 0.9966667
  // s past noon, which style 121 shows with three decimals as .997.
  const std::int64_t noon = 12 * 3600 * kTicksPerSecond;
  // Value::decimal takes the unscaled number and its scale, so (12345678, 4) is 1234.5678; money
  // in style 0 rounds that to 1234.57. The byte strings pass an explicit length because they
  // contain zero bytes, at which a plain literal would end. "a\0b\0" reads as the UTF-16LE text
  // "ab" in style 0.
  struct Case {
    Value value;
    const char* type;
    int style;
    const char* text;  // or the error "number: text"
  } cases[] = {
      {3.141592653589793, "float", 0, "3.14159"},
      {1e6, "float", 0, "1e+006"},
      {3.141592653589793, "float", 3, "3.1415926535897931E+0"},
      {static_cast<double>(0.1f), "real", 3, "1.00000001E-1"},
      {3.5, "float", 1, "281: 1 is not a valid style number when converting from float to a character string."},
      {Value::decimal(12345678, 4), "money", 0, "1234.57"},
      {Value::decimal(12345678, 4), "money", 2, "1234.5678"},
      {Value::datetime(days_from_civil(2024, 4, 1), noon), "datetime", 0, "Apr  1 2024 12:00PM"},
      {Value::datetime(days_from_civil(2024, 4, 1), noon + 9966667), "datetime", 121, "2024-04-01 12:00:00.997"},
      {Value::datetime(days_from_civil(2024, 4, 1), noon), "smalldatetime", 120, "2024-04-01 12:00:00"},
      {Value::bytes(std::string("a\0b\0", 4)), "varbinary(max)", 0, "ab"},
      {Value::bytes(std::string("\x00\xff", 2)), "varbinary(max)", 1, "0x00FF"},
      {Value::time(noon + 1), "time(7)", 0, "12:00:00.0000001"},
      {Value::datetimeoffset(days_from_civil(2024, 1, 15), noon, -330), "datetimeoffset(3)", 0,
       "2024-01-15 12:00:00.000 -05:30"},
      {Value::decimal(150, 2), "numeric(5,2)", 0, "1.50"},
      {true, "bit", 0, "1"},
  };
  for (const auto& c : cases) {
    // The column goes in beside the value because the value alone does not settle the format. Both
    // floating-point cases in style 3 hold a C++ double, yet float prints 17 significant digits
    // and real prints 9.
    auto t = nvarchar_text(c.value, Column("c", c.type), c.style);
    EXPECT_EQ(t ? *t : std::to_string(t.error().number) + ": " + t.error().text, c.text)
        << c.value.str() << " as " << c.type;
  }
  // Here no column is given, so the base type follows from the value itself: 7 fits in 32 bits and
  // is an int, while 1 << 40 (1099511627776) does not and is a bigint.
  EXPECT_EQ(variant_base_type(Value(7)), "int");
  EXPECT_EQ(variant_base_type(Value(1LL << 40)), "bigint");
  EXPECT_EQ(variant_base_type(Value::bytes("x")), "varbinary");
}

// Only parsing is checked: no table exists, so an accepted batch says nothing about whether its
// names resolve or its values convert.
TEST(TdsComponents, TheStatementShapesTheStandInRuns) {
  // Among the less obvious shapes: a doubled "]" inside brackets stands for one, so [a]]b] names a
  // table a]b. The FMTONLY line holds three statements with no separator between them; that text
  // and "insert bulk" are what a bulk copy client sends.
  const char* runs[] = {
      "IF OBJECT_ID('sales', 'U') IS NOT NULL DROP TABLE [sales];\nCREATE TABLE [sales] (\n    [kw_id] BIGINT "
      "IDENTITY(1,1) PRIMARY KEY,\n    [a] VARCHAR(255) NULL\n);",
      "CREATE TABLE dbo.t (id INT NOT NULL CONSTRAINT pk PRIMARY KEY CLUSTERED, n NVARCHAR(10) COLLATE "
      "Latin1_General_CI_AS DEFAULT ('x'), CONSTRAINT u UNIQUE (n))",
      "DROP TABLE IF EXISTS [a]]b]",
      "INSERT INTO [t] ([a], [b]) VALUES (1, N'x'), (-2.5, NULL), (0x0A, 'y')",
      "INSERT t VALUES (1)",
      "INSERT INTO [t] ([a]) \n         SELECT [a] \n         FROM OPENJSON(@json) \n         WITH ([a] BIGINT '$.a')",
      "insert bulk people ([name] NVARCHAR(50) COLLATE SQL_Latin1_General_CP1_CI_AS, [age] INT) with (TABLOCK)",
      "SELECT TOP (5) * FROM [dbo].[t] AS x",
      "SELECT COUNT(*) as row_count FROM (SELECT * FROM [t] AS _filtered) AS _count_query",
      "SET FMTONLY ON select * from people SET FMTONLY OFF",
      "select * from t where 0=1",
      "BEGIN TRAN; COMMIT WORK; ROLLBACK",
      "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
      "SET BULK_LOGGED RECOVERY ON; SET BATCHSIZE 500",  // parsed, then refused as unknown options
      "SELECT @@VERSION -- comment\n/* block */",
      "USE [clinic]",
  };
  for (const char* sql : runs) {
    auto b = sql::parse_batch(sql);
    EXPECT_TRUE(b) << sql << ": " << (b ? "" : b.error().text);
  }
  // Apart from the unclosed literal these are valid T-SQL, but outside the subset that parse_batch
  // takes. A WHERE on a column is refused, although the constant "where 0=1" above is accepted.
  const char* not_run[] = {
      "SELECT a FROM t WHERE a = 1", "SELECT TOP 5 * FROM (SELECT a FROM t) AS subquery WHERE [a] > 1",
      "UPDATE t SET a = 1",          "EXEC sp_who",
      "SELECT N'unclosed",
  };
  for (const char* sql : not_run) EXPECT_FALSE(sql::parse_batch(sql)) << sql;
  // A bad column type already fails while the batch is parsed, and the error keeps SQL Server's
  // own number for an unknown type instead of a general syntax error.
  auto refused = sql::parse_batch("CREATE TABLE t (a VARCHARS)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().number, 2715);
}

// The stand-in reads comments and numbers as T-SQL documents them: a "--" comment ends at a line
// feed (a carriage return alone does not end it), block comments nest, and a number ends where a
// character that cannot continue it follows (1COMMIT is 1 and COMMIT; 0x alone is a binary).
TEST(TdsComponents, CommentsAndNumbersAsTSqlDocumentsThem) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"SELECT 1COMMIT", 2},
      {"INSERT INTO t VALUES (0x)INSERT INTO t VALUES (0x1F, 2.e0, $1.50)", 2},
      {"SELECT 1 AS a -- c\rCOMMIT\n", 1},
      {"SELECT 1 AS a -- c\nCOMMIT", 2},
      {"SELECT 1 AS a /* x /* y */ COMMIT */", 1},
  };
  for (const auto& [sql, statements] : cases) {
    auto b = sql::parse_batch(sql);
    ASSERT_TRUE(b) << sql << ": " << b.error().text;
    EXPECT_EQ(b->size(), statements) << sql;
  }
  // Two comments are opened and one is closed, so the outer one runs to the end of the text. That
  // is an error, not a batch of one statement.
  EXPECT_FALSE(sql::parse_batch("SELECT 1 AS a /* x /* y */ COMMIT"));
}

// What SQL Server refuses before it runs a batch, whatever a script would answer: a common table
// expression inside parentheses, an ORDER BY at the top of a subquery, derived table or common
// table expression without TOP, OFFSET or FOR XML, and an OPTION clause inside one. The same
// clauses where SQL Server takes them pass.
TEST(TdsComponents, WhatSqlServerRefusesInADerivedTable) {
  const std::string order_by =
      "1033 The ORDER BY clause is invalid in views, inline functions, derived tables, subqueries, and common table "
      "expressions, unless TOP, OFFSET or FOR XML is also specified.";
  // An empty string means the text must pass. The passing rows guard against a plain keyword
  // search: ORDER BY within OVER or WITHIN GROUP does not belong to the subquery, WITH (NOLOCK) is
  // a table hint, and the last row hides the keywords in a literal, a bracketed name and a
  // comment.
  const std::pair<const char*, std::string> cases[] = {
      {"SELECT TOP 100 * FROM (WITH a AS (SELECT 1 AS x) SELECT x FROM a) AS subquery",
       "156 Incorrect syntax near the keyword 'WITH'."},
      {"SELECT COUNT_BIG(*) FROM (SELECT a FROM t ORDER BY a) AS subquery", order_by},
      {"SELECT * FROM t WHERE a IN (SELECT DISTINCT a FROM u ORDER BY a)", order_by},
      {"WITH c AS (SELECT a FROM t ORDER BY a) SELECT a FROM c", order_by},
      {"SELECT * FROM (SELECT a FROM t OPTION (MAXRECURSION 0)) AS s",
       "156 Incorrect syntax near the keyword 'OPTION'."},
      {"WITH a AS (SELECT 1 AS x) SELECT TOP 100 * FROM (SELECT x FROM a) AS subquery OPTION (MAXRECURSION 0)", ""},
      {"SELECT * FROM (SELECT TOP 5 a FROM t ORDER BY a) AS s ORDER BY a", ""},
      {"SELECT * FROM (SELECT DISTINCT TOP (5) a FROM t ORDER BY a) AS s", ""},
      {"SELECT * FROM (SELECT a FROM t ORDER BY a OFFSET 0 ROWS) AS s", ""},
      {"SELECT * FROM (SELECT a FROM t ORDER BY a FOR XML PATH('r')) AS s (x)", ""},
      {"SELECT a, ROW_NUMBER() OVER (ORDER BY a) AS n, STRING_AGG(b, ',') WITHIN GROUP (ORDER BY b) AS c FROM t "
       "WITH (NOLOCK) GROUP BY a ORDER BY a",
       ""},
      {"SELECT '(WITH x ORDER BY' AS [(select a order by b)] -- (WITH\nFROM t", ""},
  };
  for (const auto& [sql, want] : cases) {
    const auto refused = sql::refused_by_server(sql);
    EXPECT_EQ(refused ? std::to_string(refused->number) + " " + refused->text : "", want) << sql;
  }
}

// A derived table's columns need names of their own: two that the select list names alike (letter
// case aside), by alias, by column or through a '*' over tables the stand-in knows, are refused
// with SQL Server's 8156, unless a list of column names follows the derived table's alias.
TEST(TdsComponents, ADerivedTableRefusesRepeatedNames) {
  // Stands in for the store's tables. b spells its column "ID" and a spells it "id", so the '*'
  // case proves that names are compared without regard to letter case. Any other table gives
  // nullopt, meaning that its columns are unknown.
  const sql::TableColumns known = [](std::string_view table) -> std::optional<std::vector<std::string>> {
    if (table == "a") return std::vector<std::string>{"id", "x"};
    if (table == "b") return std::vector<std::string>{"ID", "y"};
    return std::nullopt;
  };
  // The message quotes the second of the two names, hence 'ID' for the join and 'N' for "n = 1, 2
  // AS N". Expressions without a name do not clash. A '*' over the unknown table c passes, since
  // its names cannot be listed. In the nested case a and b give two columns each, and the list c1
  // to c4 renames all four before the outer '*' sees them. EXISTS is not a derived table, so
  // repeats are allowed there.
  const std::pair<const char*, std::string> cases[] = {
      {"SELECT TOP 100 * FROM (SELECT a.id, b.id FROM a JOIN b ON a.id = b.id) AS subquery",
       "8156 The column 'id' was specified multiple times for 'subquery'."},
      {"SELECT COUNT_BIG(*) FROM (SELECT * FROM a JOIN b ON a.id = b.id) AS subquery",
       "8156 The column 'ID' was specified multiple times for 'subquery'."},
      {"SELECT * FROM (SELECT TOP (3) x AS n, [y] n FROM a, b) s",
       "8156 The column 'n' was specified multiple times "
       "for 's'."},
      {"SELECT * FROM (SELECT n = 1, 2 AS N) AS s", "8156 The column 'N' was specified multiple times for 's'."},
      {"SELECT * FROM (SELECT a.id, b.id FROM a JOIN b ON a.id = b.id) AS s (c1, c2)", ""},
      {"SELECT * FROM (SELECT * FROM (SELECT * FROM a JOIN b ON a.id = b.id) AS p ([c1], [c2], [c3], [c4])) AS s", ""},
      {"SELECT * FROM (SELECT a.id, b.y, a.id + 1, CASE WHEN 1 = 1 THEN 1 END FROM a JOIN b ON 1 = 1) AS s", ""},
      {"SELECT * FROM (SELECT * FROM a JOIN c ON 1 = 1) AS s", ""},
      {"SELECT id FROM a WHERE EXISTS (SELECT id, id FROM b)", ""},
  };
  for (const auto& [sql, want] : cases) {
    const auto refused = sql::refused_by_server(sql, known);
    EXPECT_EQ(refused ? std::to_string(refused->number) + " " + refused->text : "", want) << sql;
  }
}

TEST(TdsComponents, OpenJsonPathsOfOneMember) {
  // A leading "!" marks an expected error. Positions count from zero: in "$.first name" the "$" is
  // 0, the "f" is 2 and the space is 7. Names with a space need double quotes, in which a
  // backslash escapes a quote. The lax or strict prefix is accepted but is not part of the
  // returned name.
  const std::pair<const char*, const char*> cases[] = {
      {"$.name", "name"},
      {"lax $.first_name", "first_name"},
      {"strict $.\"first name\"", "first name"},
      {"$.\"a\\\"b\"", "a\"b"},
      {"$.données", "données"},
      {"$.first name", "!JSON path is not properly formatted. Unexpected character ' ' is found at position 7."},
      {"$.2020", "!JSON path is not properly formatted. Unexpected character '2' is found at position 2."},
      {"name", "!JSON path is not properly formatted. Unexpected character 'n' is found at position 0."},
  };
  for (auto [path, want] : cases) {
    auto k = sql::parse_json_path(path);
    EXPECT_EQ(k ? *k : "!" + k.error(), want) << path;
  }
}

TEST(TdsComponents, TheTableStoreUndoesATransactionAndCountsWithoutKeepingRows) {
  // Both modes go through the same steps and must agree on counts and errors; just the final look
  // at the rows differs.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "rows kept" : "counts only");
    TableStore store(keep);
    ASSERT_TRUE(store.create("t", {Column("id", "bigint", false), Column("a", "nvarchar(5)")}));
    // Looks the table up as "T" to show that table names ignore letter case. The columns are
    // copied, so they survive the drop below. The table is made a second time because the identity
    // flag is set on the column afterwards, not through the constructor used above.
    auto cols = *store.columns("T");
    cols[0].identity = true;
    ASSERT_TRUE(store.drop("t"));
    ASSERT_TRUE(store.create("t", cols));
    // With an empty column list a row supplies values for the columns other than the identity,
    // here just a. value_or(0) turns a failed insert into a count that cannot equal 2.
    ASSERT_EQ(store.insert("t", {}, {{"x"}, {nullptr}}).value_or(0), 2u);
    // The insert and the drop share one transaction. The drop is visible at once, even to
    // exists(), which is called without the transaction. After the rollback the count must be 2: a
    // 3 would mean that the table came back with the row "y" still in it.
    auto txn = store.begin();
    ASSERT_TRUE(store.insert("t", {"A"}, {{"y"}}, txn));
    ASSERT_TRUE(store.drop("t", txn));
    EXPECT_FALSE(store.exists("t"));
    store.rollback(txn);
    EXPECT_EQ(store.count("t"), 2u);
    // "fine" fits nvarchar(5) and "toolong", with seven characters, does not. The good row comes
    // first, so a store that wrote rows as it went would be left with three.
    auto bad = store.insert("t", {"a"}, {{"fine"}, {"toolong"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().number, 2628);
    EXPECT_EQ(store.count("t"), 2u);  // all or nothing
    auto missing = store.insert("t", {"b"}, {{"x"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Invalid column name 'b'.");
    // The identity column numbered the two rows 1 and 2, and the null is shown as the text "NULL".
    // In the other mode rows() is empty although count() has just given 2.
    if (keep)
      EXPECT_EQ(store.rows_text("t"), (std::vector<std::vector<std::string>>{{"1", "x"}, {"2", "NULL"}}));
    else
      EXPECT_TRUE(store.rows("t").empty());
  }
}

}  // namespace
}  // namespace kv::test::tds
