// SQLite as the custom-query check reads it. SQLite files are opened read-only; the check still
// keeps a query to one read.
//
// Statement words: every keyword that can start a statement in the grammar of SQLite 3.40 (the
// `cmd` rule of parse.y), taken as each keyword of sqlite3_keyword_name() that its parser takes
// as the start of a statement.
//
// Functions: SQLite has no qualified function names, and the program registers no functions of
// its own. Sources: the SQLite 3.40 documentation pages named beside each group.
#include "database/query_dialect.h"
#include "database/sqlite/sqlite_tables.h"

namespace kv::database {

namespace {

constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER", "DROP"};
constexpr std::string_view kOtherFiles[] = {"ATTACH", "DETACH"};
constexpr std::string_view kTransactions[] = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
constexpr std::string_view kMaintain[] = {"PRAGMA", "VACUUM", "REINDEX", "ANALYZE", "EXPLAIN"};
constexpr std::string_view kQueries[] = {"SELECT", "WITH", "VALUES"};

constexpr WordGroup kStatementWords[] = {
    {"starts a statement that changes data", kChangeData},
    {"starts a statement that changes the schema", kChangeSchema},
    {"starts a statement that opens or closes other database files", kOtherFiles},
    {"starts, ends or marks a transaction", kTransactions},
    {"starts a statement that changes settings, maintains the file or explains a plan", kMaintain},
    {"starts another query", kQueries},
};

constexpr std::string_view kCall[] = {"("};
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},
    {"WITH"},
    {"VALUES"},                                   // a row list
    {"END", KeptWord::Where::ClosingCase},        // CASE … END
    {"REPLACE", KeptWord::Where::Before, kCall},  // the function replace(…)
};

constexpr std::string_view kInto[] = {"INTO"};
constexpr WordGroup kClauseWords[] = {{"writes the rows into a table", kInto}};

constexpr std::string_view kAggregates[] = {"AVG", "COUNT", "GROUP_CONCAT", "MAX", "MIN", "STRING_AGG", "SUM", "TOTAL"};
constexpr std::string_view kWindow[] = {"CUME_DIST", "DENSE_RANK", "FIRST_VALUE",  "LAG",  "LAST_VALUE", "LEAD",
                                        "NTH_VALUE", "NTILE",      "PERCENT_RANK", "RANK", "ROW_NUMBER"};
constexpr std::string_view kMath[] = {
    "ABS",   "ACOS",    "ACOSH",  "ASIN",  "ASINH", "ATAN", "ATAN2", "ATANH", "CEIL", "CEILING", "COS",
    "COSH",  "DEGREES", "EXP",    "FLOOR", "LN",    "LOG",  "LOG10", "LOG2",  "MOD",  "PI",      "POW",
    "POWER", "RADIANS", "RANDOM", "ROUND", "SIGN",  "SIN",  "SINH",  "SQRT",  "TAN",  "TANH",    "TRUNC"};
constexpr std::string_view kString[] = {
    "CHAR",   "CONCAT", "CONCAT_WS", "FORMAT", "GLOB",    "HEX",    "INSTR",     "LENGTH", "LIKE",  "LOWER",   "LTRIM",
    "PRINTF", "QUOTE",  "REPLACE",   "RTRIM",  "SOUNDEX", "SUBSTR", "SUBSTRING", "TRIM",   "UNHEX", "UNICODE", "UPPER"};
constexpr std::string_view kDates[] = {"DATE", "DATETIME", "JULIANDAY", "STRFTIME", "TIME", "TIMEDIFF", "UNIXEPOCH"};
constexpr std::string_view kConditional[] = {"COALESCE", "IFNULL", "IIF", "LIKELIHOOD", "LIKELY", "NULLIF", "UNLIKELY"};
constexpr std::string_view kConversion[] = {"CAST", "TYPEOF"};
constexpr std::string_view kJson[] = {"JSON",         "JSON_ARRAY",       "JSON_ARRAY_LENGTH", "JSON_EACH",
                                      "JSON_EXTRACT", "JSON_GROUP_ARRAY", "JSON_GROUP_OBJECT", "JSON_OBJECT",
                                      "JSON_QUOTE",   "JSON_TREE",        "JSON_TYPE",         "JSON_VALID"};
constexpr std::string_view kFullText[] = {"BM25", "HIGHLIGHT", "MATCH", "MATCHINFO", "OFFSETS", "SNIPPET"};
constexpr std::string_view kSystemValues[] = {"SQLITE_VERSION"};
// Syntax SQLite runs as calls of functions of these names, as its authorizer names them.
constexpr std::string_view kSyntax[] = {"->", "->>", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"};

constexpr WordGroup kAllowedFunctions[] = {
    {"aggregates (Built-in Aggregate Functions)", kAggregates},
    {"window functions (Window Functions: built-in window functions)", kWindow},
    {"arithmetic and mathematics (Built-In Mathematical SQL Functions; abs, random, round, sign of the scalar "
     "functions)",
     kMath},
    {"text (Built-In Scalar SQL Functions)", kString},
    {"dates and times (Date And Time Functions)", kDates},
    {"conditions (Built-In Scalar SQL Functions: coalesce, ifnull, iif, nullif, likelihood)", kConditional},
    {"conversion and casts (CAST expressions, typeof)", kConversion},
    {"JSON reads, json_each and json_tree as tables (JSON Functions And Operators)", kJson},
    {"full-text search: MATCH on a full-text table and its auxiliary functions (FTS5: bm25, highlight, snippet; "
     "FTS3 and FTS4: matchinfo, offsets, snippet)",
     kFullText},
    {"read-only system values (sqlite_version)", kSystemValues},
    {"the JSON operators -> and ->>, and CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP (SQL Language Expressions)",
     kSyntax},
};

// Clauses and operators before a parenthesis.
constexpr std::string_view kCallSyntax[] = {
    "SELECT", "FROM",   "JOIN", "ON",     "USING",    "WHERE",   "HAVING",       "BY",        "AND",
    "OR",     "NOT",    "IN",   "EXISTS", "DISTINCT", "ALL",     "UNION",        "INTERSECT", "EXCEPT",
    "AS",     "WHEN",   "THEN", "ELSE",   "CASE",     "BETWEEN", "LIKE",         "GLOB",      "REGEXP",
    "MATCH",  "ESCAPE", "IS",   "OVER",   "FILTER",   "VALUES",  "MATERIALIZED", "LIMIT",     "OFFSET"};

constexpr std::string_view kLibraries[] = {"LOAD_EXTENSION"};
constexpr std::string_view kFiles[] = {"READFILE", "WRITEFILE", "EDIT"};
constexpr std::string_view kTokenizers[] = {"FTS3_TOKENIZER"};

constexpr WordGroup kFunctions[] = {
    {"loads a library into the program", kLibraries},
    {"reads or writes files", kFiles},
    {"changes the full-text tokenizers of the connection", kTokenizers},
};

}  // namespace

const QueryDialect kSqliteQueries{
    .server = "SQLite",
    .lexing = {.backtick_names = true,
               .brackets = Lexing::Brackets::FirstClose,
               .hex_numbers = true,
               .word_parts = "$",
               // A name after one of these may hold quotes and parentheses ($a(')')): refused.
               .parameter_marks = ":@$#"},
    .statement_words = kStatementWords,
    .kept_words = kKeptWords,
    .clause_words = kClauseWords,
    .allowed_functions = kAllowedFunctions,
    .call_syntax = kCallSyntax,
    .functions = kFunctions,
};

}  // namespace kv::database
