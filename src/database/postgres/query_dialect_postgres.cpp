// PostgreSQL as the custom-query check reads it. Besides this lexer, every query is read by
// PostgreSQL's own parser (postgres_parse_check.h), which sees one SELECT or refuses it.
//
// Statement words: every keyword that can start a statement in the grammar of PostgreSQL 15 (the
// `stmt` and `toplevel_stmt` productions of gram.y, as libpg_query 15 carries it: each keyword
// of pg_get_keywords() that its parser takes as the start of a statement).
//
// Functions: the parser's tree names every call (FuncCall: plain or pg_catalog-qualified names
// only) and every operator (built-in symbols, plain or OPERATOR(pg_catalog.op));
// postgres_parse_check.cpp holds them to these tables, and postgres_analysed.cpp holds what the
// server resolved them to (by OID, these names in pg_catalog) to them again. COALESCE, NULLIF, GREATEST,
// LEAST, CASE, casts and CURRENT_DATE and its kin are expressions of their own in the tree, not
// calls. Sources: the PostgreSQL 15 documentation, chapter 9 "Functions and Operators", the
// sections named beside each group.
#include "database/postgres/postgres_parse_check.h"
#include "database/postgres/postgres_tables.h"
#include "database/query_dialect.h"

namespace kv::database {

namespace {

// The first word of the statement decides the group, not what it reads: COPY t TO … reads its
// table, but hands the rows to a file, a program or the client. COPY stands in kKeptWords as well,
// since a column may carry that name.
constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "TRUNCATE", "COPY"};
// Each entry is only the first word of its statement: SECURITY stands for SECURITY LABEL, REASSIGN
// for REASSIGN OWNED and IMPORT for IMPORT FOREIGN SCHEMA. COMMENT returns in kKeptWords, because
// comment is a common column name.
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER",  "DROP",     "COMMENT", "SECURITY",
                                              "GRANT",  "REVOKE", "REASSIGN", "IMPORT"};
// ANALYSE is a second spelling the grammar takes for ANALYZE, so both must be listed. CHECKPOINT
// works on the whole server and not on a table, hence the wording of the group's reason.
constexpr std::string_view kMaintain[] = {"VACUUM",  "ANALYZE", "ANALYSE",   "CLUSTER",
                                          "REINDEX", "REFRESH", "CHECKPOINT"};
// END is PostgreSQL's synonym for COMMIT and ABORT its synonym for ROLLBACK. END also closes every
// CASE expression, so its entry in kKeptWords must stay: without it the table would count the END
// of CASE WHEN a THEN 1 END as a transaction word.
constexpr std::string_view kTransactions[] = {"BEGIN", "START",    "COMMIT",    "END",
                                              "ABORT", "ROLLBACK", "SAVEPOINT", "RELEASE"};
// A group of its own, so that the reason can name table locks; row locks taken by a SELECT are in
// kPhrases, and advisory locks, taken by function calls, in kLocksHeld.
constexpr std::string_view kLocks[] = {"LOCK"};
// SHOW changes nothing, which is why the group's reason says "changes or shows". SET and SHOW are
// also column names in kKeptWords; RESET and DISCARD have no such exception.
constexpr std::string_view kSession[] = {"SET", "RESET", "SHOW", "DISCARD"};
// LOAD brings a shared library into the server process, so native code runs there; no read-only
// transaction holds that back.
constexpr std::string_view kLoad[] = {"LOAD"};
// EXPLAIN belongs here because EXPLAIN ANALYZE really executes the statement it describes.
// DEALLOCATE runs nothing itself, but is the counterpart of PREPARE.
constexpr std::string_view kRunOther[] = {"DO", "CALL", "EXECUTE", "PREPARE", "DEALLOCATE", "EXPLAIN"};
// FETCH has a second life in FETCH FIRST n ROWS ONLY, the standard's form of LIMIT; kKeptWords
// lets it through only before a word of kFirstOrNext.
constexpr std::string_view kCursors[] = {"DECLARE", "FETCH", "MOVE", "CLOSE"};
// These are the statement forms only. The same notification can be sent from inside a SELECT by
// calling pg_notify, which kNotify covers.
constexpr std::string_view kNotifications[] = {"LISTEN", "NOTIFY", "UNLISTEN"};
// All four are kept again in kKeptWords, since subqueries, WITH and row lists need them anywhere
// in a query. That there is still just one statement is settled by the parser's tree, not by these
// words.
constexpr std::string_view kQueries[] = {"SELECT", "WITH", "VALUES", "TABLE"};

// Each reason is a phrase that follows the word it is about, so a new one should begin with a
// verb, as these do. Every word of kKeptWords also occurs in one of these groups: a kept word is
// an exception to this table, so removing a word here leaves its exception without purpose.
constexpr WordGroup kStatementWords[] = {
    {"starts a statement that changes data", kChangeData},
    {"starts a statement that changes the schema or privileges", kChangeSchema},
    {"starts a statement that maintains tables or the server", kMaintain},
    {"starts, ends or marks a transaction", kTransactions},
    {"starts a statement that locks tables", kLocks},
    {"starts a statement that changes or shows the session's settings", kSession},
    {"starts a statement that loads a library into the server", kLoad},
    {"starts a statement that runs other statements or code", kRunOther},
    {"starts a statement on cursors", kCursors},
    {"starts a statement that sends or waits for notifications", kNotifications},
    {"starts another query", kQueries},
};

// The cursor statement FETCH NEXT FROM c has one of these words after FETCH too, so the pair alone
// does not prove a row limit. The parser tells them apart: the cursor form becomes a FetchStmt
// node, and the tree walk refuses any node name ending in Stmt other than SelectStmt.
constexpr std::string_view kFirstOrNext[] = {"FIRST", "NEXT"};
// The parser checks these too: the query stays one SELECT.
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},
    {"WITH"},
    {"VALUES"},                                        // a row list
    {"TABLE"},                                         // TABLE t is SELECT * FROM t
    {"END", KeptWord::Where::ClosingCase},             // CASE … END
    {"FETCH", KeptWord::Where::Before, kFirstOrNext},  // FETCH FIRST n ROWS ONLY
    // Words PostgreSQL does not reserve, which name columns (a.set, a comment) and follow the
    // columns of a recursive query's SEARCH … SET and CYCLE … SET.
    {"COMMENT", KeptWord::Where::Name},
    {"SHOW", KeptWord::Where::Name},
    {"LOCK", KeptWord::Where::Name},
    {"SET", KeptWord::Where::Name},
    {"COPY", KeptWord::Where::Name},
    {"CALL", KeptWord::Where::Name},
};

// A row list and TABLE t are whole queries too.
constexpr std::string_view kMoreQueryStarts[] = {"VALUES", "TABLE"};

// INTO starts no statement, so it cannot stand among the statement words: SELECT a INTO t FROM s
// begins as a plain read and yet creates the table t. PostgreSQL reserves the word, so an unquoted
// column cannot be called into.
constexpr std::string_view kInto[] = {"INTO"};
// The parser's side of the same rule is the intoClause member, which the tree walk refuses
// wherever it appears.
constexpr WordGroup kClauseWords[] = {{"writes the rows into a table", kInto}};

// The words only mean a lock when they stand together: FOR also occurs in SUBSTRING(a FROM 1 FOR
// 2).
constexpr std::string_view kForUpdate[] = {"FOR", "UPDATE"};
// Needs its own entry, because FOR and UPDATE are not neighbours here and kForUpdate does not
// describe this sequence.
constexpr std::string_view kForNoKeyUpdate[] = {"FOR", "NO", "KEY", "UPDATE"};
// SHARE is in none of the statement groups, unlike UPDATE, so among these tables only the phrases
// name the two SHARE locks.
constexpr std::string_view kForShare[] = {"FOR", "SHARE"};
// KEY stands between FOR and SHARE, so kForShare does not cover this form.
constexpr std::string_view kForKeyShare[] = {"FOR", "KEY", "SHARE"};
// These are the four strengths of PostgreSQL's row locks, and each can make other sessions wait
// until the transaction ends. In the parser's tree all of them appear as lockingClause, which is
// refused there as well.
constexpr Phrase kPhrases[] = {
    {kForUpdate, "locks the rows it reads"},
    {kForNoKeyUpdate, "locks the rows it reads"},
    {kForShare, "locks the rows it reads"},
    {kForKeyShare, "locks the rows it reads"},
};

// A name stands for all its overloads, so SUM covers integers, numerics and intervals alike. MODE,
// PERCENTILE_CONT and PERCENTILE_DISC are called with WITHIN GROUP (ORDER BY …), but are ordinary
// function names in the tree and need no special treatment.
constexpr std::string_view kAggregates[] = {
    "ARRAY_AGG", "AVG", "BIT_AND", "BIT_OR", "BIT_XOR", "BOOL_AND", "BOOL_OR", "COUNT", "EVERY", "JSON_AGG",
    "JSON_OBJECT_AGG", "JSONB_AGG", "JSONB_OBJECT_AGG", "MAX", "MIN", "STRING_AGG", "SUM", "CORR", "COVAR_POP",
    "COVAR_SAMP", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE", "REGR_SXX",
    "REGR_SXY", "REGR_SYY", "STDDEV", "STDDEV_POP", "STDDEV_SAMP", "VARIANCE", "VAR_POP", "VAR_SAMP", "MODE",
    "PERCENTILE_CONT", "PERCENTILE_DISC",
    // 16 and later; the _STRICT and _UNIQUE forms are what
    // JSON_ARRAYAGG and JSON_OBJECTAGG call
    "ANY_VALUE", "JSON_ARRAYAGG", "JSON_OBJECTAGG", "JSON_AGG_STRICT", "JSONB_AGG_STRICT", "JSON_OBJECT_AGG_STRICT",
    "JSON_OBJECT_AGG_UNIQUE", "JSON_OBJECT_AGG_UNIQUE_STRICT", "JSONB_OBJECT_AGG_STRICT", "JSONB_OBJECT_AGG_UNIQUE",
    "JSONB_OBJECT_AGG_UNIQUE_STRICT"};
// RANK, DENSE_RANK, PERCENT_RANK and CUME_DIST are also aggregates when called with WITHIN GROUP.
// One entry covers both uses, so they are not repeated in kAggregates.
constexpr std::string_view kWindow[] = {"ROW_NUMBER", "RANK", "DENSE_RANK",  "PERCENT_RANK", "CUME_DIST", "NTILE",
                                        "LAG",        "LEAD", "FIRST_VALUE", "LAST_VALUE",   "NTH_VALUE"};
// Synonyms such as CEIL and CEILING are separate entries because the tree keeps the name the query
// wrote. RANDOM gives a new value at each call but is allowed; SETSEED, which sets the seed for
// the session's later calls, is not in the list.
constexpr std::string_view kMath[] = {"ABS", "CBRT", "CEIL", "CEILING", "DEGREES", "DIV", "EXP", "FACTORIAL", "FLOOR",
                                      "GCD", "LCM", "LN", "LOG", "LOG10", "MIN_SCALE", "MOD", "PI", "POWER", "RADIANS",
                                      "ROUND", "SCALE", "SIGN", "SQRT", "TRIM_SCALE", "TRUNC", "WIDTH_BUCKET", "RANDOM",
                                      "ACOS", "ACOSD", "ASIN", "ASIND", "ATAN", "ATAND", "ATAN2", "ATAN2D", "COS",
                                      "COSD", "COT", "COTD", "SIN", "SIND", "TAN", "TAND", "SINH", "COSH", "TANH",
                                      "ASINH", "ACOSH", "ATANH", "NUM_NONNULLS", "NUM_NULLS",
                                      // 16 and later
                                      "ERF", "ERFC", "RANDOM_NORMAL", "GAMMA", "LGAMMA"};
// Some entries are what the grammar calls for SQL syntax, not names people usually type: SIMILAR
// TO becomes similar_to_escape, LIKE … ESCAPE becomes like_escape and COLLATION FOR becomes
// pg_collation_for. TRIM is absent for the same reason: the parser turns TRIM(BOTH …) into btrim,
// and the other forms into ltrim or rtrim. Removing one of these names would refuse the syntax
// behind it.
constexpr std::string_view kString[] = {
    "ASCII", "BIT_LENGTH", "BTRIM", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHR", "CONCAT", "CONCAT_WS", "FORMAT",
    "INITCAP", "IS_NORMALIZED", "LEFT", "LENGTH", "LOWER", "LPAD", "LTRIM", "MD5", "NORMALIZE", "OCTET_LENGTH",
    "OVERLAY", "POSITION", "QUOTE_IDENT", "QUOTE_LITERAL", "QUOTE_NULLABLE", "REGEXP_COUNT", "REGEXP_INSTR",
    "REGEXP_LIKE", "REGEXP_MATCH", "REGEXP_MATCHES", "REGEXP_REPLACE", "REGEXP_SPLIT_TO_ARRAY", "REGEXP_SPLIT_TO_TABLE",
    "REGEXP_SUBSTR", "REPEAT", "REPLACE", "REVERSE", "RIGHT", "RPAD", "RTRIM", "SPLIT_PART", "STARTS_WITH",
    "STRING_TO_ARRAY", "STRING_TO_TABLE", "STRPOS", "SUBSTR", "SUBSTRING", "TO_ASCII", "TO_HEX", "TRANSLATE", "UNISTR",
    "UPPER", "SIMILAR_TO_ESCAPE", "ENCODE", "DECODE", "SHA224", "SHA256", "SHA384", "SHA512", "CONVERT_FROM",
    "CONVERT_TO", "CONVERT", "LIKE_ESCAPE", "PG_COLLATION_FOR",
    // 16 and later
    "TO_BIN", "TO_OCT", "CASEFOLD", "CRC32", "CRC32C"};
// TIMEZONE is what the parser writes for AT TIME ZONE, and OVERLAPS for (a, b) OVERLAPS (c, d), so
// both must stay even if no query spells them as calls.
constexpr std::string_view kDates[] = {"AGE", "CLOCK_TIMESTAMP", "DATE_BIN", "DATE_PART", "DATE_TRUNC", "EXTRACT",
                                       "ISFINITE", "JUSTIFY_DAYS", "JUSTIFY_HOURS", "JUSTIFY_INTERVAL", "MAKE_DATE",
                                       "MAKE_INTERVAL", "MAKE_TIME", "MAKE_TIMESTAMP", "MAKE_TIMESTAMPTZ", "NOW",
                                       "STATEMENT_TIMESTAMP", "TIMEOFDAY", "TRANSACTION_TIMESTAMP", "TIMEZONE",
                                       "OVERLAPS", "TO_CHAR", "TO_DATE", "TO_NUMBER", "TO_TIMESTAMP",
                                       // 16 and later
                                       "DATE_ADD", "DATE_SUBTRACT"};
// JSONB_SET, JSONB_SET_LAX and JSONB_INSERT sound like writes, but return a changed copy of their
// argument and leave the stored row alone.
constexpr std::string_view kJson[] = {
    "TO_JSON", "TO_JSONB", "ARRAY_TO_JSON", "ROW_TO_JSON", "JSON_BUILD_ARRAY", "JSONB_BUILD_ARRAY", "JSON_BUILD_OBJECT",
    "JSONB_BUILD_OBJECT", "JSON_OBJECT", "JSONB_OBJECT", "JSON_ARRAY_LENGTH", "JSONB_ARRAY_LENGTH", "JSON_EACH",
    "JSONB_EACH", "JSON_EACH_TEXT", "JSONB_EACH_TEXT", "JSON_EXTRACT_PATH", "JSONB_EXTRACT_PATH",
    "JSON_EXTRACT_PATH_TEXT", "JSONB_EXTRACT_PATH_TEXT", "JSON_OBJECT_KEYS", "JSONB_OBJECT_KEYS", "JSON_ARRAY_ELEMENTS",
    "JSONB_ARRAY_ELEMENTS", "JSON_ARRAY_ELEMENTS_TEXT", "JSONB_ARRAY_ELEMENTS_TEXT", "JSON_TYPEOF", "JSONB_TYPEOF",
    "JSON_STRIP_NULLS", "JSONB_STRIP_NULLS", "JSON_TO_RECORD", "JSONB_TO_RECORD", "JSON_TO_RECORDSET",
    "JSONB_TO_RECORDSET", "JSONB_PRETTY", "JSONB_PATH_EXISTS", "JSONB_PATH_MATCH", "JSONB_PATH_QUERY",
    "JSONB_PATH_QUERY_ARRAY", "JSONB_PATH_QUERY_FIRST", "JSONB_SET", "JSONB_SET_LAX", "JSONB_INSERT",
    // 16 and later, as the grammar's SQL/JSON forms name them
    "JSON", "JSON_ARRAY", "JSON_SCALAR", "JSON_SERIALIZE", "JSON_VALUE", "JSON_QUERY", "JSON_EXISTS"};
// ARRAY_APPEND, ARRAY_REMOVE and their like return a new array and change no stored one. UNNEST
// gives a row per element and may stand in FROM like the functions of kSeries.
constexpr std::string_view kArrays[] = {"ARRAY_APPEND", "ARRAY_CAT", "ARRAY_DIMS", "ARRAY_LENGTH", "ARRAY_LOWER",
                                        "ARRAY_NDIMS", "ARRAY_POSITION", "ARRAY_POSITIONS", "ARRAY_PREPEND",
                                        "ARRAY_REMOVE", "ARRAY_REPLACE", "ARRAY_TO_STRING", "ARRAY_UPPER",
                                        "CARDINALITY", "UNNEST",
                                        // 14 and later
                                        "TRIM_ARRAY", "ARRAY_SAMPLE", "ARRAY_SHUFFLE", "ARRAY_SORT", "ARRAY_REVERSE"};
// The constructors bear the names of their types. LOWER and UPPER, which also read a range's
// bounds, are already in kString: names are compared without argument types, so one entry serves
// text and ranges.
constexpr std::string_view kRanges[] = {"INT4RANGE",     "INT8RANGE",    "NUMRANGE",       "TSRANGE",
                                        "TSTZRANGE",     "DATERANGE",    "INT4MULTIRANGE", "INT8MULTIRANGE",
                                        "NUMMULTIRANGE", "TSMULTIRANGE", "TSTZMULTIRANGE", "DATEMULTIRANGE",
                                        "ISEMPTY",       "LOWER_INC",    "UPPER_INC",      "LOWER_INF",
                                        "UPPER_INF",     "RANGE_MERGE",  "MULTIRANGE"};
// TS_STAT is left out on purpose of the rule in kTextAsSql: it takes a query as text and runs it.
// LENGTH of a tsvector is covered by the entry in kString.
constexpr std::string_view kTextSearch[] = {
    "TO_TSVECTOR", "TO_TSQUERY", "PLAINTO_TSQUERY", "PHRASETO_TSQUERY", "WEBSEARCH_TO_TSQUERY", "TS_RANK", "TS_RANK_CD",
    "TS_HEADLINE", "NUMNODE",    "STRIP",           "SETWEIGHT"};
// The UUID makers return a different value at each call, so a query using them does not repeat its
// result, but they store nothing.
constexpr std::string_view kEnumsAndIds[] = {
    "ENUM_FIRST",          "ENUM_LAST", "ENUM_RANGE", "GEN_RANDOM_UUID", "UUIDV4", "UUIDV7", "UUID_EXTRACT_TIMESTAMP",
    "UUID_EXTRACT_VERSION"};
// The arguments alone set the number of rows: GENERATE_SERIES(1, 1000000) gives a million without
// reading a table. Being allowed here therefore says nothing about cost.
constexpr std::string_view kSeries[] = {"GENERATE_SERIES", "GENERATE_SUBSCRIPTS"};
// Also what the server itself calls for SQL's words for the session's users (16 and later).
constexpr std::string_view kSystemValues[] = {"CURRENT_DATABASE", "CURRENT_SCHEMA", "VERSION",
                                              "CURRENT_USER",     "SESSION_USER",   "SYSTEM_USER"};
// What row security policies may call besides (the catalogue's views, which call them too, are the
// server's own): reads of the catalogue and of the settings.
constexpr std::string_view kCatalogueReads[] = {"CURRENT_SETTING",
                                                "PG_GET_USERBYID",
                                                "HAS_*",
                                                "PG_HAS_ROLE",
                                                "ROW_SECURITY_ACTIVE",
                                                "FORMAT_TYPE",
                                                "PG_GET_INDEXDEF",
                                                "PG_GET_VIEWDEF",
                                                "PG_GET_CONSTRAINTDEF",
                                                "PG_GET_EXPR",
                                                "PG_GET_TRIGGERDEF",
                                                "PG_GET_RULEDEF",
                                                "PG_GET_PARTKEYDEF",
                                                "PG_GET_FUNCTION_ARGUMENTS",
                                                "PG_GET_FUNCTION_RESULT",
                                                "PG_GET_FUNCTION_IDENTITY_ARGUMENTS",
                                                "PG_GET_SERIAL_SEQUENCE",
                                                "PG_TABLE_IS_VISIBLE",
                                                "PG_TYPE_IS_VISIBLE",
                                                "PG_FUNCTION_IS_VISIBLE",
                                                "OBJ_DESCRIPTION",
                                                "COL_DESCRIPTION",
                                                "SHOBJ_DESCRIPTION",
                                                "PG_ENCODING_TO_CHAR",
                                                "PG_RELATION_IS_UPDATABLE",
                                                "PG_COLUMN_IS_UPDATABLE",
                                                "PG_TABLESPACE_LOCATION",
                                                "PG_STAT_GET_*"};

// This is a list of what may be called, so a function that is in no group is refused, and a new
// one needs an entry here. The texts are headings, unlike the verb phrases of kFunctions. No name
// stands in both tables; keep it so, or the two would contradict each other.
constexpr WordGroup kAllowedFunctions[] = {
    {"aggregates (9.21 Aggregate Functions)", kAggregates},
    {"window functions (9.22 Window Functions)", kWindow},
    {"arithmetic and mathematics (9.3 Mathematical Functions and Operators; 9.2 Comparison Functions)", kMath},
    {"text (9.4 String Functions and Operators, 9.5 Binary String Functions, 9.7 Pattern Matching)", kString},
    {"dates, times and their formats (9.9 Date/Time Functions and Operators, 9.8 Data Type Formatting Functions)",
     kDates},
    {"JSON reads and building (9.16 JSON Functions and Operators)", kJson},
    {"arrays (9.19 Array Functions and Operators)", kArrays},
    {"ranges (9.20 Range/Multirange Functions and Operators)", kRanges},
    {"text search (9.13 Text Search Functions and Operators)", kTextSearch},
    {"enums and random UUIDs (9.10 Enum Support Functions, 9.14 UUID Functions)", kEnumsAndIds},
    {"series, also as tables in FROM (9.25 Set Returning Functions)", kSeries},
    {"read-only system values (9.26 System Information Functions)", kSystemValues},
};

// The built-in operators of the sections above, as the parser names them (LIKE is ~~, IN and
// IS DISTINCT FROM are =, BETWEEN keeps its words).
constexpr std::string_view kOperators[] = {"=",
                                           "<>",
                                           "<",
                                           ">",
                                           "<=",
                                           ">=",
                                           "+",
                                           "-",
                                           "*",
                                           "/",
                                           "%",
                                           "^",
                                           "|/",
                                           "||/",
                                           "@",
                                           "&",
                                           "|",
                                           "#",
                                           "~",
                                           "<<",
                                           ">>",
                                           "||",
                                           "^@",
                                           "~~",
                                           "~~*",
                                           "!~~",
                                           "!~~*",
                                           "~*",
                                           "!~",
                                           "!~*",
                                           "->",
                                           "->>",
                                           "#>",
                                           "#>>",
                                           "@>",
                                           "<@",
                                           "?",
                                           "?|",
                                           "?&",
                                           "#-",
                                           "@?",
                                           "@@",
                                           "&&",
                                           "BETWEEN",
                                           "NOT BETWEEN",
                                           "BETWEEN SYMMETRIC",
                                           "NOT BETWEEN SYMMETRIC"};

// TABLESAMPLE methods of the core server (7.2.1.2 Table Sample).
constexpr std::string_view kSampleMethods[] = {"BERNOULLI", "SYSTEM"};

// The tree walk upper-cases the called name and takes a final * as any ending: pg_ls_dir becomes
// PG_LS_DIR, which starts with PG_LS_ and matches. Entries must therefore be in capitals, and a *
// elsewhere than at the end would be an ordinary character. PG_LOGDIR_LS and PG_CURRENT_LOGFILE
// fit none of the patterns and need entries of their own.
constexpr std::string_view kServerFiles[] = {"PG_READ_FILE",       "PG_READ_BINARY_FILE", "PG_STAT_FILE", "PG_LS_*",
                                             "PG_CURRENT_LOGFILE", "PG_FILE_*",           "PG_LOGDIR_LS"};
// The underscore in LO_* matters: LO* would also match LOWER and LOG, which are allowed. LOREAD
// and LOWRITE have no underscore and so are listed apart.
constexpr std::string_view kLargeObjects[] = {"LO_*", "LOREAD", "LOWRITE"};
// PostgreSQL 15 renamed pg_start_backup and pg_stop_backup to pg_backup_start and pg_backup_stop,
// so both pairs are needed to cover servers on either side. PG_STAT_RESET* has no underscore
// before the *, so it takes pg_stat_reset itself as well as pg_stat_reset_shared.
constexpr std::string_view kProcesses[] = {"PG_TERMINATE_BACKEND",
                                           "PG_CANCEL_BACKEND",
                                           "PG_PROMOTE",
                                           "PG_LOG_BACKEND_MEMORY_CONTEXTS",
                                           "PG_ROTATE_LOGFILE",
                                           "PG_SWITCH_WAL",
                                           "PG_CREATE_RESTORE_POINT",
                                           "PG_BACKUP_START",
                                           "PG_BACKUP_STOP",
                                           "PG_START_BACKUP",
                                           "PG_STOP_BACKUP",
                                           "PG_WAL_REPLAY_PAUSE",
                                           "PG_WAL_REPLAY_RESUME",
                                           "PG_CREATE_PHYSICAL_REPLICATION_SLOT",
                                           "PG_CREATE_LOGICAL_REPLICATION_SLOT",
                                           "PG_DROP_REPLICATION_SLOT",
                                           "PG_COPY_PHYSICAL_REPLICATION_SLOT",
                                           "PG_COPY_LOGICAL_REPLICATION_SLOT",
                                           "PG_REPLICATION_SLOT_ADVANCE",
                                           "PG_LOGICAL_*",
                                           "PG_REPLICATION_ORIGIN_*",
                                           "PG_STAT_RESET*"};
// A read-only transaction does not stop these calls, and a session-level advisory lock outlives
// the transaction. PG_ADVISORY_* takes the unlocking calls too; the pg_try_ names begin
// differently and need the second pattern.
constexpr std::string_view kLocksHeld[] = {"PG_ADVISORY_*", "PG_TRY_ADVISORY_*"};
// The function form of NOTIFY, callable from a SELECT in which no word of kNotifications occurs.
constexpr std::string_view kNotify[] = {"PG_NOTIFY"};
// SET_CONFIG does as a function what SET does as a statement, so the statement words alone would
// not notice it inside a SELECT.
constexpr std::string_view kConfiguration[] = {"SET_CONFIG", "PG_RELOAD_CONF"};
// The bare name dblink matches too, since the * may stand for nothing. Its statements run over
// another connection, where this session's read-only transaction has no effect.
constexpr std::string_view kOtherServers[] = {"DBLINK*"};
// The SQL arrives as a string, so the parser sees a constant and none of the tables, calls or
// clauses inside it. QUERY_TO_XML* also takes query_to_xmlschema and query_to_xml_and_xmlschema.
constexpr std::string_view kTextAsSql[] = {"QUERY_TO_XML*", "CURSOR_TO_XML*", "TS_STAT"};
// Also matches pg_sleep_for and pg_sleep_until.
constexpr std::string_view kSleep[] = {"PG_SLEEP*"};
// A sequence's advance is not undone by a rollback, so a number drawn by a query would be lost for
// good.
constexpr std::string_view kSequences[] = {"NEXTVAL", "SETVAL"};
// In pg_input_is_valid('42', 'integer') the type is only a string: the tree holds a call with two
// constants and no cast that would show the type.
constexpr std::string_view kTypeNamedInText[] = {"PG_INPUT_IS_VALID", "PG_INPUT_ERROR_INFO"};

// Each reason completes the sentence "Custom query may not call pg_sleep: it sleeps, holding the
// connection.", so it must begin with a verb in the third person and have no full stop. Groups are
// tried in order and the first match gives the message.
constexpr WordGroup kFunctions[] = {
    {"reads or writes files on the database server", kServerFiles},
    {"moves data between the server's files and large objects, or changes large objects", kLargeObjects},
    {"signals or changes the server's processes, logs, replication or statistics", kProcesses},
    {"takes or releases advisory locks", kLocksHeld},
    {"sends notifications", kNotify},
    {"changes or reloads the server's configuration", kConfiguration},
    {"reaches other servers", kOtherServers},
    {"runs a text as SQL", kTextAsSql},
    {"sleeps, holding the connection", kSleep},
    {"changes a sequence", kSequences},
    {"reads a text as a value of a type named by another text, running that type's input and its domains' "
     "checks where no check of the query can see them",
     kTypeNamedInText},
};

}  // namespace

const QueryDialect kPostgresQueries{
    .server = "PostgreSQL",
    .lexing = {.block_comments_nest = true,
               .backslash_may_escape = true,  // standard_conforming_strings off
               .escape_strings = true,
               .dollar_quotes = true,
               .dollar_parameters = true,
               .word_parts = "$"},
    .statement_words = kStatementWords,
    .kept_words = kKeptWords,
    .clause_words = kClauseWords,
    .phrases = kPhrases,
    .allowed_functions = kAllowedFunctions,
    .calls_read_by_parser = true,
    .more_query_starts = kMoreQueryStarts,
    .query_starts = "SELECT, WITH, VALUES or TABLE",
    .functions = kFunctions,
};

// Kept out of kAllowedFunctions, so that CURRENT_SETTING or HAS_* in a policy does not become a
// function custom queries may call. Adding a name here widens only policy_functions below.
constexpr WordGroup kPolicyFunctions[] = {
    {"reads of the catalogue and the settings (9.26 System Information Functions, 9.27.1 Configuration Settings "
     "Functions, 28.2.25 Statistics Functions)",
     kCatalogueReads}};

// A const at namespace scope is visible only in its own source file unless an earlier declaration
// makes it extern, so the header that declares it must stay included. The same holds for
// kPostgresQueries.
const PostgresAllowedNames kPostgresAllowedNames{
    .operators = kOperators, .sample_methods = kSampleMethods, .policy_functions = kPolicyFunctions};

}  // namespace kv::database
