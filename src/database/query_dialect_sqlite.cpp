// SQLite as the custom-query check reads it. SQLite files are opened read-only; the check still
// keeps a query to one read.
//
// Statement words: every keyword that can start a statement in the grammar of SQLite 3.40 (the
// `cmd` rule of parse.y), taken as each keyword of sqlite3_keyword_name() that its parser takes
// as the start of a statement.
#include "database/query_dialect.h"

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
    {"VALUES"},                                    // a row list
    {"END", KeptWord::Where::ClosingCase},         // CASE … END
    {"REPLACE", KeptWord::Where::Before, kCall},   // the function replace(…)
};

constexpr std::string_view kInto[] = {"INTO"};
constexpr WordGroup kClauseWords[] = {{"writes the rows into a table", kInto}};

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
    .functions = kFunctions,
};

}  // namespace kv::database
