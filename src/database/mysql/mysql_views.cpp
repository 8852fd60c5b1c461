#include "database/mysql/mysql_views.h"

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "database/catalogue.h"
#include "database/mysql/mysql_tables.h"
#include "database/query_lexer.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

// A name an object may be read by: its schema (none: the session's database) and its own name.
using ObjectName = std::pair<std::optional<std::string>, std::string>;
using Verdict = std::variant<std::string, QueryError>;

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

// Every name `text` may read an object by: each word and quoted name that no '.' joins to another
// (in `schema`; also one after a '.' that follows no name, MariaDB's name in the current
// database), and each two joined by '.' as a schema and a name. More than the text reads
// (columns, aliases, common table expressions), never less.
void names_in(std::string_view text, const std::optional<std::string>& schema, std::set<ObjectName>& out) {
  const LexedQuery lexed = lex_custom_query(text, kMySqlQueries);
  const auto& t = lexed.tokens;
  auto is_name = [&](std::size_t k) {
    return k < t.size() && (t[k].kind == QueryToken::Kind::Word || t[k].kind == QueryToken::Kind::Name);
  };
  auto is_dot = [&](std::size_t k) { return k < t.size() && t[k].kind == QueryToken::Kind::Sign && t[k].upper == "."; };
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!is_name(k)) continue;
    std::string name = name_of(text, t[k]);
    if (!storable(name)) continue;
    const bool qualified = k >= 2 && is_dot(k - 1) && is_name(k - 2);
    const bool qualifies = is_dot(k + 1) && is_name(k + 2);
    if (qualifies)
      if (std::string inner = name_of(text, t[k + 2]); storable(inner)) out.emplace(name, std::move(inner));
    if (!qualified && !qualifies) out.emplace(schema, std::move(name));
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

// The check's refusal of a view's definition, said of the view (`label`: its name, and the views
// the query reaches it through): the refusal's places name the definition's text, which the user
// did not write, so they are left out.
std::string view_refusal(const std::string& label, const std::string& refusal) {
  static const std::regex kPlace(R"( \(line \d+, column \d+\)| at line \d+, column \d+)");
  std::string why = std::regex_replace(refusal, kPlace, "");
  constexpr std::string_view kQuery = "Custom query ";
  why = why.starts_with(kQuery) ? "its definition " + why.substr(kQuery.size()) : "its definition is refused: " + why;
  return "Custom query reads the view " + label + ": " + why;
}

}  // namespace

std::expected<void, std::variant<std::string, QueryError>> judge_reached_views(Session& session,
                                                                               std::string_view query) {
  std::set<ObjectName> names;
  names_in(query, std::nullopt, names);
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
      if (v.definition.empty())
        return std::unexpected(Verdict(std::in_place_type<std::string>,
                                       "Custom query reads the view " + label +
                                           ", whose definition this user may not see (it takes the SHOW VIEW "
                                           "privilege), so what the view runs cannot be checked."));
      if (auto checked = validate_custom_query(v.definition, kMySqlOperations.db_type); !checked)
        return std::unexpected(Verdict(std::in_place_type<std::string>, view_refusal(label, checked.error())));
      std::set<ObjectName> inner;
      names_in(v.definition, v.schema, inner);
      for (const auto& n : inner) named_in.try_emplace(n, label);
      names.merge(inner);
    }
  }
  return {};
}

}  // namespace kv::database
