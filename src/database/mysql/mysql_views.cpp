#include "database/mysql/mysql_views.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "core/text.h"
#include "database/catalogue.h"
#include "database/mysql/mysql_tables.h"
#include "database/query_lexer.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

// A name an object may be read by: its schema (none: the session's database) and its own name.
using ObjectName = std::pair<std::optional<std::string>, std::string>;
using Verdict = std::variant<std::string, QueryError>;

// Why a read by name is judged for this user.
constexpr std::string_view kByNameWhy =
    " (this user's grants reach outside the database, so a view read by name is checked as a custom query's "
    "views are).";

// Pairs asked for in one statement.
constexpr std::size_t kNamesPerStatement = 200;

// The text a word or quoted name stands for.
std::string name_of(std::string_view text, const QueryToken& t) {
  const std::string_view written = text.substr(t.begin, t.end - t.begin);
  if (t.kind == QueryToken::Kind::Word || written.size() < 2) return std::string(written);
  const char quote = written.front();
  std::string name;
  for (std::size_t i = 1; i + 1 < written.size(); ++i) {
    name += written[i];
    if (written[i] == quote) ++i;  // doubled inside
  }
  return name;
}

// The server keeps names in three-byte UTF-8: a name with a longer character names nothing.
bool storable(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0xF0) return false;
  return !name.empty();
}

// The common table expressions of a lexed query: each name, and the tokens (from, to) where a
// table reference of that name reads it and not a table: after its body to the end of the
// parentheses its WITH stands in, or from its WITH on where the WITH is RECURSIVE. A WITH read
// only in part gives what was read: a name it misses is looked up as an object's.
struct Cte {
  std::string name;
  std::size_t from = 0, to = 0;
};

std::vector<Cte> ctes_in(std::string_view text, const std::vector<QueryToken>& t) {
  auto sign = [&](std::size_t j, std::string_view s) {
    return j < t.size() && t[j].kind == QueryToken::Kind::Sign && t[j].upper == s;
  };
  auto word = [&](std::size_t j, std::string_view w) {
    return j < t.size() && t[j].kind == QueryToken::Kind::Word && t[j].upper == w;
  };
  // The ')' that closes the '(' at `open`, or the end.
  auto closing = [&](std::size_t open) {
    std::size_t depth = 0;
    for (std::size_t j = open; j < t.size(); ++j) {
      if (sign(j, "(")) ++depth;
      if (sign(j, ")") && --depth == 0) return j;
    }
    return t.size();
  };
  std::vector<Cte> ctes;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!word(k, "WITH") || (k > 0 && !sign(k - 1, "("))) continue;
    // The end of the parentheses the WITH stands in.
    std::size_t end = t.size();
    if (k > 0) end = closing(k - 1);
    const bool recursive = word(k + 1, "RECURSIVE");
    std::size_t j = k + (recursive ? 2 : 1);
    while (j < t.size() && (t[j].kind == QueryToken::Kind::Word || t[j].kind == QueryToken::Kind::Name)) {
      std::string name = name_of(text, t[j]);
      ++j;
      if (sign(j, "(")) j = closing(j) + 1;  // its columns' names
      if (!word(j, "AS") || !sign(j + 1, "(")) break;
      const std::size_t body_end = closing(j + 1);
      ctes.push_back(Cte{std::move(name), recursive ? k : body_end, end});
      j = body_end + 1;
      if (!sign(j, ",")) break;
      ++j;
    }
  }
  return ctes;
}

// Every name `text` reads an object by, as the server resolves it: each table reference of a FROM
// (query_lexer.h: `table_places`), alone in `schema` (none: the session's database) unless a common
// table expression of that name is in scope there, or after a schema's name and '.' (also after a
// '.' alone, MariaDB's name in the current database). A column, an alias or a common table
// expression named like a view reads no view.
void names_in(std::string_view text, const std::optional<std::string>& schema, std::set<ObjectName>& out) {
  const LexedQuery lexed = lex_custom_query(text, kMySqlQueries);
  const auto& t = lexed.tokens;
  const std::vector<bool> places = table_places(t, kMySqlQueries.table_words);
  const std::vector<Cte> ctes = ctes_in(text, t);
  auto is_name = [&](std::size_t k) {
    return k < t.size() && (t[k].kind == QueryToken::Kind::Word || t[k].kind == QueryToken::Kind::Name);
  };
  auto is_sign = [&](std::size_t k, std::string_view s) {
    return k < t.size() && t[k].kind == QueryToken::Kind::Sign && t[k].upper == s;
  };
  // Words that start a derived table's query, not a name.
  static constexpr std::string_view kQueryWords[] = {"SELECT", "WITH", "VALUES"};
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!places[k]) continue;
    if (is_sign(k, ".") && is_name(k + 1)) {
      if (std::string name = name_of(text, t[k + 1]); storable(name)) out.emplace(schema, std::move(name));
      continue;
    }
    if (!is_name(k) || is_sign(k + 1, "(")) continue;  // a derived table, a list of tables, JSON_TABLE (…)
    if (t[k].kind == QueryToken::Kind::Word && listed(kQueryWords, t[k].upper)) continue;
    std::string name = name_of(text, t[k]);
    if (is_sign(k + 1, ".") && is_name(k + 2)) {
      if (std::string inner = name_of(text, t[k + 2]); storable(name) && storable(inner))
        out.emplace(std::move(name), std::move(inner));
      continue;
    }
    if (!storable(name)) continue;
    const bool cte =
        std::any_of(ctes.begin(), ctes.end(), [&](const Cte& c) { return c.name == name && c.from < k && k < c.to; });
    if (!cte) out.emplace(schema, std::move(name));
  }
}

struct View {
  std::string schema, name, definition;
};

// The views among `names`, with their definitions as the server keeps them (empty where this user
// may not see one).
std::expected<std::vector<View>, QueryError> views_named(Session& session, const std::set<ObjectName>& names) {
  std::vector<View> views;
  std::vector<ObjectName> all(names.begin(), names.end());
  for (std::size_t from = 0; from < all.size(); from += kNamesPerStatement) {
    const std::size_t to = std::min(all.size(), from + kNamesPerStatement);
    std::string sql =
        "SELECT TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS WHERE (TABLE_SCHEMA, "
        "TABLE_NAME) IN (";
    std::vector<Param> params;
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "(COALESCE(?, DATABASE()), ?)" : ", (COALESCE(?, DATABASE()), ?)";
      params.push_back(all[i].first);
      params.push_back(all[i].second);
    }
    sql += ") ORDER BY TABLE_SCHEMA, TABLE_NAME";
    auto found = run_all(session, sql, params);
    if (!found) return std::unexpected(std::move(found.error()));
    const RowBlock& rows = found->second;
    if (found->first.size() < 3) continue;
    for (std::size_t r = 0; r < rows.rows(); ++r)
      views.push_back(View{std::string(rows.cell(r, 0).bytes), std::string(rows.cell(r, 1).bytes),
                           std::string(rows.cell(r, 2).bytes)});
  }
  return views;
}

std::string quoted_view(const View& v) {
  auto quoted = [](std::string_view part) {
    std::string out = "`";
    for (char c : part) out += c == '`' ? std::string("``") : std::string(1, c);
    return out + "`";
  };
  return quoted(v.schema) + "." + quoted(v.name);
}

// The refusal of a view's definition, said of the view (`label`: its name, and the views the
// statement reaches it through) for `reader`: the refusal's places name the definition's text,
// which the user did not write, so they are left out.
std::string view_refusal(const std::string& label, const std::string& refusal, ViewReader reader) {
  static const std::regex kPlace(R"( \(line \d+, column \d+\)| at line \d+, column \d+)");
  std::string why = std::regex_replace(refusal, kPlace, "");
  constexpr std::string_view kQuery = "Custom query ";
  why = why.starts_with(kQuery) ? "its definition " + why.substr(kQuery.size()) : "its definition is refused: " + why;
  if (reader == ViewReader::CustomQuery) return "Custom query reads the view " + label + ": " + why;
  if (why.ends_with('.')) why.pop_back();
  return "The view " + label + " cannot be read by name by this user: " + why + std::string(kByNameWhy);
}

// The refusal of a view whose definition this user may not see; `by_name_reads` (a custom query's):
// whether choosing the view by name reads it.
std::string hidden_view(const std::string& label, ViewReader reader, bool by_name_reads) {
  if (reader == ViewReader::CustomQuery)
    return "Custom query reads the view " + label +
           ", whose definition this user may not see (it takes the SHOW VIEW privilege), so what the view runs "
           "cannot be checked. Ask the database's administrator for the SHOW VIEW privilege on the view" +
           (by_name_reads ? ", or choose the view by name as the source instead of a custom query." : ".");
  return "The view " + label +
         " cannot be read by name by this user: its definition, which this user may not see (it takes the SHOW VIEW "
         "privilege), cannot be checked" +
         std::string(kByNameWhy) + " Ask the database's administrator for the SHOW VIEW privilege on the view.";
}

// Global privileges whose reach a read-only transaction holds: those of tables, views, routines
// and triggers, and reads of the server's lists. Any other (FILE, SUPER and the privileges split
// from it, SHUTDOWN, RELOAD, PROCESS, CREATE USER, GRANT OPTION, EVENT, …) reaches outside the
// database: a routine or view that runs with the reader's rights (SQL SECURITY INVOKER) can use it.
constexpr std::string_view kInsidePrivileges[] = {"USAGE",
                                                  "SELECT",
                                                  "INSERT",
                                                  "UPDATE",
                                                  "DELETE",
                                                  "CREATE",
                                                  "DROP",
                                                  "REFERENCES",
                                                  "INDEX",
                                                  "ALTER",
                                                  "CREATE TEMPORARY TABLES",
                                                  "LOCK TABLES",
                                                  "EXECUTE",
                                                  "CREATE VIEW",
                                                  "SHOW VIEW",
                                                  "CREATE ROUTINE",
                                                  "ALTER ROUTINE",
                                                  "TRIGGER",
                                                  "DELETE HISTORY",
                                                  "SHOW DATABASES"};

}  // namespace

std::expected<bool, QueryError> grants_reach_outside(Session& session) {
  // A role granted to the user but not enabled in this session: its grants are not shown, and a
  // routine can enable it (SET ROLE).
  auto roles = run_all(session,
                       "SELECT ROLE_NAME FROM information_schema.APPLICABLE_ROLES WHERE ROLE_NAME NOT IN (SELECT "
                       "ROLE_NAME FROM information_schema.ENABLED_ROLES WHERE ROLE_NAME IS NOT NULL)",
                       {});
  if (!roles) return std::unexpected(std::move(roles.error()));
  if (roles->second.rows() > 0) return true;
  // The user's grants and those of the roles enabled now: "GRANT <privileges> ON *.* TO …" are
  // its global ones.
  auto grants = run_all(session, "SHOW GRANTS", {});
  if (!grants) return std::unexpected(std::move(grants.error()));
  const RowBlock& rows = grants->second;
  constexpr std::string_view kGrant = "GRANT ", kGlobal = " ON *.* TO ";
  for (std::size_t r = 0; r < rows.rows(); ++r) {
    const std::string_view line = rows.cell(r, 0).bytes;
    const std::size_t on = line.find(kGlobal);
    if (!line.starts_with(kGrant) || on == std::string_view::npos) continue;
    for (std::string_view privilege : text::split(line.substr(kGrant.size(), on - kGrant.size()), ','))
      if (!listed(kInsidePrivileges, text::trim(privilege))) return true;
  }
  return false;
}

std::expected<void, std::variant<std::string, QueryError>> judge_reached_views(Session& session,
                                                                               std::string_view statement,
                                                                               ViewReader reader) {
  std::set<ObjectName> names;
  names_in(statement, std::nullopt, names);
  // Each name a view's definition gave first, with that view's label.
  std::map<ObjectName, std::string> named_in;
  std::set<std::pair<std::string, std::string>> judged;
  while (!names.empty()) {
    auto views = views_named(session, names);
    if (!views) return std::unexpected(Verdict(std::in_place_type<QueryError>, std::move(views.error())));
    names.clear();
    for (const View& v : *views) {
      if (!judged.emplace(v.schema, v.name).second) continue;
      std::string label = quoted_view(v);
      if (auto in = named_in.find(ObjectName(v.schema, v.name)); in != named_in.end())
        label += " through " + in->second;
      if (v.definition.empty()) {
        bool by_name_reads = false;
        if (reader == ViewReader::CustomQuery) {
          auto outside = grants_reach_outside(session);
          if (!outside) return std::unexpected(Verdict(std::in_place_type<QueryError>, std::move(outside.error())));
          by_name_reads = !*outside;
        }
        return std::unexpected(Verdict(std::in_place_type<std::string>, hidden_view(label, reader, by_name_reads)));
      }
      if (auto checked = validate_custom_query(v.definition, kMySqlOperations.db_type); !checked)
        return std::unexpected(Verdict(std::in_place_type<std::string>, view_refusal(label, checked.error(), reader)));
      std::set<ObjectName> inner;
      names_in(v.definition, v.schema, inner);
      for (const auto& n : inner) named_in.try_emplace(n, label);
      names.merge(inner);
    }
  }
  return {};
}

}  // namespace kv::database
