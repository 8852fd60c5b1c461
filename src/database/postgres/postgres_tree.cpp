/*
 * Turns SQL text into a tree of PgNode values and offers lookups on it. The text goes through
 * libpg_query to JSON, whose events drive a Builder that keeps the containers still open on a
 * stack. Parser errors have their character position turned into a byte offset. The lookups return
 * pointers and views into the tree, so it must outlive them unchanged.
 */
#include "database/postgres/postgres_tree.h"

#include <pg_query.h>

#include <cstdlib>

#include "core/text.h"
#include "database/postgres/json_events.h"

namespace kv::database {

namespace {

// Deeper trees are refused: the walks of a tree recurse once per level. No query an analyst
// writes comes near it (a level of nesting in the text is two or three of the tree's).
constexpr std::size_t kMaxTreeDepth = 1500;

// The byte offset of the 1-based character position the parser reports.
std::size_t byte_of_character(std::string_view q, int position) {
  // Steps over whole UTF-8 characters by skipping continuation bytes (10xxxxxx). In "é x",
  // position 3 gives byte 3, since é takes two. Position 0 gives 0, and one past the end stops at
  // the text's size.
  std::size_t i = 0;
  for (int c = 1; c < position && i < q.size(); ++c) {
    ++i;
    while (i < q.size() && (static_cast<unsigned char>(q[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Builds the tree from the JSON's events, without recursion.
class Builder {
 public:
  std::expected<void, std::string> open(bool array, const std::string& key) {
    // Checked before the push, so 1500 containers may be open at once and the next is refused; the
    // message names 500 levels.
    if (open_.size() >= kMaxTreeDepth)
      return std::unexpected("the query nests deeper than " + std::to_string(kMaxTreeDepth / 3) +
                             " levels of expressions and subqueries");
    PgNode n;
    n.kind = array ? PgNode::Kind::Array : PgNode::Kind::Object;
    n.key = key;
    open_.push_back(std::move(n));
    return {};
  }
  std::expected<void, std::string> close() {
    if (open_.empty()) return {};
    // Moved out before the pop destroys it. A container joins its parent only once complete, which
    // keeps siblings in the order of the text; the outermost one becomes the root.
    PgNode done = std::move(open_.back());
    open_.pop_back();
    if (open_.empty())
      root = std::move(done);
    else
      open_.back().items.push_back(std::move(done));
    return {};
  }
  // Nothing to do: open and text receive the key themselves.
  std::expected<void, std::string> member(const std::string&) { return {}; }
  std::expected<void, std::string> text(const std::string& key, std::string_view value, bool string) {
    if (open_.empty()) return {};
    PgNode n;
    n.kind = string ? PgNode::Kind::String : PgNode::Kind::Scalar;
    n.key = key;
    n.text = value;
    open_.back().items.push_back(std::move(n));
    return {};
  }

  PgNode root;

 private:
  // Innermost last; each holds its finished children but is not yet in its parent's items.
  std::vector<PgNode> open_;
};

}  // namespace

const PgNode* PgNode::member(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& m : items)
    if (m.key == name) return &m;
  return nullptr;
}

std::string_view PgNode::text_of(std::string_view name) const {
  const PgNode* m = member(name);
  return m && (m->kind == Kind::String || m->kind == Kind::Scalar) ? std::string_view(m->text) : std::string_view();
}

int PgNode::location() const {
  const std::string_view at = text_of("location");
  return at.empty() ? -1 : std::atoi(std::string(at).c_str());
}

std::string_view PgNode::type() const {
  // The capital initial tells a type from a field: {"ColumnRef": {…}} gives "ColumnRef", while a
  // lone {"relation": {…}} gives "".
  if (kind != Kind::Object || items.size() != 1 || items[0].kind != Kind::Object || items[0].key.empty()) return {};
  const char c = items[0].key[0];
  return c >= 'A' && c <= 'Z' ? std::string_view(items[0].key) : std::string_view();
}

// Without a type wrapper the node itself is returned, so callers read both written forms alike.
const PgNode& PgNode::fields() const { return type().empty() ? *this : items[0]; }

std::vector<std::string> PgNode::strings(std::string_view name) const {
  std::vector<std::string> out;
  // Other elements are skipped: the column reference t.* yields just "t", as its star is an A_Star
  // node.
  if (const PgNode* list = member(name))
    for (const auto& e : list->items)
      if (e.type() == "String") out.emplace_back(e.fields().text_of("sval"));
  return out;
}

std::string dotted(const std::vector<std::string>& parts) { return text::join(parts, "."); }

std::expected<std::string, PgParseError> parse_postgres_json(std::string_view sql) {
  // The parser takes a NUL-terminated string, which a string_view does not promise.
  const std::string owned(sql);
  PgQueryParseResult parsed = pg_query_parse(owned.c_str());
  std::expected<std::string, PgParseError> out;
  if (parsed.error)
    out = std::unexpected(PgParseError{parsed.error->message, byte_of_character(sql, parsed.error->cursorpos)});
  else
    out = std::string(parsed.parse_tree ? parsed.parse_tree : "");
  // By now the message or the tree has been copied into out, so both paths can free the result
  // here.
  pg_query_free_parse_result(parsed);
  return out;
}

std::expected<PgNode, PgParseError> postgres_tree_of(std::string_view json) {
  Builder b;
  if (auto r = pgjson::walk(json, b); !r) return std::unexpected(PgParseError{std::move(r.error()), 0});
  return std::move(b.root);
}

std::expected<PgNode, PgParseError> parse_postgres_tree(std::string_view sql) {
  auto json = parse_postgres_json(sql);
  if (!json) return std::unexpected(std::move(json.error()));
  return postgres_tree_of(*json);
}

}  // namespace kv::database
