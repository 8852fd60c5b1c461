// Table and column naming.
#include "import/import_naming.h"

#include <array>
#include <filesystem>

#include "core/text.h"
#include "core/utf8.h"

namespace kv::import {

namespace {

// Turns CSV file names and scanned column names into names for the import table. Both kinds go
// through one replacement of characters outside letters and digits, then get a default when empty
// and a prefix when they start with a digit. The reserved-word test comes last, on the finished
// name: for a table in the path function, for a column in the column function itself.
constexpr std::array<std::string_view, 70> kReserved = {
    "procedure", "order",    "user",   "table",   "index",    "key",    "primary", "foreign", "select",   "insert",
    "update",    "delete",   "create", "drop",    "alter",    "grant",  "revoke",  "commit",  "rollback", "transaction",
    "database",  "schema",   "view",   "trigger", "function", "cursor", "declare", "begin",   "end",      "if",
    "else",      "while",    "for",    "case",    "when",     "then",   "return",  "exec",    "execute",  "union",
    "join",      "inner",    "outer",  "left",    "right",    "full",   "cross",   "where",   "having",   "group",
    "by",        "distinct", "top",    "limit",   "offset",   "fetch",  "with",    "as",      "exists",   "in",
    "like",      "between",  "null",   "not",     "and",      "or",     "is",      "all",     "any",      "some"};

bool is_reserved(std::string_view name) {
  const std::string lower = text::to_lower(name);
  for (auto w : reserved_sql_words())
    if (w == lower) return true;
  return false;
}

// Every character that is neither a letter nor a digit becomes "_".
std::string underscore_others(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The loop has no step of its own: `utf8::next` moves `i` past one character. A letter of
  // several bytes is therefore copied whole, and another character of several bytes gives one "_".
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = utf8::next(s, i);
    if (text::is_alphanumeric(c))
      out.append(s.substr(start, i - start));
    else
      out.push_back('_');
  }
  return out;
}

bool starts_numeric(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  const char32_t c = utf8::next(s, i);
  return text::is_alphanumeric(c) && !text::is_alphabetic(c);
}

}  // namespace

std::span<const std::string_view> reserved_sql_words() { return kReserved; }

std::string sanitize_table_name_part(std::string_view s) {
  for (std::string_view suffix : {".csv", ".CSV"})
    while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  std::string out = underscore_others(s);
  if (out.empty()) return "imported_table";
  if (starts_numeric(out)) return "table_" + out;
  return out;
}

std::string table_name_for_csv_path(std::string_view path) {
  const std::string stem = utf8::lossy(std::filesystem::path(std::string(path)).stem().native());
  std::string name = sanitize_table_name_part(stem);
  // "order.csv" gives "tbl_order", while "2024 sales.csv" is already "table_2024_sales" and
  // matches no reserved word.
  return is_reserved(name) ? "tbl_" + name : name;
}

std::string sanitize_column_name(std::string_view s) {
  std::string out = underscore_others(s);
  if (out.empty()) out = "unnamed_column";
  if (starts_numeric(out)) out = "col_" + out;
  // No reserved word starts with "col_", so a name prefixed above is not prefixed again.
  if (is_reserved(out)) out = "col_" + out;
  return out;
}

std::vector<std::string> stored_names(std::span<const records::CsvColumn> columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(sanitize_column_name(c.name));
  return out;
}

const database::ImportOperations& import_statements() {
  return *database::engine_operations(database::Engine::SqlServer).imports;
}

}  // namespace kv::import
