// SQL Server (T-SQL) as the custom-query check reads it. A T-SQL batch needs no separator between
// statements, so every word that can start one is refused wherever the query's own syntax does
// not put it, and a ':' that would make a label is refused. Where the documentation leaves a
// reading open (a comment mark inside the other kind of comment), the check refuses the text.
//
// Statement words: Microsoft's documented Transact-SQL statements (the statement reference:
// ALTER, BACKUP and RESTORE, CREATE, DISABLE and ENABLE TRIGGER, DROP, RENAME, TRUNCATE TABLE,
// UPDATE STATISTICS, BULK INSERT, DELETE, INSERT, MERGE, the security, Service Broker and SET
// statements, COPY INTO and EXPLAIN; the language elements: control of flow, cursors, transactions,
// DECLARE, EXECUTE, PRINT, RAISERROR, CHECKPOINT, KILL, RECONFIGURE, SHUTDOWN, USE, READTEXT,
// WRITETEXT, UPDATETEXT; DBCC; the queries SELECT and WITH). Not the statements whose reference
// says the statement before them must end with ';' (THROW, and Service Broker's SEND, RECEIVE,
// GET CONVERSATION GROUP and MOVE CONVERSATION): a query holds no such ';', so their first words
// are names (a column named move) and only their phrases are refused.
//
// Functions: a user's scalar function is called by a qualified name (dbo.f), methods and static
// methods of types through '.' and '::': all refused. Sources: Microsoft's Transact-SQL function
// reference, the categories named beside each group.
#include "database/query_dialect.h"
#include "database/sqlserver/sqlserver_tables.h"

namespace kv::database {

namespace {

constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE",    "DELETE",     "MERGE", "TRUNCATE",
                                            "BULK",   "WRITETEXT", "UPDATETEXT", "COPY"};
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER",  "DROP", "RENAME", "GRANT",
                                              "DENY",   "REVOKE", "ADD",  "ENABLE", "DISABLE"};
constexpr std::string_view kMaintain[] = {"BACKUP", "RESTORE", "CHECKPOINT", "DBCC", "RECONFIGURE", "SHUTDOWN", "KILL"};
constexpr std::string_view kTransactions[] = {"BEGIN", "COMMIT", "ROLLBACK", "SAVE"};
constexpr std::string_view kSession[] = {"SET", "USE", "SETUSER", "REVERT"};
constexpr std::string_view kRunOther[] = {"EXEC", "EXECUTE", "DECLARE", "EXPLAIN"};
constexpr std::string_view kControlOfFlow[] = {"IF",      "WHILE",     "GOTO",  "RETURN",   "BREAK", "CONTINUE",
                                               "WAITFOR", "RAISERROR", "PRINT", "READTEXT", "END"};
constexpr std::string_view kCursors[] = {"OPEN", "FETCH", "CLOSE", "DEALLOCATE"};
constexpr std::string_view kQueries[] = {"SELECT", "WITH"};

constexpr WordGroup kStatementWords[] = {
    {"starts a statement that changes data", kChangeData},
    {"starts a statement that changes the schema or privileges", kChangeSchema},
    {"starts a statement that maintains the server or its databases", kMaintain},
    {"starts, ends or marks a transaction", kTransactions},
    {"starts a statement that changes the session's settings or identity", kSession},
    {"starts a statement that runs other statements or declares variables", kRunOther},
    {"starts a statement of its own (control of flow, messages, waits)", kControlOfFlow},
    {"starts a statement on cursors or keys", kCursors},
    {"starts another query", kQueries},
};

constexpr std::string_view kRows[] = {"ROW", "ROWS"};
constexpr std::string_view kCopyInto[] = {"INTO"};
constexpr std::string_view kExplained[] = {"SELECT", "WITH", "WITH_RECOMMENDATIONS", "("};
constexpr std::string_view kRenamed[] = {"OBJECT", "DATABASE"};
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},                                // a subquery, inside the query's parentheses
    {"WITH"},                                  // common table expressions and table hints
    {"END", KeptWord::Where::ClosingCase},     // CASE … END
    {"FETCH", KeptWord::Where::After, kRows},  // OFFSET n ROWS FETCH NEXT m ROWS ONLY
    // Not reserved: names of columns, except where they start their statements (COPY INTO,
    // EXPLAIN [WITH_RECOMMENDATIONS] SELECT, RENAME OBJECT|DATABASE).
    {"COPY", KeptWord::Where::NotBefore, kCopyInto},
    {"EXPLAIN", KeptWord::Where::NotBefore, kExplained},
    {"RENAME", KeptWord::Where::NotBefore, kRenamed},
};

constexpr std::string_view kInto[] = {"INTO"};
constexpr std::string_view kLockHints[] = {"UPDLOCK",  "XLOCK",        "HOLDLOCK",      "TABLOCK",
                                           "TABLOCKX", "SERIALIZABLE", "REPEATABLEREAD"};
constexpr WordGroup kClauseWords[] = {
    {"writes the rows into a table", kInto},
    {"takes or holds locks that other sessions wait for", kLockHints},
};

constexpr std::string_view kNextValueFor[] = {"NEXT", "VALUE", "FOR"};
constexpr std::string_view kSend[] = {"SEND", "ON", "CONVERSATION"};
constexpr std::string_view kGet[] = {"GET", "CONVERSATION", "GROUP"};
constexpr std::string_view kMove[] = {"MOVE", "CONVERSATION"};
constexpr Phrase kPhrases[] = {
    {kNextValueFor, "changes a sequence"},
    {kSend, "starts a Service Broker statement"},
    {kGet, "starts a Service Broker statement"},
    {kMove, "starts a Service Broker statement"},
};

constexpr std::string_view kAggregates[] = {"APPROX_COUNT_DISTINCT",
                                            "AVG",
                                            "CHECKSUM_AGG",
                                            "COUNT",
                                            "COUNT_BIG",
                                            "GROUPING",
                                            "GROUPING_ID",
                                            "MAX",
                                            "MIN",
                                            "STDEV",
                                            "STDEVP",
                                            "STRING_AGG",
                                            "SUM",
                                            "VAR",
                                            "VARP"};
constexpr std::string_view kWindow[] = {
    "CUME_DIST",    "DENSE_RANK",      "FIRST_VALUE",     "LAG",  "LAST_VALUE", "LEAD", "NTILE",
    "PERCENT_RANK", "PERCENTILE_CONT", "PERCENTILE_DISC", "RANK", "ROW_NUMBER"};
constexpr std::string_view kMath[] = {"ABS",     "ACOS",  "ASIN",  "ATAN", "ATN2",  "CEILING", "COS",   "COT",
                                      "DEGREES", "EXP",   "FLOOR", "LOG",  "LOG10", "PI",      "POWER", "RADIANS",
                                      "RAND",    "ROUND", "SIGN",  "SIN",  "SQRT",  "SQUARE",  "TAN"};
constexpr std::string_view kHashes[] = {"BINARY_CHECKSUM", "CHECKSUM", "HASHBYTES"};
constexpr std::string_view kString[] = {"ASCII",      "CHAR",      "CHARINDEX", "CONCAT",  "CONCAT_WS", "DATALENGTH",
                                        "DIFFERENCE", "FORMAT",    "LEFT",      "LEN",     "LOWER",     "LTRIM",
                                        "NCHAR",      "PATINDEX",  "QUOTENAME", "REPLACE", "REPLICATE", "REVERSE",
                                        "RIGHT",      "RTRIM",     "SOUNDEX",   "SPACE",   "STR",       "STRING_ESCAPE",
                                        "STUFF",      "SUBSTRING", "TRANSLATE", "TRIM",    "UNICODE",   "UPPER"};
constexpr std::string_view kDates[] = {"DATEADD",
                                       "DATEDIFF",
                                       "DATEDIFF_BIG",
                                       "DATEFROMPARTS",
                                       "DATENAME",
                                       "DATEPART",
                                       "DATETIME2FROMPARTS",
                                       "DATETIMEFROMPARTS",
                                       "DATETIMEOFFSETFROMPARTS",
                                       "DATETRUNC",
                                       "DAY",
                                       "EOMONTH",
                                       "GETDATE",
                                       "GETUTCDATE",
                                       "ISDATE",
                                       "MONTH",
                                       "SMALLDATETIMEFROMPARTS",
                                       "SWITCHOFFSET",
                                       "SYSDATETIME",
                                       "SYSDATETIMEOFFSET",
                                       "SYSUTCDATETIME",
                                       "TIMEFROMPARTS",
                                       "TODATETIMEOFFSET",
                                       "YEAR"};
constexpr std::string_view kConditional[] = {"CHOOSE", "COALESCE",  "GREATEST", "IIF",
                                             "ISNULL", "ISNUMERIC", "LEAST",    "NULLIF"};
constexpr std::string_view kConversion[] = {"CAST", "CONVERT", "PARSE", "TRY_CAST", "TRY_CONVERT", "TRY_PARSE"};
constexpr std::string_view kJson[] = {"ISJSON",     "JSON_ARRAY", "JSON_OBJECT", "JSON_PATH_EXISTS",
                                      "JSON_QUERY", "JSON_VALUE", "OPENJSON"};
constexpr std::string_view kRowsOfText[] = {"STRING_SPLIT"};
constexpr std::string_view kSystemValues[] = {"DB_NAME", "NEWID"};

constexpr WordGroup kAllowedFunctions[] = {
    {"aggregates (Aggregate functions)", kAggregates},
    {"window functions (Ranking functions, Analytic functions)", kWindow},
    {"arithmetic and mathematics (Mathematical functions)", kMath},
    {"hashes and checksums (Cryptographic functions: HASHBYTES; CHECKSUM, BINARY_CHECKSUM)", kHashes},
    {"text (String functions; DATALENGTH)", kString},
    {"a text's parts as rows (String functions: STRING_SPLIT)", kRowsOfText},
    {"dates and times (Date and time data types and functions)", kDates},
    {"conditions (Logical functions; COALESCE, NULLIF, ISNULL, ISNUMERIC)", kConditional},
    {"conversion and casts (Conversion functions)", kConversion},
    {"JSON reads, and a JSON text's items as rows (JSON functions; OPENJSON)", kJson},
    {"read-only system values and new identifiers (DB_NAME, NEWID; CURRENT_TIMESTAMP, CURRENT_USER and @@ values "
     "need no call)",
     kSystemValues},
};

// Clauses, operators and hints before a parenthesis, and the types CONVERT(type(n), x) takes.
constexpr std::string_view kCallSyntax[] = {
    "SELECT",    "FROM",    "JOIN",      "APPLY",   "ON",     "WHERE",     "HAVING",         "BY",
    "AND",       "OR",      "NOT",       "IN",      "EXISTS", "ANY",       "SOME",           "ALL",
    "DISTINCT",  "UNION",   "INTERSECT", "EXCEPT",  "AS",     "WHEN",      "THEN",           "ELSE",
    "CASE",      "BETWEEN", "LIKE",      "ESCAPE",  "OVER",   "TOP",       "WITH",           "OPTION",
    "VALUES",    "PIVOT",   "UNPIVOT",   "GROUP",   "SETS",   "ROLLUP",    "CUBE",           "TABLESAMPLE",
    "OFFSET",    "OF",      "PATH",      "RAW",     "ROOT",   "VARCHAR",   "NVARCHAR",       "NCHAR",
    "VARBINARY", "BINARY",  "DECIMAL",   "NUMERIC", "FLOAT",  "DATETIME2", "DATETIMEOFFSET", "TIME"};

constexpr std::string_view kRowsets[] = {"OPENQUERY", "OPENROWSET", "OPENDATASOURCE", "OPENXML"};
constexpr std::string_view kServerFiles[] = {"FN_GET_AUDIT_FILE", "FN_XE_FILE_TARGET_READ_FILE", "FN_TRACE_GETTABLE",
                                             "FN_DUMP_DBLOG"};
constexpr std::string_view kAppLocks[] = {"APPLOCK_TEST", "APPLOCK_MODE"};

constexpr WordGroup kFunctions[] = {
    {"reads from other servers, from files or from documents the server holds", kRowsets},
    {"reads files on the database server", kServerFiles},
    {"takes or looks at application locks", kAppLocks},
};

}  // namespace

const QueryDialect kSqlServerQueries{
    .server = "SQL Server",
    .lexing = {.block_comments_nest = true,
               .comment_marks_mix_refused = true,
               .brackets = Lexing::Brackets::Doubled,
               .hex_numbers = true,
               .empty_hex_number = true,
               .money_numbers = true,
               .word_starts = "@#",
               .word_parts = "@#$",
               .label_colon_refused = true},
    .statement_words = kStatementWords,
    .kept_words = kKeptWords,
    .clause_words = kClauseWords,
    .phrases = kPhrases,
    .allowed_functions = kAllowedFunctions,
    .call_syntax = kCallSyntax,
    .functions = kFunctions,
};

}  // namespace kv::database
