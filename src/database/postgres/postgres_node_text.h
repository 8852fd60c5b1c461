// PostgreSQL's text form of a stored node tree (the text of a pg_node_tree column: a view's query in
// pg_rewrite.ev_action, a row security policy's condition in pg_policy.polqual, a domain's check in
// pg_constraint.conbin), read with the server's own grammar and nothing more: a blank is a space,
// a newline or a tab; '(', ')', '{' and '}' are tokens alone; every other run of characters up to
// a blank or one of those is a token, a backslash taking the next character into it whatever it
// is; a token right after a member's name is that member's value, even one that starts with ':'
// (the server writes a name such as a column alias ":constvalue" as it is); and a constant's bytes ("len [ b1 … bn ]")
// follow only the member ":constvalue", as many as its length says, or the bytes of a whole Datum (8) where the node's
// ":constbyval" was true. Nodes are "{KIND :member value …}", lists "( … )" (an oid, integer or bit list starts with
// "o", "i" or "b"), "<>" is no value. The reader is a stream of events, so that its memory stays a small stack whatever
// the tree's size and depth. Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kv::database {

// The events of a node text, in text order:
//   node(kind)            a node opens ("{KIND")
//   member(name)          a member of the innermost node starts (its name without ':')
//   list()                a list opens under the current member
//   token(text)           a scalar value (a number, a name, "<>", a quoted string as written)
//   end_list()            the innermost list closes
//   end_node()            the innermost node closes
// Each answers std::expected<void, Refusal>; the first refusal ends the reading and is answered.
// A text that does not follow the grammar ends it with `malformed()`'s answer.
template <class Visitor, class Refusal>
std::expected<void, Refusal> read_node_text(std::string_view text, Visitor& v);

namespace node_text {

// The next token of `t` from `at` (moved past it); empty at the end.
std::string_view next_token(std::string_view t, std::size_t& at);

}  // namespace node_text

template <class Visitor, class Refusal>
std::expected<void, Refusal> read_node_text(std::string_view text, Visitor& v) {
  // What stands open: a node or a list, innermost last (only their kinds are kept).
  std::string open;
  std::size_t at = 0;
  bool byval = false;  // the innermost node's ":constbyval" read as true
  std::string_view last_member;
  // A member's name was just read: what follows is its value, even a name that starts with ':'
  // (a column alias, say), which the server writes as it is. Every member has a value.
  bool value_due = false;
  for (;;) {
    const std::string_view tok = node_text::next_token(text, at);
    if (tok.empty()) return open.empty() ? std::expected<void, Refusal>() : std::unexpected(v.malformed());
    std::expected<void, Refusal> r;
    const bool member_value = value_due;
    value_due = false;
    if (tok == "{") {
      const std::string_view kind = node_text::next_token(text, at);
      if (kind.empty() || kind.size() > 64 || kind == "{" || kind == "}" || kind == "(" || kind == ")" ||
          kind[0] == ':')
        return std::unexpected(v.malformed());
      open += '{';
      byval = false;
      r = v.node(kind);
    } else if (tok == "}") {
      if (open.empty() || open.back() != '{') return std::unexpected(v.malformed());
      open.pop_back();
      r = v.end_node();
    } else if (tok == "(") {
      open += '(';
      r = v.list();
    } else if (tok == ")") {
      if (open.empty() || open.back() != '(') return std::unexpected(v.malformed());
      open.pop_back();
      r = v.end_list();
    } else if (tok[0] == ':' && !member_value && !open.empty() && open.back() == '{') {
      last_member = tok;
      value_due = true;
      r = v.member(tok.substr(1));
      if (r && tok == ":constvalue") {
        // "<>" (NULL), or the length and exactly that many bytes in brackets.
        const std::string_view len = node_text::next_token(text, at);
        if (len != "<>") {
          std::size_t n = 0;
          for (char c : len) {
            if (c < '0' || c > '9' || n > (std::size_t{1} << 40)) return std::unexpected(v.malformed());
            n = n * 10 + static_cast<std::size_t>(c - '0');
          }
          if (len.empty() || node_text::next_token(text, at) != "[") return std::unexpected(v.malformed());
          if (byval) {
            if (n > 8) return std::unexpected(v.malformed());
            n = 8;
          }
          for (std::size_t i = 0; i < n; ++i) {
            const std::string_view byte = node_text::next_token(text, at);
            if (byte.empty() || byte.size() > 4) return std::unexpected(v.malformed());
            for (char c : byte)
              if ((c < '0' || c > '9') && c != '-') return std::unexpected(v.malformed());
          }
          if (node_text::next_token(text, at) != "]") return std::unexpected(v.malformed());
        }
        value_due = false;
        r = v.token(len);
      }
    } else {
      if (open.empty()) return std::unexpected(v.malformed());
      if (last_member == ":constbyval" && open.back() == '{') byval = tok == "true";
      r = v.token(tok);
    }
    if (!r) return r;
  }
}

}  // namespace kv::database
