// What the check of a custom query knows of each SQL dialect: how its servers read texts, names,
// comments and numbers (so the check reads a query exactly as they do, or refuses it), the
// functions a query may call (an allow-list: every other function is refused), and the words and
// functions a query may not use (a second wall), each list one table beside its dialect
// (query_dialect_<dialect>.cpp) with the reason or source of each group. Pure data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace kv::database {

// Words of one reason, in upper case. A word ending in '*' stands for every word that starts so.
struct WordGroup {
  std::string_view reason;  // completes "… <word> (line L, column C) <reason>"
  std::span<const std::string_view> words;
};

// A statement word that a query itself uses: allowed only where the query's own syntax puts it.
struct KeptWord {
  enum class Where {
    Anywhere,     // it can start a statement only at the start of one, where a query never has it
    ClosingCase,  // END closing an open CASE
    Before,       // right before one of `next_to` ("(" for a call of the function of that name)
    After,        // right after one of `next_to`
    // A name wherever no statement can start: a statement starts only right after '(' (a
    // subquery's or a common table expression's body) or ')' (the statement a WITH clause leads),
    // so there, before a word, a quoted name or '(', it is refused.
    Name,
    NotBefore,  // a name anywhere but right before one of `next_to`, where it starts a statement
  };
  std::string_view word;
  Where where = Where::Anywhere;
  std::span<const std::string_view> next_to;
};

// A word of the grammar that stands before a '(' without calling anything only where the grammar
// puts it; anywhere else the server calls the database's stored function of that name, so there it
// is a call, judged by the allow-list.
struct PlacedCall {
  enum class Where {
    Table,             // a table's place in a query level's FROM (query_lexer.h: `table_places`)
    AfterMatch,        // right after MATCH (…)
    AfterLikeText,     // right after LIKE and a text
    AfterSystemTimeAs  // right after FOR SYSTEM_TIME AS
  };
  std::string_view word;
  Where where = Where::Table;
};

// Words that are refused only one after the other (comments between them count for nothing).
struct Phrase {
  std::span<const std::string_view> words;
  std::string_view reason;
};

// How the dialect's servers read a query's text, where that differs between dialects.
struct Lexing {
  bool block_comments_nest = false;        // "/* /* */ */" is one comment
  bool nested_comment_refused = false;     // "/*" inside a comment is refused (servers differ)
  bool comment_marks_mix_refused = false;  // "/*" or "*/" in a line comment, "--" in a block one: refused
  bool hash_comments = false;              // '#' starts a line comment
  bool dash_comment_needs_blank = false;   // "--" starts a comment only before a blank or a line end
  // "/*!" and "/*M!" run as SQL: refused, naming the server that runs them; empty: plain comments.
  std::string_view executable_comments;
  bool backslash_may_escape = false;       // servers may read a backslash in a text as an escape, or not
  bool escape_strings = false;             // E'…' texts, in which a backslash always escapes
  bool dollar_quotes = false;              // $tag$…$tag$ texts
  bool double_quotes_may_be_text = false;  // "…" is a text or a name, by the server's settings
  bool backtick_names = false;             // `…` names
  enum class Brackets { None, Doubled, FirstClose } brackets = Brackets::None;  // […] names: "]]" inside, or none
  bool hex_numbers = false;                                                     // 0x1F
  bool empty_hex_number = false;     // 0x alone is a number (an empty binary)
  bool money_numbers = false;        // $12.50
  bool dollar_parameters = false;    // $1
  std::string_view word_starts;      // characters besides letters and '_' that start a word
  std::string_view word_parts;       // characters besides letters, digits and '_' inside a word
  std::string_view parameter_marks;  // characters that start a named parameter: refused
  bool label_colon_refused = false;  // a ':' that is not part of "::" starts a label: refused
  bool brackets_refused = false;     // '[' starts a name under some server settings: refused
};

struct QueryDialect {
  std::string_view server;  // as the refusals name it: "PostgreSQL", "MySQL and MariaDB", …
  Lexing lexing;
  // Every word that can start a statement in the dialect, taken from its grammar.
  std::span<const WordGroup> statement_words;
  // Of those, the ones a query itself uses, where it uses them.
  std::span<const KeptWord> kept_words;
  // Words inside one statement that write or take locks (INTO, lock hints).
  std::span<const WordGroup> clause_words;
  std::span<const Phrase> phrases;
  // The functions a query may call, by their plain names (each group's `reason` names the group
  // and its source): aggregates, window, mathematical, string, date and time, conditional,
  // conversion and JSON read functions, and the read-only system values. Every other call, and
  // every call through a qualified name, is refused.
  std::span<const WordGroup> allowed_functions;
  // Words that stand before a '(' without calling anything: clauses, operators and types.
  // (PostgreSQL's calls are read from its parser's tree instead: `calls_read_by_parser`.)
  std::span<const std::string_view> call_syntax;
  // Of those, the ones that stand before a '(' without calling anything only right after a text.
  std::span<const std::string_view> call_syntax_after_text;
  // Grammar words before a '(' that the server reads as a call of a stored function wherever the
  // grammar does not put them.
  std::span<const PlacedCall> placed_calls;
  // Words besides FROM and JOIN after which a table stands in a FROM (MariaDB's join of a fixed
  // order; not the SELECT modifier of that name).
  std::span<const std::string_view> table_words;
  bool calls_read_by_parser = false;
  // The words a whole query may start with besides SELECT and WITH (PostgreSQL: VALUES, TABLE), and
  // how a refusal names them all.
  std::span<const std::string_view> more_query_starts;
  std::string_view query_starts = "SELECT or WITH";
  // A quoted name before '(' calls a stored function of that name, never a built-in its grammar
  // names by a keyword (MariaDB: `truncate`(x, 0) runs the database's own truncate): refused.
  bool quoted_calls_refused = false;
  // Functions that touch the server's files, processes, locks, notifications, configuration or
  // other servers, large objects, run a text as SQL, sleep, or change data in a read: refused
  // even if a list above ever named them.
  std::span<const WordGroup> functions;
};

// What a refusal of a function outside the allow-list says the list holds.
inline constexpr std::string_view kAllowedFunctionsWording =
    "a custom query may call only built-in aggregate, window, mathematical, string, date and time, conditional, "
    "conversion and JSON "
    "functions, by their plain names";

// What a refusal of a function of a dialect's refused list says to do.
inline constexpr std::string_view kRefusedFunctionAdvice =
    "leave it out, as a custom query may only read tables and views";

// The group of `groups` that holds `word` (upper case; '*' entries match by prefix), or null.
const WordGroup* group_of(std::span<const WordGroup> groups, std::string_view word);
// Whether `words` holds `word` exactly.
bool listed(std::span<const std::string_view> words, std::string_view word);

}  // namespace kv::database
