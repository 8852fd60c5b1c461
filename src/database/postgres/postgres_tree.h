// PostgreSQL's parse tree of a text (libpg_query's JSON form) held as a tree of values, as deep as
// the text nests up to a bound: the form the resolution of a query's names walks
// (postgres_scope.h). Any thread (the parser keeps its memory per thread).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::database {

// One JSON value of the tree. A node of the parser is written {"Type": {fields}}; a field that is
// a struct of a known type is written as its fields alone; NULL as {}.
struct PgNode {
  enum class Kind : std::uint8_t { Object, Array, String, Scalar };
  Kind kind = Kind::Object;
  std::string key;            // the member name it stands under; "" in an array
  std::string text;           // a String's text, a Scalar as written
  std::vector<PgNode> items;  // an Object's members, an Array's elements

  const PgNode* member(std::string_view name) const;
  // The text of a String or Scalar member; "" when there is none.
  std::string_view text_of(std::string_view name) const;
  // The "location" member: the byte offset the node is written at, -1 when the tree gives none.
  int location() const;
  // A node written {"Type": {fields}}: its type ("" for anything else) and its fields.
  std::string_view type() const;
  const PgNode& fields() const;
  // The texts of the String nodes of a list member ({"String": {"sval": …}} elements).
  std::vector<std::string> strings(std::string_view name) const;
};

// The tree `sql` reads as for PostgreSQL's parser. The error is the parser's message and the byte
// offset it points at; a text that nests deeper than the walks of its tree go is refused with a
// message of its own (offset 0).
struct PgParseError {
  std::string message;
  std::size_t at = 0;
};
std::expected<PgNode, PgParseError> parse_postgres_tree(std::string_view sql);

// A name's parts as written: "name" or "schema.name".
std::string dotted(const std::vector<std::string>& parts);

// The parser's JSON of `sql` (for the readers of its event stream), or its error.
std::expected<std::string, PgParseError> parse_postgres_json(std::string_view sql);

// The tree of a JSON text the parser wrote.
std::expected<PgNode, PgParseError> postgres_tree_of(std::string_view json);

}  // namespace kv::database
