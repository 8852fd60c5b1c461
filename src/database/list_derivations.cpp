/*
 * Each function walks its input once and builds a new list. Empty input gives an empty list,
 * except for the name quoter, which emits a part before testing for the end and so returns one
 * quoted empty part.
 */
#include "database/list_derivations.h"

#include "core/text.h"

namespace kv::database {

std::vector<sources::RowMap> json_objects_to_row_maps(std::span<const json::Value> rows) {
  std::vector<sources::RowMap> out;
  for (const auto& r : rows) {
    if (!r.is_object()) continue;
    sources::RowMap m;
    // A key met twice keeps its last value.
    for (const auto& member : r.as_object()) m.insert_or_assign(member.key, member.value);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> column_info_names(std::span<const records::ColumnInfo> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

std::vector<records::ColumnInfo> analysed_columns_to_infos(std::span<const records::CsvColumn> columns) {
  std::vector<records::ColumnInfo> out;
  for (const auto& c : columns) out.push_back({c.name, c.type, c.nullable});
  return out;
}

std::vector<std::string> string_typed_columns(std::span<const records::ColumnInfo> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns)
    if (c.type == "string") out.push_back(c.name);
  return out;
}

std::vector<std::string> quoted_identifier_parts(std::string_view name, std::string_view db_type) {
  std::string open = "\"", close = "\"";
  if (db_type == "mysql") open = close = "`";
  else if (db_type == "sqlserver") open = "[", close = "]";
  std::vector<std::string> out;
  // For "sqlserver", dbo.users gives [dbo] and [users]. After a trailing dot, start equals the
  // length, which substr accepts, so "a." gives [a] and [].
  for (std::size_t start = 0;;) {
    std::size_t dot = name.find('.', start);
    std::string_view part = text::trim(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    std::string q = open;
    for (char c : part) {
      q.push_back(c);
      // Doubling the closing quote keeps it from ending the name early: a]b becomes [a]]b]. An
      // opening [ stays single.
      if (std::string_view(&c, 1) == close) q.push_back(c);
    }
    q += close;
    out.push_back(std::move(q));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace kv::database
