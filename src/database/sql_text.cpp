/*
 * Builds SQL text from names and values by doubling the characters that would end them early, and
 * sorts database error and type texts into fixed words by substring search. The functions that
 * take a dialect hand the work to its function pointers, and give an empty string when it has no
 * writing. The literal and "contains" builders take the connection's backslash rule as an
 * argument, so one builder serves servers of either setting.
 */
#include "database/sql_text.h"

#include <array>
#include <vector>

#include "core/text.h"

namespace kv::database {

std::string quoted_name(std::string_view name, char open, char close) {
  std::string out(1, open);
  for (char c : name) {
    // Only the closing character needs doubling, as only it can end the name: with '[' and ']',
    // a]b becomes [a]]b], while a '[' inside stays single.
    if (c == close) out += c;
    out += c;
  }
  return out + close;
}

std::string double_quoted_name(std::string_view name) { return quoted_name(name, '"', '"'); }

std::expected<std::string, std::string> quote_sql_identifier(std::string_view name, const SqlDialect& dialect) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("Empty SQL identifier"));
  // Tested before the missing writing below, so a faulty name is reported even where nothing can
  // be written.
  if (trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("SQL identifier contains a NUL byte"));
  if (!dialect.writing) return std::string();
  // Splits at each '.', even one meant as part of a name; such a name has to go to the dialect's
  // `name` directly. Blanks around a dot are dropped, so "a . b" gives the same as "a.b".
  return text::join(text::split(trimmed, '.'), ".",
                    [&](std::string_view part) { return dialect.writing->name(text::trim(part)); });
}

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> pieces) {
  for (auto p : pieces)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view classify_db_error(std::string_view error) {
  const std::string t = text::to_lower(error);
  // The first match wins, so the order decides for texts that fit several groups: "host x:
  // connection refused" is "refused", since the broad "host" is tried later.
  if (contains_any(t, {"login failed", "password", "authentication", "access denied"})) return "auth";
  if (contains_any(t, {"timed out", "timeout"})) return "timeout";
  if (contains_any(t, {"refused"})) return "refused";
  if (contains_any(t, {"no such host", "lookup", "getaddrinfo", "dns", "host"})) return "host";
  if (contains_any(t, {"tls", "ssl", "certificate"})) return "tls";
  if (contains_any(t, {"does not exist", "cannot open database", "unknown database"})) return "database";
  if (contains_any(t, {"unsupported"})) return "unsupported";
  return "other";
}

std::string classify_db_column_type(std::string_view type_name) {
  const std::string t = text::to_lower(type_name);
  // Tested first because "datetime" also contains "date" and "time", and "timestamp" contains
  // "time".
  if (contains_any(t, {"timestamp", "datetime"})) return "datetime";
  if (contains_any(t, {"date"})) return "date";
  if (contains_any(t, {"time"})) return "time";
  if (contains_any(t, {"int", "serial", "bigserial"})) return "integer";
  // Money is read as the decimal it is (PostgreSQL's as numeric, SQL Server's exact), whatever its
  // values look like as texts.
  if (contains_any(t, {"decimal", "numeric", "float", "double", "real", "money"})) return "decimal";
  if (contains_any(t, {"bool", "bit"})) return "boolean";
  if (contains_any(t, {"char", "text", "varchar", "string", "clob"})) return "string";
  if (contains_any(t, {"blob", "binary", "bytea"})) return "binary";
  if (contains_any(t, {"uuid", "uniqueidentifier"})) return "uuid";
  if (contains_any(t, {"json"})) return "json";
  return "string";
}

std::string sql_string_literal(std::string_view value, const SqlDialect& dialect) {
  return dialect.writing ? dialect.writing->literal(value, dialect.backslash_escapes) : std::string();
}

std::string standard_literal(std::string_view value, bool backslash_escapes) {
  std::string out = "'";
  out.reserve(value.size() + 2);
  for (char c : value) {
    // With value a\'b this gives 'a\''b' when backslashes are plain characters and 'a\\''b' when
    // they escape.
    if (c == '\'' || (c == '\\' && backslash_escapes)) out += c;
    out += c;
  }
  return out + '\'';
}

std::string contains_test(std::string_view op, std::string_view value, std::string_view wildcards,
                          bool backslash_escapes, std::string (*literal)(std::string_view, bool)) {
  std::string pattern = "%";
  for (char c : value) {
    // The backslash is escaped too, or one in the value would act as the pattern's own escape
    // character.
    if (c == '\\' || c == '%' || c == '_' || wildcards.find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  // Two layers of escaping: the pattern's was added above, the literal's is added here to both
  // texts alike. For 50% the pattern is %50\%%, written '%50\%%' ESCAPE '\' by standard_literal,
  // or '%50\\%%' ESCAPE '\\' where backslashes escape.
  return std::string(op) + " " + literal(pattern, backslash_escapes) + " ESCAPE " + literal("\\", backslash_escapes);
}

}  // namespace kv::database
