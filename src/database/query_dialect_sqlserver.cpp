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
// WRITETEXT, UPDATETEXT; DBCC; the queries SELECT and WITH).
#include "database/query_dialect.h"

namespace kv::database {

namespace {

constexpr std::string_view kChangeData[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "TRUNCATE", "BULK", "WRITETEXT", "UPDATETEXT", "COPY"};
constexpr std::string_view kChangeSchema[] = {"CREATE", "ALTER", "DROP", "RENAME", "GRANT", "DENY", "REVOKE", "ADD", "ENABLE", "DISABLE"};
constexpr std::string_view kMaintain[] = {"BACKUP", "RESTORE", "CHECKPOINT", "DBCC", "RECONFIGURE", "SHUTDOWN", "KILL"};
constexpr std::string_view kTransactions[] = {"BEGIN", "COMMIT", "ROLLBACK", "SAVE"};
constexpr std::string_view kSession[] = {"SET", "USE", "SETUSER", "REVERT"};
constexpr std::string_view kRunOther[] = {"EXEC", "EXECUTE", "DECLARE", "EXPLAIN"};
constexpr std::string_view kControlOfFlow[] = {"IF",    "WHILE", "GOTO",      "RETURN", "BREAK", "CONTINUE", "WAITFOR",
                                               "THROW", "RAISERROR", "PRINT", "READTEXT", "END"};
constexpr std::string_view kCursors[] = {"OPEN", "FETCH", "CLOSE", "DEALLOCATE"};
constexpr std::string_view kServiceBroker[] = {"SEND", "RECEIVE", "GET", "MOVE"};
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
    {"starts a Service Broker statement", kServiceBroker},
    {"starts another query", kQueries},
};

constexpr std::string_view kRows[] = {"ROW", "ROWS"};
constexpr KeptWord kKeptWords[] = {
    {"SELECT"},                                      // a subquery, inside the query's parentheses
    {"WITH"},                                        // common table expressions and table hints
    {"END", KeptWord::Where::ClosingCase},           // CASE … END
    {"FETCH", KeptWord::Where::After, kRows},        // OFFSET n ROWS FETCH NEXT m ROWS ONLY
};

constexpr std::string_view kInto[] = {"INTO"};
constexpr std::string_view kLockHints[] = {"UPDLOCK", "XLOCK", "HOLDLOCK", "TABLOCK", "TABLOCKX", "SERIALIZABLE", "REPEATABLEREAD"};
constexpr WordGroup kClauseWords[] = {
    {"writes the rows into a table", kInto},
    {"takes or holds locks that other sessions wait for", kLockHints},
};

constexpr std::string_view kNextValueFor[] = {"NEXT", "VALUE", "FOR"};
constexpr Phrase kPhrases[] = {{kNextValueFor, "changes a sequence"}};

constexpr std::string_view kRowsets[] = {"OPENQUERY", "OPENROWSET", "OPENDATASOURCE", "OPENXML"};
constexpr std::string_view kServerFiles[] = {"FN_GET_AUDIT_FILE", "FN_XE_FILE_TARGET_READ_FILE", "FN_TRACE_GETTABLE", "FN_DUMP_DBLOG"};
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
    .functions = kFunctions,
};

}  // namespace kv::database
