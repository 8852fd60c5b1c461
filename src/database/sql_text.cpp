#include "database/sql_text.h"

#include <array>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace kv::database {

namespace {

// `q` without the White_Space at its end.
std::string_view trim_end(std::string_view q) {
  std::size_t end = q.size();
  while (end > 0) {
    const std::size_t start = utf8::previous_start(q, end);
    std::size_t i = start;
    if (!text::is_white_space(utf8::next(q, i)) || i != end) break;
    end = start;
  }
  return q.substr(0, end);
}

}  // namespace

std::string_view without_terminators(std::string_view q) {
  q = trim_end(q);
  while (!q.empty() && q.back() == ';') q.remove_suffix(1);
  return trim_end(q);
}

namespace {

// The name cut at ".", each part trimmed and quoted for the dialect ("mysql" `x`, "sqlserver" [x],
// else "x"), the closing quote doubled inside.
std::vector<std::string> quoted_identifier_parts(std::string_view name, std::string_view db_type) {
  std::string open = "\"", close = "\"";
  if (db_type == "mysql")
    open = close = "`";
  else if (db_type == "sqlserver")
    open = "[", close = "]";
  std::vector<std::string> out;
  for (std::string_view part : text::split(name, '.')) {
    std::string q = open;
    for (char c : text::trim(part)) {
      q.push_back(c);
      if (std::string_view(&c, 1) == close) q.push_back(c);
    }
    q += close;
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

std::string double_quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

SqlDialect default_dialect(std::string_view db_type) { return SqlDialect{std::string(db_type), db_type == "mysql"}; }

std::expected<std::string, std::string> quote_sql_identifier(std::string_view name, std::string_view db_type) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("Empty SQL identifier"));
  if (trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("SQL identifier contains a NUL byte"));
  return text::join(quoted_identifier_parts(trimmed, db_type), ".");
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
  if (contains_any(t, {"timestamp", "datetime"})) return "datetime";
  if (contains_any(t, {"date"})) return "date";
  if (contains_any(t, {"time"})) return "time";
  if (contains_any(t, {"int", "serial", "bigserial"})) return "integer";
  if (contains_any(t, {"decimal", "numeric", "float", "double", "real"})) return "decimal";
  if (contains_any(t, {"bool", "bit"})) return "boolean";
  if (contains_any(t, {"char", "text", "varchar", "string", "clob"})) return "string";
  if (contains_any(t, {"blob", "binary", "bytea"})) return "binary";
  if (contains_any(t, {"uuid", "uniqueidentifier"})) return "uuid";
  if (contains_any(t, {"json"})) return "json";
  return "string";
}

std::string sql_string_literal(std::string_view value, const SqlDialect& dialect) {
  const bool sqlserver = dialect.db_type == "sqlserver";
  bool wide = false;
  if (sqlserver)
    for (unsigned char c : value) wide |= c >= 0x80;
  const std::string_view open = wide ? "N'" : "'";
  std::string out(open);
  out.reserve(value.size() + 4);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      out += "''";
    } else if (c == '\\' && dialect.backslash_escapes) {
      out += "\\\\";
    } else if (c == '\\' && sqlserver && i + 1 < value.size() && (value[i + 1] == '\n' || value[i + 1] == '\r')) {
      // T-SQL drops a backslash followed by a line break inside a literal (line continuation):
      // end the literal after the backslash and continue in a second one.
      out += "\\' + ";
      out += open;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string like_pattern_sql(std::string_view value, const SqlDialect& dialect) {
  std::string pattern = "%";
  for (char c : value) {
    if (c == '\\' || c == '%' || c == '_' || (c == '[' && dialect.db_type == "sqlserver")) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return sql_string_literal(pattern, dialect) + " ESCAPE " + sql_string_literal("\\", dialect);
}

}  // namespace kv::database
