// MySQL and MariaDB as the custom-query check reads them.
//
// Statement words: every keyword that can start a statement in the grammar of MariaDB 10.11 (the
// `verb_clause` rule of sql_yacc.yy: its `statement` list with the compound statements MariaDB
// runs outside stored programs), taken as each keyword of information_schema.KEYWORDS that the
// 10.11 server's parser takes as the start of a statement, and that the server reserves. A
// statement starts only at the start of the text (where the check wants SELECT or WITH) or after a
// ';' (which may only end the query), so a word the server does not reserve reads as a name
// wherever else it stands, and passes: a medication's start and stop, a column named begin,
// checksum, commit, cache or do (TRUNCATE, HANDLER, CHECKSUM, REPAIR, CACHE, FLUSH, RESET, BACKUP,
// BINLOG, INSTALL, UNINSTALL, SHUTDOWN, STOP, BEGIN, START, COMMIT, ROLLBACK, SAVEPOINT, XA,
// HELP, GET, DO, EXECUTE, PREPARE, DEALLOCATE and RAISE, each tried as a column's name on the
// 10.11 server). A reserved one is never a name unquoted, so it is refused where the query's own
// syntax does not put it.
//
// The session's sql_mode is fixed at connect (mysql_session.cpp), so neither the server's nor the
// user's defaults change this reading; '[' is refused all the same, as MSSQL mode reads it as a
// quoted name.
//
// Functions: an unqualified call names a built-in function (built-ins come before stored
// functions of the same name); a qualified call names a stored function and is refused, as is a
// call by a quoted name (`truncate`(x, 0) calls the database's own truncate where one exists,
// since TRUNCATE is a keyword of the grammar, not a name of the built-ins' list). Sources:
// the MariaDB 10.11 documentation's "Built-in Functions" chapters named beside each group.
#include "database/mysql/mysql_tables.h"
#include "database/query_dialect.h"

namespace kv::database {

namespace {

constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE", "DELETE", "REPLACE", "LOAD"};
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER", "DROP", "RENAME", "GRANT", "REVOKE"};
constexpr std::string_view kMaintain[] = {"ANALYZE", "CHECK", "OPTIMIZE", "PURGE", "KILL", "CHANGE"};
constexpr std::string_view kTransactions[] = {"RELEASE"};
constexpr std::string_view kLocks[] = {"LOCK", "UNLOCK"};
constexpr std::string_view kSession[] = {"SET", "SHOW", "USE", "DESC", "DESCRIBE", "EXPLAIN"};
constexpr std::string_view kRunOther[] = {"CALL", "SIGNAL", "RESIGNAL"};
constexpr std::string_view kCompound[] = {"IF", "CASE", "LOOP", "REPEAT", "WHILE", "FOR"};
constexpr std::string_view kOracleMode[] = {"DECLARE"};
constexpr std::string_view kQueries[] = {"SELECT", "WITH", "VALUES"};

constexpr WordGroup kStatementWords[] = {
    {"starts a statement that changes data", kChangeData},
    {"starts a statement that changes the schema or privileges", kChangeSchema},
    {"starts a statement that maintains tables or the server", kMaintain},
    {"starts, ends or marks a transaction", kTransactions},
    {"starts a statement that locks tables, or locks the rows it reads", kLocks},
    {"starts a statement that changes or shows the session's settings", kSession},
    {"starts a statement that runs other statements or code", kRunOther},
    {"starts a compound statement", kCompound},
    {"starts a block of sql_mode=ORACLE", kOracleMode},
    {"starts another query", kQueries},
};

constexpr std::string_view kCall[] = {"("};
constexpr std::string_view kIndex[] = {"INDEX", "KEY"};
constexpr std::string_view kForClauses[] = {"SYSTEM_TIME", "ORDINALITY"};
constexpr std::string_view kCharacter[] = {"CHARACTER"};
// Without ';' (refused) none of them can start a second statement.
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},
    {"WITH"},
    {"VALUES"},                              // a row list
    {"CASE"},                                // CASE … END
    {"DESC"},                                // ORDER BY … DESC
    {"IF", KeptWord::Where::Before, kCall},  // the functions of these names
    {"INSERT", KeptWord::Where::Before, kCall},
    {"REPLACE", KeptWord::Where::Before, kCall},
    {"REPEAT", KeptWord::Where::Before, kCall},
    {"USE", KeptWord::Where::Before, kIndex},       // USE INDEX (…)
    {"FOR", KeptWord::Where::Before, kForClauses},  // FOR SYSTEM_TIME AS OF …, JSON_TABLE's FOR ORDINALITY
    {"SET", KeptWord::Where::After, kCharacter},    // CAST(… AS CHAR CHARACTER SET …)
};

constexpr std::string_view kInto[] = {"INTO"};
constexpr WordGroup kClauseWords[] = {{"writes the rows into a file, a table or variables", kInto}};

constexpr std::string_view kForUpdate[] = {"FOR", "UPDATE"};
constexpr std::string_view kForShare[] = {"FOR", "SHARE"};
constexpr std::string_view kLockInShareMode[] = {"LOCK", "IN", "SHARE", "MODE"};
constexpr Phrase kPhrases[] = {
    {kForUpdate, "locks the rows it reads"},
    {kForShare, "locks the rows it reads"},
    {kLockInShareMode, "locks the rows it reads"},
};

constexpr std::string_view kAggregates[] = {"AVG",
                                            "BIT_AND",
                                            "BIT_OR",
                                            "BIT_XOR",
                                            "COUNT",
                                            "GROUP_CONCAT",
                                            "JSON_ARRAYAGG",
                                            "JSON_OBJECTAGG",
                                            "MAX",
                                            "MEDIAN",
                                            "MIN",
                                            "PERCENTILE_CONT",
                                            "PERCENTILE_DISC",
                                            "STD",
                                            "STDDEV",
                                            "STDDEV_POP",
                                            "STDDEV_SAMP",
                                            "SUM",
                                            "VARIANCE",
                                            "VAR_POP",
                                            "VAR_SAMP"};
constexpr std::string_view kWindow[] = {"CUME_DIST", "DENSE_RANK", "FIRST_VALUE",  "LAG",  "LAST_VALUE", "LEAD",
                                        "NTH_VALUE", "NTILE",      "PERCENT_RANK", "RANK", "ROW_NUMBER"};
constexpr std::string_view kNumeric[] = {
    "ABS",   "ACOS",    "ASIN",    "ATAN",  "ATAN2", "BIT_COUNT", "CEIL",  "CEILING", "CONV", "COS",     "COT",
    "CRC32", "DEGREES", "EXP",     "FLOOR", "LN",    "LOG",       "LOG10", "LOG2",    "MOD",  "OCT",     "PI",
    "POW",   "POWER",   "RADIANS", "RAND",  "ROUND", "SIGN",      "SIN",   "SQRT",    "TAN",  "TRUNCATE"};
constexpr std::string_view kString[] = {"ASCII",
                                        "BIN",
                                        "BIT_LENGTH",
                                        "CHAR",
                                        "CHAR_LENGTH",
                                        "CHARACTER_LENGTH",
                                        "CHR",
                                        "CONCAT",
                                        "CONCAT_WS",
                                        "ELT",
                                        "EXPORT_SET",
                                        "FIELD",
                                        "FIND_IN_SET",
                                        "FORMAT",
                                        "FROM_BASE64",
                                        "HEX",
                                        "INSERT",
                                        "INSTR",
                                        "LCASE",
                                        "LEFT",
                                        "LENGTH",
                                        "LENGTHB",
                                        "LOCATE",
                                        "LOWER",
                                        "LPAD",
                                        "LTRIM",
                                        "MAKE_SET",
                                        "MID",
                                        "OCTET_LENGTH",
                                        "ORD",
                                        "POSITION",
                                        "QUOTE",
                                        "REGEXP_INSTR",
                                        "REGEXP_REPLACE",
                                        "REGEXP_SUBSTR",
                                        "REPEAT",
                                        "REPLACE",
                                        "REVERSE",
                                        "RIGHT",
                                        "RPAD",
                                        "RTRIM",
                                        "SOUNDEX",
                                        "SPACE",
                                        "STRCMP",
                                        "SUBSTR",
                                        "SUBSTRING",
                                        "SUBSTRING_INDEX",
                                        "TO_BASE64",
                                        "TO_CHAR",
                                        "TRIM",
                                        "UCASE",
                                        "UNHEX",
                                        "UPPER"};
constexpr std::string_view kHashes[] = {"MD5", "SHA1", "SHA2"};
constexpr std::string_view kDates[] = {"ADDDATE",
                                       "ADDTIME",
                                       "CONVERT_TZ",
                                       "CURDATE",
                                       "CURRENT_DATE",
                                       "CURRENT_TIME",
                                       "CURRENT_TIMESTAMP",
                                       "CURTIME",
                                       "DATE",
                                       "DATEDIFF",
                                       "DATE_ADD",
                                       "DATE_FORMAT",
                                       "DATE_SUB",
                                       "DAY",
                                       "DAYNAME",
                                       "DAYOFMONTH",
                                       "DAYOFWEEK",
                                       "DAYOFYEAR",
                                       "EXTRACT",
                                       "FROM_DAYS",
                                       "FROM_UNIXTIME",
                                       "GET_FORMAT",
                                       "HOUR",
                                       "LAST_DAY",
                                       "LOCALTIME",
                                       "LOCALTIMESTAMP",
                                       "MAKEDATE",
                                       "MAKETIME",
                                       "MICROSECOND",
                                       "MINUTE",
                                       "MONTH",
                                       "MONTHNAME",
                                       "NOW",
                                       "PERIOD_ADD",
                                       "PERIOD_DIFF",
                                       "QUARTER",
                                       "SECOND",
                                       "SEC_TO_TIME",
                                       "STR_TO_DATE",
                                       "SUBDATE",
                                       "SUBTIME",
                                       "SYSDATE",
                                       "TIME",
                                       "TIMEDIFF",
                                       "TIMESTAMP",
                                       "TIMESTAMPADD",
                                       "TIMESTAMPDIFF",
                                       "TIME_FORMAT",
                                       "TIME_TO_SEC",
                                       "TO_DAYS",
                                       "TO_SECONDS",
                                       "UNIX_TIMESTAMP",
                                       "UTC_DATE",
                                       "UTC_TIME",
                                       "UTC_TIMESTAMP",
                                       "WEEK",
                                       "WEEKDAY",
                                       "WEEKOFYEAR",
                                       "YEAR",
                                       "YEARWEEK"};
constexpr std::string_view kConditional[] = {"COALESCE", "GREATEST", "IF",     "IFNULL", "INTERVAL",
                                             "ISNULL",   "LEAST",    "NULLIF", "NVL",    "NVL2"};
constexpr std::string_view kConversion[] = {"BINARY", "CAST", "CONVERT"};
constexpr std::string_view kJson[] = {"JSON_ARRAY",  "JSON_CONTAINS", "JSON_CONTAINS_PATH", "JSON_DEPTH",
                                      "JSON_EXISTS", "JSON_EXTRACT",  "JSON_KEYS",          "JSON_LENGTH",
                                      "JSON_OBJECT", "JSON_QUERY",    "JSON_QUOTE",         "JSON_SEARCH",
                                      "JSON_TYPE",   "JSON_UNQUOTE",  "JSON_VALID",         "JSON_VALUE"};
constexpr std::string_view kSystemValues[] = {"CURRENT_USER", "DATABASE", "SCHEMA", "SESSION_USER",
                                              "SYSTEM_USER",  "USER",     "VERSION"};
constexpr std::string_view kIdentifiers[] = {"UUID", "UUID_SHORT"};

constexpr WordGroup kAllowedFunctions[] = {
    {"aggregates (Aggregate Functions)", kAggregates},
    {"window functions (Window Functions)", kWindow},
    {"arithmetic and mathematics (Numeric Functions)", kNumeric},
    {"text (String Functions)", kString},
    {"hashes (Encryption, Hashing and Compression Functions: MD5, SHA1, SHA2)", kHashes},
    {"dates and times (Date & Time Functions)", kDates},
    {"conditions (Control Flow Functions; COALESCE, GREATEST, LEAST, ISNULL, INTERVAL of Comparison Operators)",
     kConditional},
    {"conversion and casts (CAST, CONVERT, BINARY)", kConversion},
    {"JSON reads (JSON Functions)", kJson},
    {"read-only system values (Information Functions)", kSystemValues},
    {"new unique identifiers (Miscellaneous Functions: UUID, UUID_SHORT)", kIdentifiers},
};

// Clauses and operators before a parenthesis (WITHIN GROUP of an ordered-set aggregate), and the
// type names CONVERT(x, type(n)) and JSON_TABLE's columns take, which the server never reads as a
// call (each a syntax error called).
constexpr std::string_view kCallSyntax[] = {
    "SELECT",   "FROM",        "JOIN",    "STRAIGHT_JOIN", "ON",       "USING",     "WHERE",   "HAVING",    "BY",
    "AND",      "OR",          "XOR",     "NOT",           "IN",       "EXISTS",    "ANY",     "SOME",      "ALL",
    "DISTINCT", "DISTINCTROW", "UNION",   "INTERSECT",     "EXCEPT",   "AS",        "WHEN",    "THEN",      "ELSE",
    "CASE",     "BETWEEN",     "LIKE",    "RLIKE",         "REGEXP",   "DIV",       "OVER",    "PARTITION", "INDEX",
    "KEY",      "VALUES",      "ROW",     "MATCH",         "GROUP",    "DECIMAL",   "NUMERIC", "FLOAT",     "DOUBLE",
    "VARCHAR",  "INT",         "INTEGER", "TINYINT",       "SMALLINT", "MEDIUMINT", "BIGINT",  "VARBINARY", "DATETIME"};
// Words the server reads before a '(' as grammar only where the grammar puts them, and anywhere
// else as a call of the current database's stored function of that name (which runs with its
// definer's rights): JSON_TABLE (…) and LATERAL (…) in a table's place of a query level's FROM
// (never after the FROM inside TRIM, SUBSTRING or EXTRACT, nor after SELECT STRAIGHT_JOIN), MATCH (…) AGAINST (…),
// LIKE '…' ESCAPE (…), FOR SYSTEM_TIME AS OF (…). (FOR UPDATE OF, the other place of OF, locks the
// rows it reads and is refused.)
constexpr std::string_view kTableWords[] = {"STRAIGHT_JOIN"};
constexpr PlacedCall kPlacedCalls[] = {
    {"JSON_TABLE", PlacedCall::Where::Table},     {"LATERAL", PlacedCall::Where::Table},
    {"AGAINST", PlacedCall::Where::AfterMatch},   {"ESCAPE", PlacedCall::Where::AfterLikeText},
    {"OF", PlacedCall::Where::AfterSystemTimeAs},
};
// JSON_TABLE's column list, right after its path: JSON_TABLE(doc, '$[*]' COLUMNS (…)), and NESTED
// PATH '…' COLUMNS (…). A name right after a text is an alias, never a call.
constexpr std::string_view kCallSyntaxAfterText[] = {"COLUMNS"};

constexpr std::string_view kServerFiles[] = {"LOAD_FILE"};
constexpr std::string_view kSleep[] = {"SLEEP",
                                       "BENCHMARK",
                                       "MASTER_POS_WAIT",
                                       "MASTER_GTID_WAIT",
                                       "SOURCE_POS_WAIT",
                                       "WAIT_FOR_EXECUTED_GTID_SET",
                                       "WAIT_UNTIL_SQL_THREAD_AFTER_GTIDS"};
constexpr std::string_view kLocksHeld[] = {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "IS_FREE_LOCK",
                                           "IS_USED_LOCK"};
constexpr std::string_view kSequences[] = {"NEXTVAL", "SETVAL"};
constexpr std::string_view kProcesses[] = {"SYS_EXEC", "SYS_EVAL"};

constexpr WordGroup kFunctions[] = {
    {"reads files on the database server", kServerFiles},
    {"sleeps or keeps the server busy, holding the connection", kSleep},
    {"takes, releases or looks at named locks", kLocksHeld},
    {"changes a sequence", kSequences},
    {"runs programs on the database server (the usual user-defined functions of these names)", kProcesses},
};

}  // namespace

const QueryDialect kMySqlQueries{
    .server = "MySQL and MariaDB",
    .lexing = {.nested_comment_refused = true,
               .hash_comments = true,
               .dash_comment_needs_blank = true,
               .executable_comments = "MySQL",
               .backslash_may_escape = true,       // NO_BACKSLASH_ESCAPES
               .double_quotes_may_be_text = true,  // ANSI_QUOTES
               .backtick_names = true,
               .hex_numbers = true,
               .word_starts = "$",
               .word_parts = "$",
               .brackets_refused = true},
    .statement_words = kStatementWords,
    .kept_words = kKeptWords,
    .clause_words = kClauseWords,
    .phrases = kPhrases,
    .allowed_functions = kAllowedFunctions,
    .call_syntax = kCallSyntax,
    .call_syntax_after_text = kCallSyntaxAfterText,
    .placed_calls = kPlacedCalls,
    .table_words = kTableWords,
    .quoted_calls_refused = true,
    .functions = kFunctions,
};

}  // namespace kv::database
