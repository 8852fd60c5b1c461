/*
 * Cuts a node text into tokens one call at a time, each a view into the caller's text with its
 * backslashes kept, so that text must outlive the tokens.
 */
#include "database/postgres/postgres_node_text.h"

namespace kv::database::node_text {

namespace {

bool blank(char c) { return c == ' ' || c == '\n' || c == '\t'; }
bool alone(char c) { return c == '(' || c == ')' || c == '{' || c == '}'; }

}  // namespace

std::string_view next_token(std::string_view t, std::size_t& at) {
  std::size_t i = at;
  while (i < t.size() && blank(t[i])) ++i;
  std::size_t j = i;
  if (j < t.size() && alone(t[j])) {
    ++j;
  } else {
    while (j < t.size() && !blank(t[j]) && !alone(t[j])) j += t[j] == '\\' && j + 1 < t.size() ? 2 : 1;
  }
  at = j;
  return t.substr(i, j - i);
}

}  // namespace kv::database::node_text
