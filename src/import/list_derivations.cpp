/*
 * Turns a file's column list into plain or bracketed names, and splits a path into its components
 * by Windows rules.
 */
#include "import/list_derivations.h"

namespace kv::import {

std::vector<std::string> csv_column_names(std::span<const records::CsvColumn> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

std::vector<std::string> bracketed_column_names(std::span<const records::CsvColumn> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back("[" + c.name + "]");
  return out;
}

// The drive or network prefix, the root and each name become separate entries: "C:\a/.\b" gives
// "C:", "\", "a" and "b".
std::vector<std::string> path_components(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  std::vector<std::string> out;
  std::size_t i = 0;
  bool prefix = false;
  // Setting bit 0x20 folds an ASCII capital to its small letter, so one range check covers both
  // cases.
  if (p.size() >= 2 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
    out.emplace_back(p.substr(0, 2));
    i = 2;
    prefix = true;
  } else if (p.size() > 2 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
    // A network prefix: \\server\share
    std::size_t server_end = 2;
    while (server_end < p.size() && !sep(p[server_end])) ++server_end;
    std::size_t share_end = server_end;
    if (share_end < p.size()) {
      ++share_end;
      while (share_end < p.size() && !sep(p[share_end])) ++share_end;
    }
    out.emplace_back(p.substr(0, share_end));
    i = share_end;
    prefix = true;
  }
  if (i < p.size() && sep(p[i])) {
    // A run of separators counts as one root, always written as a backslash.
    out.emplace_back("\\");
    while (i < p.size() && sep(p[i])) ++i;
  }
  const bool at_start = out.empty();
  bool first = true;
  while (i < p.size()) {
    std::size_t end = i;
    while (end < p.size() && !sep(p[end])) ++end;
    std::string_view comp = p.substr(i, end - i);
    // A "." is kept only at the very start of a path with no prefix or root: ".\a" gives "." and
    // "a", while "a\.\b" gives "a" and "b". A ".." is kept like any name.
    if (comp == ".") {
      if (first && at_start && !prefix) out.emplace_back(".");
    } else if (!comp.empty()) {
      out.emplace_back(comp);
    }
    first = false;
    i = end;
    while (i < p.size() && sep(p[i])) ++i;
  }
  return out;
}

}  // namespace kv::import
