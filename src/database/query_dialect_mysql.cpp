// MySQL and MariaDB as the custom-query check reads them.
//
// Statement words: every keyword that can start a statement in the grammar of MariaDB 10.11 (the
// `verb_clause` rule of sql_yacc.yy: its `statement` list with the compound statements MariaDB
// runs outside stored programs), taken as each keyword of information_schema.KEYWORDS that the
// 10.11 server's parser takes as the start of a statement; with sql_mode=ORACLE also DECLARE and
// RAISE (there a bare name is a call of a procedure of that name too, so the refused ';' is
// what keeps a second statement out).
#include "database/query_dialect.h"

namespace kv::database {

namespace {

constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE", "DELETE", "REPLACE", "TRUNCATE", "LOAD", "HANDLER"};
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER", "DROP", "RENAME", "GRANT", "REVOKE"};
constexpr std::string_view kMaintain[] = {"ANALYZE", "CHECK",  "CHECKSUM", "OPTIMIZE",  "REPAIR", "CACHE", "FLUSH",  "PURGE",
                                          "RESET",   "BACKUP", "BINLOG",   "INSTALL",   "UNINSTALL", "SHUTDOWN", "KILL", "CHANGE", "STOP"};
constexpr std::string_view kTransactions[] = {"BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "XA"};
constexpr std::string_view kLocks[] = {"LOCK", "UNLOCK"};
constexpr std::string_view kSession[] = {"SET", "SHOW", "USE", "HELP", "DESC", "DESCRIBE", "EXPLAIN", "GET"};
constexpr std::string_view kRunOther[] = {"CALL", "DO", "EXECUTE", "PREPARE", "DEALLOCATE", "SIGNAL", "RESIGNAL"};
constexpr std::string_view kCompound[] = {"IF", "CASE", "LOOP", "REPEAT", "WHILE", "FOR"};
constexpr std::string_view kOracleMode[] = {"DECLARE", "RAISE"};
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
    {"starts a block or statement of sql_mode=ORACLE", kOracleMode},
    {"starts another query", kQueries},
};

constexpr std::string_view kCall[] = {"("};
constexpr std::string_view kIndex[] = {"INDEX", "KEY"};
constexpr std::string_view kSystemTime[] = {"SYSTEM_TIME"};
constexpr std::string_view kCharacter[] = {"CHARACTER"};
// Without ';' (refused) none of them can start a second statement.
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},
    {"WITH"},
    {"VALUES"},                                           // a row list
    {"CASE"},                                             // CASE … END
    {"DESC"},                                             // ORDER BY … DESC
    {"IF", KeptWord::Where::Before, kCall},               // the functions of these names
    {"INSERT", KeptWord::Where::Before, kCall},
    {"REPLACE", KeptWord::Where::Before, kCall},
    {"REPEAT", KeptWord::Where::Before, kCall},
    {"USE", KeptWord::Where::Before, kIndex},             // USE INDEX (…)
    {"FOR", KeptWord::Where::Before, kSystemTime},        // FOR SYSTEM_TIME AS OF …
    {"SET", KeptWord::Where::After, kCharacter},          // CAST(… AS CHAR CHARACTER SET …)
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

constexpr std::string_view kServerFiles[] = {"LOAD_FILE"};
constexpr std::string_view kSleep[] = {"SLEEP", "BENCHMARK", "MASTER_POS_WAIT", "MASTER_GTID_WAIT", "SOURCE_POS_WAIT",
                                       "WAIT_FOR_EXECUTED_GTID_SET", "WAIT_UNTIL_SQL_THREAD_AFTER_GTIDS"};
constexpr std::string_view kLocksHeld[] = {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "IS_FREE_LOCK", "IS_USED_LOCK"};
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
               .executable_comments = true,
               .backslash_may_escape = true,  // NO_BACKSLASH_ESCAPES
               .double_quotes_may_be_text = true,  // ANSI_QUOTES
               .backtick_names = true,
               .hex_numbers = true,
               .word_starts = "$",
               .word_parts = "$"},
    .statement_words = kStatementWords,
    .kept_words = kKeptWords,
    .clause_words = kClauseWords,
    .phrases = kPhrases,
    .functions = kFunctions,
};

}  // namespace kv::database
