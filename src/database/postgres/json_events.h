// A JSON text read as a stream of events, without building it, so that its depth is bounded only
// by memory: PostgreSQL's parser (libpg_query, postgres_parser.h) writes its tree as deep as the
// query nests. Only the text it writes is read here: a malformed text ends the events early, never
// reads out of bounds. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::database::pgjson {

// The events of `json` in text order, sent to `h`:
//   h.open(bool array, const std::string& key)   an object or array starts under `key` ("" in an array)
//   h.close()                                    the innermost one ends
//   h.member(const std::string& name)            a member name of an object, before its value
//   h.text(const std::string& key, std::string_view value, bool string)
//                                                a string (unescaped) or another scalar (as written)
// Each returns std::expected<void, std::string>; the first failure ends the walk and is answered.
template <class Handler>
std::expected<void, std::string> walk(std::string_view json, Handler& h);

// The JSON string starting at `at` (its opening quote), unescaped into `out`; answers the offset
// past its closing quote.
std::size_t unescaped_string(std::string_view json, std::size_t at, std::string& out);

template <class Handler>
std::expected<void, std::string> walk(std::string_view j, Handler& h) {
  std::string key;  // the member name the next value stands under
  for (std::size_t i = 0; i < j.size();) {
    const char c = j[i];
    if (c == '{' || c == '[') {
      std::string k;
      k.swap(key);
      if (auto o = h.open(c == '[', k); !o) return o;
      ++i;
    } else if (c == '}' || c == ']') {
      if (auto cl = h.close(); !cl) return cl;
      ++i;
    } else if (c == '"') {
      std::string s;
      i = unescaped_string(j, i, s);
      std::size_t next = i;
      while (next < j.size() && (j[next] == ' ' || j[next] == '\n' || j[next] == '\r' || j[next] == '\t')) ++next;
      if (next < j.size() && j[next] == ':') {
        i = next + 1;
        if (auto m = h.member(s); !m) return m;
        key = std::move(s);
      } else {
        if (auto v = h.text(key, s, true); !v) return v;
        key.clear();
      }
    } else if (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':') {
      if (c == ',') key.clear();
      ++i;
    } else {
      std::size_t end = i;
      while (end < j.size() && j[end] != ',' && j[end] != '}' && j[end] != ']' && j[end] != ' ' && j[end] != '\n')
        ++end;
      if (auto v = h.text(key, j.substr(i, end - i), false); !v) return v;
      key.clear();
      i = end;
    }
  }
  return {};
}

}  // namespace kv::database::pgjson
