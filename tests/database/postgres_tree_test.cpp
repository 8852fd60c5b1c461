// The reader of PostgreSQL's stored trees on trees every supported version printed (13 to 18, a
// view's query; and a domain's check), kept under postgres_trees/: each is read to its end, every
// node kind and member in it is one the check has classified, a column alias that looks like a
// member is read as the value it is, and a text cut short or bent is refused as text the reader
// does not read, never read past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "database/postgres/postgres_analysed.h"
#include "database/postgres/postgres_node_text.h"
#include "database/postgres/postgres_quoted_texts.h"

using namespace kv::database;

namespace {

std::string tree_file(const std::string& name) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  const std::filesystem::path path =
      std::filesystem::path(src ? src : ".") / "tests" / "database" / "postgres_trees" / name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Every event of a reading, the members with the kind of the node they belong to, and the
// values each member was given.
struct Recorder {
  std::vector<std::string> kinds;                            // the open nodes' kinds ("" for a list)
  std::vector<std::pair<std::string, std::string>> members;  // (kind, member)
  std::vector<std::pair<std::string, std::string>> values;   // ("KIND:member", value)
  std::string current_member;
  int depth_nodes = 0;

  std::string kind() const {
    for (auto k = kinds.rbegin(); k != kinds.rend(); ++k)
      if (!k->empty()) return *k;
    return {};
  }
  std::expected<void, std::string> node(std::string_view kind) {
    kinds.emplace_back(kind);
    ++depth_nodes;
    return {};
  }
  std::expected<void, std::string> member(std::string_view name) {
    members.emplace_back(kinds.back(), std::string(name));
    current_member = name;
    return {};
  }
  std::expected<void, std::string> list() {
    kinds.emplace_back();
    return {};
  }
  std::expected<void, std::string> end_list() {
    kinds.pop_back();
    return {};
  }
  std::expected<void, std::string> token(std::string_view t) {
    if (!kinds.empty() && !kinds.back().empty()) values.emplace_back(kind() + ":" + current_member, std::string(t));
    return {};
  }
  std::expected<void, std::string> end_node() {
    kinds.pop_back();
    return {};
  }
  std::string malformed() const { return "malformed"; }

  bool has(const std::string& where, const std::string& value) const {
    for (const auto& [w, v] : values)
      if (w == where && v == value) return true;
    return false;
  }
};

}  // namespace

TEST(PostgresTreeReader, ReadsEveryVersionsTreeToItsEndWithEveryMemberClassified) {
  for (const std::string name :
       {"pg13.txt", "pg14.txt", "pg15.txt", "pg16.txt", "pg17.txt", "pg18.txt", "domain_check.txt"}) {
    SCOPED_TRACE(name);
    const std::string tree = tree_file(name);
    ASSERT_GT(tree.size(), 100u);
    Recorder r;
    auto read = read_node_text<Recorder, std::string>(tree, r);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(r.kinds.empty());
    for (const auto& [kind, member] : r.members)
      EXPECT_NE(postgres_tree_member_use(kind, member), PostgresMemberUse::Unknown) << kind << " :" << member;
    if (name == "domain_check.txt") {
      EXPECT_TRUE(r.has("FUNCEXPR:funcid", "1317"));  // length(text)
      EXPECT_TRUE(r.has("OPEXPR:opno", "641"));       // text ~ text
      continue;
    }
    // The alias ":constvalue" is the value of resname; the member after it is read as one.
    EXPECT_TRUE(r.has("TARGETENTRY:resname", ":constvalue"));
    EXPECT_TRUE(r.has("FUNCEXPR:funcid", "871"));  // upper(text)
    EXPECT_TRUE(r.has("TARGETENTRY:resno", "2"));
    // A constant's bytes are skipped, and the members after them read.
    EXPECT_TRUE(r.has("CONST:consttype", "1700"));
    EXPECT_TRUE(r.has("WINDOWFUNC:winfnoid", "2803"));  // count(*)
  }
  EXPECT_EQ(postgres_tree_member_use("FUNCEXPR", "funcid"), PostgresMemberUse::Read);
  // A type is made only where the server makes a value in it: a coercion, a column definition.
  for (const auto& [kind, member, use] : {std::tuple{"COERCETODOMAIN", "resulttype", PostgresMemberUse::MadeType},
                                          std::tuple{"COERCEVIAIO", "resulttype", PostgresMemberUse::MadeType},
                                          std::tuple{"RANGETBLFUNCTION", "funccoltypes", PostgresMemberUse::MadeType},
                                          std::tuple{"TABLEFUNC", "coltypes", PostgresMemberUse::MadeType},
                                          std::tuple{"RELABELTYPE", "resulttype", PostgresMemberUse::NamesNothing},
                                          std::tuple{"CONST", "consttype", PostgresMemberUse::NamesNothing},
                                          std::tuple{"COALESCEEXPR", "coalescetype", PostgresMemberUse::NamesNothing},
                                          std::tuple{"RTE", "coltypes", PostgresMemberUse::NamesNothing},
                                          std::tuple{"SETOPERATIONSTMT", "colTypes", PostgresMemberUse::NamesNothing}})
    EXPECT_EQ(postgres_tree_member_use(kind, member), use) << kind << " :" << member;
  EXPECT_EQ(postgres_tree_member_use("FUNCEXPR", "funcresulttype"), PostgresMemberUse::NamesNothing);
  EXPECT_EQ(postgres_tree_member_use("FUNCEXPR", "a_member_no_version_prints"), PostgresMemberUse::Unknown);
  EXPECT_EQ(postgres_tree_member_use("NOSUCHKIND", "location"), PostgresMemberUse::Unknown);
}

// A tree cut anywhere, or with a constant's bytes bent, is refused as malformed; nothing is read
// past its end.
TEST(PostgresTreeReader, RefusesTextCutShortOrBent) {
  const std::string tree = tree_file("pg15.txt");
  ASSERT_GT(tree.size(), 100u);
  for (std::size_t cut = 1; cut < tree.size(); cut += 37) {
    Recorder r;
    const auto read = read_node_text<Recorder, std::string>(std::string_view(tree).substr(0, cut), r);
    ASSERT_FALSE(read) << "cut at " << cut;
    EXPECT_EQ(read.error(), "malformed");
  }
  const std::string cases[] = {
      "{CONST :constbyval true :constvalue 9 [ 1 2 3 4 5 6 7 8 9 ]}",  // a Datum by value has 8 bytes
      "{CONST :constbyval false :constvalue 4 [ 1 2 3 ]}",             // fewer bytes than its length
      "{CONST :constvalue 2 [ 1 2 3 ]}",                               // more
      "{CONST :constvalue x [ ]}",
      "{CONST :constvalue 1 [ 1a ]}",
      "{QUERY :a ) }",
      "} {QUERY}",
      "{ :member 1}",
      "1",
  };
  for (const auto& text : cases) {
    Recorder r;
    const auto read = read_node_text<Recorder, std::string>(text, r);
    EXPECT_FALSE(read) << text;
  }
  Recorder ok;
  EXPECT_TRUE(
      (read_node_text<Recorder, std::string>("{CONST :constbyval true :constvalue 4 [ 1 0 0 0 0 0 0 0 ] "
                                             ":location 3}",
                                             ok)));
  EXPECT_TRUE(ok.has("CONST:location", "3"));
}

// What the server parses of a statement's quoted texts: with parameters in their place (a typed
// literal's type kept around its parameter), and, for the view, each one a constant cast to the
// type its parameter was given, as a text constant first where the type is not the server's own;
// keyword types' literals and bit strings as written; forms not rewritten refused in words.
TEST(PostgresQuotedTexts, StandAsParametersThenAsTextConstantsOfTheirTypes) {
  struct Case {
    std::string statement, parameters, constants;
  };
  const Case cases[] = {
      {"SELECT 'x'", "SELECT  $1", "SELECT  CAST('x'::pg_catalog.text AS public.t)"},
      {"SELECT a FROM t WHERE b = E'a\\'b' AND c = $q$it's$q$", "SELECT a FROM t WHERE b =  $1 AND c =  $2",
       "SELECT a FROM t WHERE b =  CAST(E'a\\'b'::pg_catalog.text AS public.t) AND c =  "
       "CAST($q$it's$q$::pg_catalog.text AS public.t)"},
      {"SELECT DATE '2024-01-01', public.d '{x}'", "SELECT  CAST($1 AS DATE ),  CAST($2 AS public.d )",
       "SELECT  CAST('2024-01-01'::pg_catalog.text AS public.t),  CAST('{x}'::pg_catalog.text AS public.t)"},
      {"SELECT U&'\\0041' UESCAPE '!' || 'a'\n'b'", "SELECT  $1 ||  $2",
       "SELECT  CAST(U&'\\0041' UESCAPE '!'::pg_catalog.text AS public.t) ||  CAST('a'\n'b'::pg_catalog.text AS "
       "public.t)"},
      {"SELECT INTERVAL '1' DAY, B'101', X'1F', N'x', TIMESTAMP WITH TIME ZONE '2024-01-01', VARCHAR(3) 'abc'",
       "SELECT INTERVAL '1' DAY, B'101', X'1F', N'x', TIMESTAMP WITH TIME ZONE '2024-01-01', VARCHAR(3) 'abc'",
       "SELECT INTERVAL '1' DAY, B'101', X'1F', N'x', TIMESTAMP WITH TIME ZONE '2024-01-01', VARCHAR(3) 'abc'"},
      {"SELECT x AT TIME ZONE 'UTC' FROM t ORDER BY 'a'", "SELECT x AT TIME ZONE  $1 FROM t ORDER BY  $2",
       "SELECT x AT TIME ZONE  CAST('UTC'::pg_catalog.text AS public.t) FROM t ORDER BY  CAST('a'::pg_catalog.text AS "
       "public.t)"},
  };
  for (const auto& c : cases) {
    auto texts = PostgresQuotedTexts::read(c.statement);
    ASSERT_TRUE(texts) << c.statement << "\n" << texts.error();
    EXPECT_EQ(texts->with_parameters({}, {}).text, c.parameters) << c.statement;
    const std::vector<std::string> types(texts->size(), "public.t");
    const std::vector<bool> own(texts->size(), false);
    EXPECT_EQ(texts->with_constants({}, types, own).text, c.constants) << c.statement;
  }
  // A place in what was sent maps back to the statement.
  auto texts = PostgresQuotedTexts::read("SELECT 'abc' + x FROM t");
  ASSERT_TRUE(texts);
  const auto sent = texts->with_parameters({}, {});
  EXPECT_EQ(sent.statement_offset(sent.text.find('+')), std::string("SELECT 'abc' + x FROM t").find('+'));
  EXPECT_EQ(sent.quoted_at(sent.text.find('$')), std::optional<std::size_t>(0));
  for (const std::string refused : {"SELECT x FROM t WHERE y = $1", "SELECT public.t(3) 'x'"})
    EXPECT_FALSE(PostgresQuotedTexts::read(refused)) << refused;
}
