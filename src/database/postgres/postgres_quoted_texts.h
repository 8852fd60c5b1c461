// The quoted texts of a statement for PostgreSQL, so that the server types them without reading
// them: each quoted text (a standard, escape, Unicode or dollar-quoted string; a typed literal
// `T '…'` with it) stands as a parameter `$n` (a typed literal as `CAST($n AS T)`) in the text the
// server parses and describes, where it resolves every name and types every parameter on its own
// version and search path and no constant's input function runs; the text it then keeps as a view
// holds each quoted text as a plain text constant, `'…'::pg_catalog.text`, cast to the type the
// server gave its parameter, named by schema and name so that no search path can change it. Every
// coercion to a domain is then a node of the view's tree. Kept as written: a quoted text after a
// keyword type of the grammar (INTERVAL '1' DAY, TIMESTAMP '…', BIT, CHAR, N'…', B'…', X'…'), whose
// type is pg_catalog's whatever the search path; and one the server takes only as a constant (a
// JSON_TABLE PATH, a CYCLE mark), which it says where it refuses a parameter (`keep`). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kv::database {

class PostgresQuotedTexts {
 public:
  // The quoted texts of `statement`; a refusal in words of a form this reading cannot rewrite (a
  // parameter written in the statement, a type with a modifier before a quoted text, a text the
  // lexer cannot read).
  // `backslash_escapes`: whether the session may read a backslash in a plain quoted text as an
  // escape (standard_conforming_strings off), where a text whose readings differ is refused.
  static std::expected<PostgresQuotedTexts, std::string> read(std::string_view statement,
                                                              bool backslash_escapes = true);

  std::size_t size() const { return texts_.size(); }

  // A text as the server reads it, each piece of the statement copied or replaced, so that a place in
  // it maps back to the statement.
  struct Written {
    std::string text;
    struct Piece {
      std::size_t at;      // in `text`
      std::size_t from;    // in the statement
      std::size_t length;  // in the statement
      std::size_t quoted;  // the quoted text it replaced, or npos for a piece copied as it is
    };
    std::vector<Piece> pieces;
    std::vector<std::size_t> parameter_text;  // the quoted text of parameter $n at [n - 1]
    // The byte of the statement that byte `at` of `text` stands for (the start of a replaced text
    // for any byte of what replaced it).
    std::size_t statement_offset(std::size_t at) const;
    // The quoted text that byte `at` of `text` replaced, if any.
    std::optional<std::size_t> quoted_at(std::size_t at) const;
  };

  // The text with parameters: each quoted text not kept as `$n` (numbered in order from 1, or
  // `numbers[i]`), a typed literal as CAST($n AS T), one typed as text (`as_text`) as
  // CAST($n AS pg_catalog.text).
  Written with_parameters(const std::vector<bool>& keep, const std::vector<bool>& as_text,
                          const std::vector<std::size_t>* numbers = nullptr) const;
  // The text the view is made of: each quoted text not kept as a constant cast to `types[i]` (a
  // qualified type name): written as it is where the type is the server's own (`own[i]`: its input
  // runs none of a user's code), else as a text constant `…::pg_catalog.text` first.
  Written with_constants(const std::vector<bool>& keep, const std::vector<std::string>& types,
                         const std::vector<bool>& own) const;

  // Whether quoted text i is a plain one that may be kept as written where the server takes no
  // parameter in its place: no type written before it, and after a sign, TO or DEFAULT (a CYCLE
  // mark), or the PATH of a column (JSON_TABLE), where no word before it can name a type.
  bool plain(std::size_t i) const { return texts_[i].type_begin == texts_[i].begin && texts_[i].keepable; }
  // Whether quoted text i is always kept as written (a keyword type's literal, a bit string).
  bool kept(std::size_t i) const { return texts_[i].kept; }
  // Whether these texts are `other`'s, read from a statement written whole at byte `at` of this one:
  // the same texts in the same places, and none outside it.
  bool same_as(const PostgresQuotedTexts& other, std::size_t at) const;

 private:
  struct Quoted {
    std::size_t type_begin;  // a typed literal's type as written starts here (== begin: none)
    std::size_t begin;       // the quoted text itself
    std::size_t end;
    bool kept = false;
    bool keepable = false;
  };
  std::string_view statement_;
  std::vector<Quoted> texts_;

  Written write(const std::vector<bool>& keep,
                const std::function<std::string(std::size_t, std::string_view, std::string_view)>& replace) const;
};

}  // namespace kv::database
