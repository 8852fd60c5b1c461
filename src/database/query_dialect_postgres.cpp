// PostgreSQL as the custom-query check reads it. Besides this lexer, every query is read by
// PostgreSQL's own parser (postgres_parse_check.h), which sees one SELECT or refuses it.
//
// Statement words: every keyword that can start a statement in the grammar of PostgreSQL 15 (the
// `stmt` and `toplevel_stmt` productions of gram.y, as libpg_query 15 carries it: each keyword
// of pg_get_keywords() that its parser takes as the start of a statement).
#include "database/query_dialect.h"

namespace kv::database {

namespace {

// These arrays need static storage, because the groups below hold only spans of them.
constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "TRUNCATE", "COPY"};
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER", "DROP", "COMMENT", "SECURITY", "GRANT", "REVOKE", "REASSIGN", "IMPORT"};
// ANALYZE and ANALYSE are two spellings of one statement, and words match exactly unless they end
// in '*', so both are listed.
constexpr std::string_view kMaintain[] = {"VACUUM", "ANALYZE", "ANALYSE", "CLUSTER", "REINDEX", "REFRESH", "CHECKPOINT"};
constexpr std::string_view kTransactions[] = {"BEGIN", "START", "COMMIT", "END", "ABORT", "ROLLBACK", "SAVEPOINT", "RELEASE"};
constexpr std::string_view kLocks[] = {"LOCK"};
constexpr std::string_view kSession[] = {"SET", "RESET", "SHOW", "DISCARD"};
constexpr std::string_view kLoad[] = {"LOAD"};
// EXPLAIN belongs here because EXPLAIN ANALYZE really executes the statement it is given.
constexpr std::string_view kRunOther[] = {"DO", "CALL", "EXECUTE", "PREPARE", "DEALLOCATE", "EXPLAIN"};
constexpr std::string_view kCursors[] = {"DECLARE", "FETCH", "MOVE", "CLOSE"};
constexpr std::string_view kNotifications[] = {"LISTEN", "NOTIFY", "UNLISTEN"};
constexpr std::string_view kQueries[] = {"SELECT", "WITH", "VALUES", "TABLE"};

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

// FETCH is also a cursor statement. FETCH FIRST 5 ROWS ONLY passes as a row limit, while FETCH
// before any word but these two stays refused, including forms such as FETCH ALL.
constexpr std::string_view kFirstOrNext[] = {"FIRST", "NEXT"};
// The parser checks these too: the query stays one SELECT.
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},
    {"WITH"},
    {"VALUES"},                                                    // a row list
    {"TABLE"},                                                     // TABLE t is SELECT * FROM t
    {"END", KeptWord::Where::ClosingCase},                         // CASE … END
    {"FETCH", KeptWord::Where::Before, kFirstOrNext},              // FETCH FIRST n ROWS ONLY
};

// INTO starts no statement, so the statement words cannot catch it, yet SELECT … INTO t creates a
// table.
constexpr std::string_view kInto[] = {"INTO"};
constexpr WordGroup kClauseWords[] = {{"writes the rows into a table", kInto}};

// FOR is not a statement word here, so row locks are matched as whole phrases. The words must
// follow one another directly, so FOR NO KEY UPDATE is not covered by FOR UPDATE and needs its own
// entry.
constexpr std::string_view kForUpdate[] = {"FOR", "UPDATE"};
constexpr std::string_view kForNoKeyUpdate[] = {"FOR", "NO", "KEY", "UPDATE"};
// SHARE is in none of the word lists above, unlike UPDATE, so in these tables only the two SHARE
// phrases refuse these locks.
constexpr std::string_view kForShare[] = {"FOR", "SHARE"};
constexpr std::string_view kForKeyShare[] = {"FOR", "KEY", "SHARE"};
constexpr Phrase kPhrases[] = {
    {kForUpdate, "locks the rows it reads"},
    {kForNoKeyUpdate, "locks the rows it reads"},
    {kForShare, "locks the rows it reads"},
    {kForKeyShare, "locks the rows it reads"},
};

// PG_LS_* covers PG_LS_DIR and PG_LS_WALDIR alike. PG_LOGDIR_LS does not begin that way and has to
// be named in full.
constexpr std::string_view kServerFiles[] = {"PG_READ_FILE", "PG_READ_BINARY_FILE", "PG_STAT_FILE", "PG_LS_*",
                                             "PG_CURRENT_LOGFILE", "PG_FILE_*", "PG_LOGDIR_LS"};
// LO_* takes in LO_IMPORT and LO_EXPORT, but LOREAD and LOWRITE have no underscore after LO, so
// the prefix misses them.
constexpr std::string_view kLargeObjects[] = {"LO_*", "LOREAD", "LOWRITE"};
// The backup functions appear under both names, PG_BACKUP_START and PG_START_BACKUP, since
// PostgreSQL 15 renamed them and servers of either age may be in use. PG_STAT_RESET* has no
// underscore before the star, so it matches PG_STAT_RESET itself as well as PG_STAT_RESET_SHARED.
constexpr std::string_view kProcesses[] = {
    "PG_TERMINATE_BACKEND", "PG_CANCEL_BACKEND", "PG_PROMOTE", "PG_LOG_BACKEND_MEMORY_CONTEXTS", "PG_ROTATE_LOGFILE",
    "PG_SWITCH_WAL", "PG_CREATE_RESTORE_POINT", "PG_BACKUP_START", "PG_BACKUP_STOP", "PG_START_BACKUP", "PG_STOP_BACKUP",
    "PG_WAL_REPLAY_PAUSE", "PG_WAL_REPLAY_RESUME", "PG_CREATE_PHYSICAL_REPLICATION_SLOT", "PG_CREATE_LOGICAL_REPLICATION_SLOT",
    "PG_DROP_REPLICATION_SLOT", "PG_COPY_PHYSICAL_REPLICATION_SLOT", "PG_COPY_LOGICAL_REPLICATION_SLOT",
    "PG_REPLICATION_SLOT_ADVANCE", "PG_LOGICAL_*", "PG_REPLICATION_ORIGIN_*", "PG_STAT_RESET*"};
// The TRY forms need their own prefix, as matching begins at the start of the name.
constexpr std::string_view kLocksHeld[] = {"PG_ADVISORY_*", "PG_TRY_ADVISORY_*"};
constexpr std::string_view kNotify[] = {"PG_NOTIFY"};
constexpr std::string_view kConfiguration[] = {"SET_CONFIG", "PG_RELOAD_CONF"};
// Without an underscore before the star, this matches plain DBLINK as well as DBLINK_EXEC.
constexpr std::string_view kOtherServers[] = {"DBLINK*"};
// TS_STAT looks like a text search helper, but its first argument is a query that it runs.
constexpr std::string_view kTextAsSql[] = {"QUERY_TO_XML*", "CURSOR_TO_XML*", "TS_STAT"};
constexpr std::string_view kSleep[] = {"PG_SLEEP*"};
constexpr std::string_view kSequences[] = {"NEXTVAL", "SETVAL"};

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
};

}  // namespace

// Only what differs from the Lexing defaults is set. '#' and '[' keep theirs, being an operator
// and an array subscript in PostgreSQL rather than a comment and a quoted name. '$' is a word part
// but not a word start: a$b is one word, while a leading '$' opens a parameter such as $1 or a
// dollar-quoted text. Designated initializers must stay in the order the struct declares its
// fields.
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
    .functions = kFunctions,
};

}  // namespace kv::database
