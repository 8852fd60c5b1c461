// Every column type of each engine, read on every path (the preview, the count, the CSV and
// NDJSON exports; from a table and from a custom query), gives each value as the server itself
// writes it, or in the program's form of its kind; binary values as \x hex. The tables are made
// from the servers' own catalogues: PostgreSQL's every type (base, range, multirange, enum,
// composite, domain, and the array of each), MariaDB's every column type, SQLite's every storage
// class under every declared affinity; a row of characteristic values and a row of NULLs. A value
// that cannot be written exactly is refused on every path.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/json.h"
#include "core/number.h"
#include "core/record.h"
#include "database/source_commands.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "sources/csv/csv_reader.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using test::DatabaseServers;

namespace {

DatabaseServers& servers() { return DatabaseServers::get(); }

// One expected cell: the export's text (none for NULL), the preview's JSON, and the NDJSON
// member's JSON where the column is exported under a type other than string (else the text, or
// no member for NULL).
struct Expected {
  std::optional<std::string> text;
  std::string preview;
  std::optional<std::string> ndjson = std::nullopt;
};
Expected null_cell() { return {std::nullopt, "null"}; }
Expected text_cell(std::string text) {
  const std::string preview = json::to_string(json::Value(text));
  return {std::move(text), preview};
}

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<Expected>> rows;                  // rows × columns
  std::set<std::string> string_typed;                       // columns the preview must type "string"
  std::map<std::string, std::string> typed;                 // columns the preview must give this type
  std::map<std::string, records::ColumnType> export_types;  // the exports' column types (else string)
};

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}
// The shortest text without exponent that reads back as the same number (the program's number form).
template <class F>
std::string plain(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return number::plain_number_text(v);
}
std::string number_json(double d) {
  return std::isfinite(d) ? json::to_string(json::Value(d)) : json::to_string(json::Value(plain(d)));
}

records::DatabaseStreamingExportConfig export_request(const records::DatabaseConfig& db,
                                                      const std::optional<std::string>& table,
                                                      const std::optional<std::string>& query,
                                                      const std::vector<std::string>& columns,
                                                      const std::filesystem::path& out, std::string format,
                                                      const std::map<std::string, records::ColumnType>& types = {}) {
  records::DatabaseStreamingExportConfig c;
  c.database_config = db;
  c.table_name = table;
  c.query = query;
  c.output_file_path = out.string();
  c.delimiter = ",";
  for (const auto& name : columns)
    c.columns.push_back(
        exporter::fakes::col(name, types.contains(name) ? types.at(name) : records::ColumnType::String));
  c.include_headers = true;
  c.export_format = std::move(format);
  return c;
}

// Every cell of every path that differs from `want`, one line each; empty when all agree.
std::string walk(const records::DatabaseConfig& db, const std::optional<std::string>& table,
                 const std::optional<std::string>& query, const Table& want, const std::filesystem::path& dir) {
  const auto connector = test::server_connector();
  std::string diff;
  auto differs = [&](const std::string& path, std::size_t row, std::size_t col, const std::string& got,
                     const std::string& expected) {
    if (got != expected)
      diff +=
          path + " row " + std::to_string(row) + " " + want.columns[col] + ": " + got + " (want " + expected + ")\n";
  };
  // The preview: each row's members, and the column types.
  auto preview =
      database::preview_database_data(preview_registry, {db, table, query, std::nullopt, std::nullopt}, connector);
  if (!preview.success) return "preview failed: " + preview.error_details.value_or("");
  if (preview.data->rows.size() != want.rows.size())
    diff += "preview rows: " + std::to_string(preview.data->rows.size()) + "\n";
  for (std::size_t r = 0; r < std::min(preview.data->rows.size(), want.rows.size()); ++r)
    for (std::size_t c = 0; c < want.columns.size(); ++c) {
      const json::Value* v = preview.data->rows[r].find(want.columns[c]);
      differs("preview", r, c, v ? json::to_string(*v) : "(absent)", want.rows[r][c].preview);
    }
  for (const auto& info : preview.data->columns) {
    if (want.string_typed.contains(info.name) && info.type != "string")
      diff += "preview type of " + info.name + ": " + info.type + "\n";
    if (want.typed.contains(info.name) && info.type != want.typed.at(info.name))
      diff += "preview type of " + info.name + ": " + info.type + " (want " + want.typed.at(info.name) + ")\n";
  }
  // The count.
  auto count =
      database::count_database_rows(count_registry, {"values-test", db, table, query, std::nullopt}, connector);
  if (!count || count->count != want.rows.size())
    diff += "count: " + (count ? rec::to_json(*count) : count.error()) + "\n";
  // The CSV export, read back by the program's own CSV reader.
  auto csv = export_database(export_request(db, table, query, want.columns, dir / "values.csv", "csv"),
                             exporter::fakes::fixed_keys(), {}, test::TestServices(connector).view);
  if (!csv.success) return diff + "csv export failed: " + csv.message;
  const std::string csv_text = test::read_file(dir / "values.csv");
  sources::CsvReader reader(csv_text, sources::CsvOptions{});
  sources::CsvRecord record;
  for (std::size_t r = 0; r < want.rows.size(); ++r) {
    auto more = reader.read_record(record);
    if (!more || !*more || record.size() != want.columns.size())
      return diff + "csv record " + std::to_string(r) + " is missing or short\n";
    for (std::size_t c = 0; c < want.columns.size(); ++c)
      differs("csv", r, c, std::string(record[c]), want.rows[r][c].text.value_or(""));
  }
  // The NDJSON export: a NULL cell has no member, an empty text is "".
  auto nd = export_database(
      export_request(db, table, query, want.columns, dir / "values.ndjson", "ndjson", want.export_types),
      exporter::fakes::fixed_keys(), {}, test::TestServices(connector).view);
  if (!nd.success) return diff + "ndjson export failed: " + nd.message;
  const auto lines = split(test::read_file(dir / "values.ndjson"), '\n');
  for (std::size_t r = 0; r < want.rows.size(); ++r) {
    auto line = json::parse(r < lines.size() ? lines[r] : "");
    if (!line) return diff + "ndjson line " + std::to_string(r) + " does not parse\n";
    for (std::size_t c = 0; c < want.columns.size(); ++c) {
      const json::Value* v = line->find(want.columns[c]);
      const Expected& e = want.rows[r][c];
      differs("ndjson", r, c, v ? json::to_string(*v) : "(absent)",
              e.ndjson ? *e.ndjson
              : e.text ? json::quote(*e.text)
                       : "(absent)");
    }
  }
  return diff;
}

// Both sources of one table: the table itself and a custom query of all of it.
void walk_table_and_query(const records::DatabaseConfig& db, const std::string& table, const std::string& quoted,
                          const Table& want) {
  test::TempDir dir;
  EXPECT_EQ(walk(db, table, std::nullopt, want, dir.path()), "") << "table";
  EXPECT_EQ(walk(db, std::nullopt, "SELECT * FROM " + quoted, want, dir.path()), "") << "custom query";
}

// A source holding a value that cannot be written exactly fails the preview and both exports,
// with `reason`, and leaves no output. (The servers send their text in UTF-8 only: SQLite
// shows the refusal.)
void refused_everywhere(const records::DatabaseConfig& db, const std::string& query, const std::string& reason) {
  const auto connector = test::server_connector();
  test::TempDir dir;
  auto preview = database::preview_database_data(preview_registry,
                                                 {db, std::nullopt, query, std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(preview.success);
  EXPECT_NE(preview.error_details.value_or("").find(reason), std::string::npos) << preview.error_details.value_or("");
  for (const std::string format : {"csv", "ndjson"}) {
    auto r = export_database(export_request(db, std::nullopt, query, {"k", "v"}, dir / ("out." + format), format),
                             exporter::fakes::fixed_keys(), {}, test::TestServices(connector).view);
    EXPECT_FALSE(r.success) << format;
    EXPECT_NE(r.message.find(reason), std::string::npos) << r.message;
    EXPECT_FALSE(std::filesystem::exists(dir / ("out." + format))) << format;
  }
}

class DatabaseValues : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!servers().ready()) GTEST_SKIP() << "database servers did not start";
  }
};

// ---- PostgreSQL ----

// A characteristic value of each type the catalogue may name, as an SQL expression, with the
// declaration where the type's own name would not hold it.
struct PostgresTypeValue {
  std::string expression, declared;
};
const std::map<std::string, PostgresTypeValue>& postgres_type_values() {
  static const std::map<std::string, PostgresTypeValue> values = {
      {"bool", {"true"}},
      {"bytea", {R"('\x00ff41')"}},
      {"char", {"'k'"}},
      {"name", {"'a name'"}},
      {"int8", {"-9223372036854775808"}},
      {"int2", {"-32768"}},
      {"int2vector", {"'1 2'"}},
      {"int4", {"2147483647"}},
      {"regproc", {"'now'"}},
      {"text", {"E'Zo\\u00eb, \"q\"\\nline'"}},
      {"oid", {"4294967295"}},
      {"tid", {"'(1,2)'"}},
      {"xid", {"'42'"}},
      {"cid", {"'7'"}},
      {"oidvector", {"'1 2'"}},
      {"json", {R"('{"b":[1,2.50,1e400],"s":"a\"b"}')"}},
      {"xml", {R"('<a b="1">x &amp; y</a>')"}},
      {"pg_snapshot", {"'10:20:10,14'"}},
      {"xid8", {"'18446744073709551615'"}},
      {"point", {"'(1.5,-2)'"}},
      {"lseg", {"'[(0,0),(1,1)]'"}},
      {"path", {"'[(0,0),(1,1),(2,0)]'"}},
      {"box", {"'(1,1),(0,0)'"}},
      {"polygon", {"'((0,0),(1,1),(1,0))'"}},
      {"line", {"'{1,-1,0}'"}},
      {"float4", {"'0.1'"}},
      {"float8", {"'-1.5e-7'"}},
      {"circle", {"'<(1,2),3>'"}},
      {"money", {"'-1234.56'"}},
      {"macaddr", {"'08:00:2b:01:02:03'"}},
      {"inet", {"'192.168.0.1'"}},
      {"cidr", {"'10.1.0.0/16'"}},
      {"macaddr8", {"'08:00:2b:01:02:03:04:05'"}},
      {"aclitem", {"'kv_test=r/kv_test'"}},
      {"bpchar", {"'ab'", "character(5)"}},
      {"varchar", {"E'Zo\\u00eb'"}},
      {"date", {"'2024-02-29'"}},
      {"time", {"'24:00:00'"}},
      {"timestamp", {"'2024-01-15 10:30:45.123456'"}},
      {"timestamptz", {"'2024-01-15 10:30:00+02'"}},
      {"interval", {"'1 year 2 mons -3 days 04:05:06.7'"}},
      {"timetz", {"'10:30:00.5+05:30'"}},
      {"bit", {"'1010000001'", "bit(10)"}},
      {"varbit", {"'101'"}},
      {"numeric", {"'-123456789012345678901234567890.000100'"}},
      {"refcursor", {"'c1'"}},
      {"regprocedure", {"'now()'"}},
      {"regoper", {"'^@'"}},
      {"regoperator", {"'+(integer,integer)'"}},
      {"regclass", {"'pg_class'"}},
      {"regcollation", {"'\"C\"'"}},
      {"regtype", {"'integer'"}},
      {"regrole", {"'kv_test'"}},
      {"regnamespace", {"'public'"}},
      {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
      {"pg_lsn", {"'16/B374D848'"}},
      {"tsvector", {"'a fat:2 cat'"}},
      {"tsquery", {"'fat & cat'"}},
      {"regconfig", {"'english'"}},
      {"regdictionary", {"'simple'"}},
      {"jsonb", {R"('{"n": 123456789012345678901234567890.10, "s": "a\"b"}')"}},
      {"jsonpath", {"'$.a[*] ? (@ > 1)'"}},
      {"txid_snapshot", {"'10:20:10,14'"}},
      {"int4range", {"'[1,5)'"}},
      {"numrange", {"'(1.5,2.25]'"}},
      {"tsrange", {"'[\"2024-01-15 10:30:00\",\"2024-01-16 00:00:00\")'"}},
      {"tstzrange", {"'[\"2024-01-15 10:30:00+02\",infinity)'"}},
      {"daterange", {"'[2024-01-01,2024-02-01)'"}},
      {"int8range", {"'[1,9223372036854775807)'"}},
      {"int4multirange", {"'{[1,3), [5,7)}'"}},
      {"nummultirange", {"'{(1.5,2.25]}'"}},
      {"tsmultirange", {"'{}'"}},
      {"tstzmultirange", {"'{[\"2024-01-15 10:30:00+02\",)}'"}},
      {"datemultirange", {"'{[2024-01-01,2024-02-01)}'"}},
      {"int8multirange", {"'{[1,2)}'"}},
      // Built-in domains (information_schema) and the test's own types.
      {"cardinal_number", {"5"}},
      {"character_data", {"'x'"}},
      {"sql_identifier", {"'id'"}},
      {"time_stamp", {"'2024-01-15 10:30:00.12+00'"}},
      {"yes_or_no", {"'YES'"}},
      {"kv_mood", {"'very \"cross\", really'"}},
      {"kv_pair", {"ROW(7, 'a \"b\", c')"}},
      {"kv_spot", {"'(3,4)'"}},
      {"kv_code", {"'ab'"}},
  };
  return values;
}
// Types no column can hold a value of: their input refuses every text, or no column may have them.
const std::set<std::string> kPostgresNoValue = {"unknown",
                                                "pg_node_tree",
                                                "pg_ndistinct",
                                                "pg_dependencies",
                                                "pg_mcv_list",
                                                "pg_brin_bloom_summary",
                                                "pg_brin_minmax_multi_summary",
                                                "gtsvector"};

// The program's form of a value of a type the binary readers know, from the server's own text
// (the output function's, the session in UTC); the server's text for every other type.
Expected postgres_expected(std::uint32_t oid, const std::optional<std::string>& server) {
  if (!server) return null_cell();
  const std::string& s = *server;
  // The server's fraction of a second (.5, .123456) in the program's steps of three (.500).
  auto stepped = [](std::string t) {
    const std::size_t point = t.find('.');
    if (point == std::string::npos) return t;
    std::size_t end = point + 1;
    while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
    const std::size_t digits = end - point - 1;
    return t.insert(end, (3 - digits % 3) % 3, '0');
  };
  switch (oid) {
    case 16:
      return {s == "t" ? "true" : "false", s == "t" ? "true" : "false"};
    case 20:
    case 21:
    case 23:
    case 26:
      return {s, s};
    case 700:
      return {plain(std::stof(s)), number_json(std::stod(plain(std::stof(s))))};
    case 701:
      return {plain(std::stod(s)), number_json(std::stod(s))};
    case 1700:  // the preview shows the text the export writes, every digit
      return text_cell(s);
    case 790: {  // -$1,234.56
      std::string t;
      for (char c : s)
        if (c != '$' && c != ',') t += c;
      return text_cell(t);
    }
    case 1082:
      return {s == "infinity" || s == "-infinity" ? s : s + "T00:00:00Z", json::to_string(json::Value(s))};
    case 1083:
      return {"1900-01-01T" + stepped(s) + "Z", json::to_string(json::Value(stepped(s)))};
    case 1114: {
      const std::string t = stepped(s);
      return {t.substr(0, 10) + "T" + t.substr(11) + "Z", json::to_string(json::Value(t))};
    }
    case 1184: {  // 2024-01-15 08:30:00.12+00
      const std::string t = stepped(s.substr(0, s.size() - 3));
      EXPECT_EQ(s.substr(s.size() - 3), "+00") << s;
      return {t.substr(0, 10) + "T" + t.substr(11) + "Z", json::to_string(json::Value(t))};
    }
    case 1266: {  // 10:30:00.5+05:30
      const std::size_t zone = s.find_first_of("+-");
      const std::string t = stepped(s.substr(0, zone)) + s.substr(zone) + (s.size() - zone == 3 ? ":00" : "");
      return text_cell(t);
    }
    case 114:
    case 3802: {  // compact, in the preview too: the text the export writes
      std::string t;
      for (char c : s)
        if (c != ' ') t += c;  // the test's values hold no blank inside their strings
      return text_cell(t);
    }
    default:
      return text_cell(s);
  }
}

}  // namespace

TEST_F(DatabaseValues, PostgresEveryCatalogueTypeAsTheServerWritesIt) {
  servers().psql(
      "DROP TABLE IF EXISTS kv_every; DROP TYPE IF EXISTS kv_mood, kv_pair CASCADE; DROP DOMAIN IF EXISTS kv_spot, "
      "kv_code CASCADE;"
      "CREATE TYPE kv_mood AS ENUM ('calm', 'very \"cross\", really'); CREATE TYPE kv_pair AS (n int, t text);"
      "CREATE DOMAIN kv_spot AS point; CREATE DOMAIN kv_code AS text CHECK (VALUE <> '');");
  // name | declaration | kind | category | oid its cells arrive as | array declaration | array oid
  const std::string catalogue = servers().psql(
      "SELECT t.typname, format_type(t.oid, NULL), t.typtype, t.typcategory, "
      "CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END, "
      "CASE WHEN t.typarray <> 0 THEN format_type(t.typarray, NULL) ELSE '' END, t.typarray "
      "FROM pg_type t WHERE t.typisdefined AND t.typtype IN ('b', 'r', 'm', 'e', 'c', 'd') "
      "AND NOT EXISTS (SELECT 1 FROM pg_type e WHERE e.typarray = t.oid) "
      "AND (t.typtype <> 'c' OR t.typname = 'kv_pair') AND (t.oid < 16384 OR t.typname LIKE 'kv\\_%') ORDER BY t.oid");
  struct PostgresColumn {
    std::string name, declared, value;
    std::uint32_t oid;
    char category;
  };
  std::vector<PostgresColumn> columns;
  std::set<std::string> seen;
  for (const auto& line : split(catalogue, '\n')) {
    const auto f = split(line, '|');
    if (f.size() != 7) continue;
    seen.insert(f[0]);
    if (kPostgresNoValue.contains(f[0])) continue;
    auto v = postgres_type_values().find(f[0]);
    if (v == postgres_type_values().end()) {
      ADD_FAILURE() << "no characteristic value for the catalogue's type " << f[0];
      continue;
    }
    const std::string declared = v->second.declared.empty() ? f[1] : v->second.declared;
    const std::string value = "(" + v->second.expression + ")::" + declared;
    columns.push_back({"c_" + f[0], declared, value, static_cast<std::uint32_t>(std::stoul(f[4])), f[3][0]});
    if (!f[5].empty())
      columns.push_back({"a_" + f[0], declared + "[]", "ARRAY[" + value + ", NULL]::" + declared + "[]",
                         static_cast<std::uint32_t>(std::stoul(f[6])), 'A'});
  }
  ASSERT_GT(columns.size(), 150u);
  for (const auto& [name, value] : postgres_type_values())
    EXPECT_TRUE(seen.contains(name)) << name << " is not in the catalogue";

  std::string create = "CREATE TABLE kv_every (", values;
  for (const auto& c : columns) {
    create += (&c == &columns.front() ? "\"" : ", \"") + c.name + "\" " + c.declared;
    values += (&c == &columns.front() ? "" : ", ") + c.value;
  }
  servers().psql(create + "); INSERT INTO kv_every VALUES (" + values + "); INSERT INTO kv_every DEFAULT VALUES;");

  // The server's own text of every cell, as psql writes it (the types' output functions).
  const std::string unit = "\x1f", record = "\x1e", null = "\x01";
  const std::string reference =
      DatabaseServers::run("PGPASSWORD=" + servers().postgres().password + " PGTZ=UTC psql -X -q -A -t -h " +
                           servers().postgres().host + " -p " + std::to_string(servers().postgres().port) + " -U " +
                           servers().postgres().user + " -d " + servers().postgres().database + " -F " +
                           DatabaseServers::shell_quote(unit) + " -R " + DatabaseServers::shell_quote(record) +
                           " -P null=" + DatabaseServers::shell_quote(null) + " -c 'SELECT * FROM kv_every'");
  auto rows = split(reference, record[0]);
  ASSERT_GE(rows.size(), 2u) << reference;
  Table want;
  for (const auto& c : columns) {
    want.columns.push_back(c.name);
    if (c.category == 'A' || c.category == 'R' || c.category == 'G') want.string_typed.insert(c.name);
  }
  for (std::size_t r = 0; r < 2; ++r) {
    std::string row = rows[r];
    if (r == 1 && !row.empty() && row.back() == '\n') row.pop_back();
    const auto cells = split(row, unit[0]);
    ASSERT_EQ(cells.size(), columns.size());
    auto& out = want.rows.emplace_back();
    for (std::size_t c = 0; c < columns.size(); ++c)
      out.push_back(postgres_expected(columns[c].oid, cells[c] == null ? std::nullopt : std::optional(cells[c])));
  }
  walk_table_and_query(test::postgres_config(servers()), "kv_every", "kv_every", want);
}

// The values the program's own forms are narrower than: fractions of a second (0, 1, 3 and 6
// digits, written in steps of three), dates past 9999 and before Christ (the server's text),
// not-a-number and the infinities (written in NDJSON as their texts, under a decimal column too),
// an empty text beside NULL, a text of digits with a leading zero, a bit string and a numeric of
// more digits than a double holds or of trailing zeros (text in the preview, as the export writes
// them), a json value with a repeated key (its text), money.
TEST_F(DatabaseValues, PostgresValuesBeyondTheProgramsForms) {
  struct Column {
    std::string name, declared, value;
    Expected cell;
    std::string preview_type;
    std::optional<records::ColumnType> exported_as = std::nullopt;
  };
  auto q = [](const std::string& s) { return json::quote(s); };
  const Column columns[] = {
      {"ts0", "timestamp", "'2024-01-01 10:00:00'", {"2024-01-01T10:00:00Z", q("2024-01-01 10:00:00")}, "datetime"},
      {"ts1",
       "timestamp(1)",
       "'2024-01-01 10:00:00.1'",
       {"2024-01-01T10:00:00.100Z", q("2024-01-01 10:00:00.100")},
       "datetime"},
      {"ts3",
       "timestamp(3)",
       "'2024-01-01 10:00:00.123'",
       {"2024-01-01T10:00:00.123Z", q("2024-01-01 10:00:00.123")},
       "datetime"},
      {"ts6",
       "timestamp",
       "'2024-01-01 10:00:00.123456'",
       {"2024-01-01T10:00:00.123456Z", q("2024-01-01 10:00:00.123456"), q("2024-01-01T10:00:00.123456Z")},
       "datetime",
       records::ColumnType::Datetime},
      {"tstz",
       "timestamptz",
       "'2024-01-01 12:00:00.000001+02'",
       {"2024-01-01T10:00:00.000001Z", q("2024-01-01 10:00:00.000001"), q("2024-01-01T10:00:00.000001Z")},
       "datetime",
       records::ColumnType::Datetime},
      {"t", "time", "'10:00:00.25'", {"1900-01-01T10:00:00.250Z", q("10:00:00.250")}, "time"},
      {"far",
       "timestamp",
       "'294276-12-31 23:59:59'",
       {"294276-12-31 23:59:59", q("294276-12-31 23:59:59"), q("294276-12-31 23:59:59")},
       "datetime",
       records::ColumnType::Datetime},
      {"far_date", "date", "'12345-01-02'", text_cell("12345-01-02"), "date"},
      {"bc_date", "date", "'0044-03-15 BC'", text_cell("0044-03-15 BC"), "date"},
      {"bc_tstz", "timestamptz", "'0001-01-01 00:00:00.5+00 BC'", text_cell("0001-01-01 00:00:00.5+00 BC"), "datetime"},
      {"nan_f8", "float8", "'NaN'", {"NaN", q("NaN"), q("NaN")}, "decimal", records::ColumnType::Decimal},
      {"inf_f8", "float8", "'Infinity'", {"inf", q("inf"), q("Infinity")}, "decimal", records::ColumnType::Decimal},
      {"minf_f8",
       "float8",
       "'-Infinity'",
       {"-inf", q("-inf"), q("-Infinity")},
       "decimal",
       records::ColumnType::Decimal},
      {"nan_num", "numeric", "'NaN'", {"NaN", q("NaN"), q("NaN")}, "decimal", records::ColumnType::Decimal},
      {"inf_num",
       "numeric",
       "'Infinity'",
       {"Infinity", q("Infinity"), q("Infinity")},
       "decimal",
       records::ColumnType::Decimal},
      {"minf_num",
       "numeric",
       "'-Infinity'",
       {"-Infinity", q("-Infinity"), q("-Infinity")},
       "decimal",
       records::ColumnType::Decimal},
      {"half_num", "numeric", "'1.50'", {"1.50", q("1.50"), "1.5"}, "decimal", records::ColumnType::Decimal},
      {"long_num",
       "numeric",
       "'12345678901234567890.123456789'",
       {"12345678901234567890.123456789", q("12345678901234567890.123456789"), q("12345678901234567890.123456789")},
       "decimal",
       records::ColumnType::Decimal},
      {"empty_t", "text", "''", text_cell(""), "string"},
      {"empty_int_t", "varchar(4)", "''", {"", q(""), q("")}, "string", records::ColumnType::Integer},
      {"code_t", "text", "'000123'", text_cell("000123"), "string"},
      {"bits", "bit(8)", "'00000000'", text_cell("00000000"), "string"},
      {"dup", "json", R"('{"a": 1, "a": 2}')", text_cell(R"({"a":1,"a":2})"), "string"},
      {"cash", "money", "'-1234.56'", text_cell("-1234.56"), "decimal"},
  };
  std::string create = "DROP TABLE IF EXISTS kv_edges; CREATE TABLE kv_edges (", values;
  Table want;
  want.rows.resize(2);
  auto& row = want.rows[0];
  auto& nulls = want.rows[1];
  for (const auto& c : columns) {
    create += (values.empty() ? "" : ", ") + c.name + " " + c.declared;
    values += (values.empty() ? "" : ", ") + c.value;
    want.columns.push_back(c.name);
    row.push_back(c.cell);
    nulls.push_back(null_cell());
    want.typed[c.name] = c.preview_type;
    if (c.exported_as) want.export_types[c.name] = *c.exported_as;
  }
  servers().psql(create + "); INSERT INTO kv_edges VALUES (" + values + "); INSERT INTO kv_edges DEFAULT VALUES;");
  walk_table_and_query(test::postgres_config(servers()), "kv_edges", "kv_edges", want);
}

// Money has the digits of the currency of the database's lc_monetary: three for a Kuwaiti dinar,
// none for a yen, two for the C locale's; every path writes the value the server holds.
TEST_F(DatabaseValues, PostgresMoneyHasTheDigitsOfItsCurrency) {
  const struct {
    std::string database, lc_monetary, input, text;
  } cases[] = {
      {"kv_money_kw", "ar_KW.UTF-8", "1234.560", "1234.560"},
      {"kv_money_jp", "ja_JP.UTF-8", "1235", "1235"},
      {"kv_money_c", "C", "1234.56", "1234.56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lc_monetary);
    servers().psql("DROP DATABASE IF EXISTS " + c.database);
    servers().psql("CREATE DATABASE " + c.database);
    servers().psql("ALTER DATABASE " + c.database + " SET lc_monetary = '" + c.lc_monetary + "'");
    ASSERT_EQ(servers().psql("SHOW lc_monetary", c.database), c.lc_monetary + "\n")
        << "the locale is missing: tests/support/db-servers.sh makes it";
    servers().psql("CREATE TABLE wallet (cash money); INSERT INTO wallet VALUES ('" + c.input + "'), ('-" + c.input +
                       "'), (NULL);",
                   c.database);
    // The server's own decimal text of the values.
    ASSERT_EQ(servers().psql("SELECT cash::numeric FROM wallet", c.database), c.text + "\n-" + c.text + "\n\n");
    Table want;
    want.columns = {"cash"};
    want.typed["cash"] = "decimal";
    want.rows = {{text_cell(c.text)}, {text_cell("-" + c.text)}, {null_cell()}};
    records::DatabaseConfig db = test::postgres_config(servers());
    db.database = c.database;
    walk_table_and_query(db, "wallet", "wallet", want);
  }
}

// Cells read in the server's text form (arrays, ranges, composites, intervals) are written the
// same, and without doubt, whatever styles the database sets: under "SQL, DMY" a date[] would read
// {01/02/2024}, under postgres_verbose an interval "@ 1 year ...", with extra_float_digits 0 a
// float8[] would lose digits, under bytea_output "escape" a bytea[] would read {"\\000\\377A"}, and
// under quote_all_identifiers a regclass[] {"\"styled\""}. A view read by name computes its XML in
// the session: under xmlbinary "hex" a binary value would read <b>00FF41</b>, and under xmloption
// "document" a fragment would not read at all. Each database below gives the texts of the
// defaults, the zoned values with their offset.
TEST_F(DatabaseValues, PostgresTextFormsReadTheSameWhateverTheDatabasesStyles) {
  const std::vector<std::string> settings[] = {
      {},
      {"DateStyle = 'SQL, DMY'", "IntervalStyle = 'postgres_verbose'", "extra_float_digits = 0",
       "bytea_output = 'escape'", "xmlbinary = 'hex'", "quote_all_identifiers = on"},
      {"DateStyle = 'German'", "IntervalStyle = 'sql_standard'", "xmloption = 'document'"},
      {"DateStyle = 'Postgres, MDY'", "IntervalStyle = 'iso_8601'", "extra_float_digits = -3"},
  };
  Table want;
  want.columns = {"days", "span", "stamps", "period", "pair", "reals", "blobs", "tables"};
  want.string_typed = {"days", "span", "stamps", "period", "pair", "reals", "blobs", "tables"};
  want.rows = {
      {text_cell("{2024-02-01,2024-12-31}"), text_cell("1 year 2 mons 3 days 04:05:06.5"),
       text_cell("{\"2024-01-15 10:30:45+00\"}"), text_cell("[\"2024-01-15 10:30:45+00\",\"2024-01-16 00:00:00+00\")"),
       text_cell("(2024-02-01,\"-3 days -00:00:01\",\"\\\\x00ff41\")"), text_cell("{0.30000000000000004,-1.5e-07}"),
       text_cell("{\"\\\\x00ff41\",\"\\\\x\"}"), text_cell("{styled}")}};
  Table xml;
  xml.columns = {"tagged", "fragment"};
  xml.string_typed = {"tagged", "fragment"};
  xml.rows = {{text_cell("<b>AP9B</b>"), text_cell("<a/>tail")}};
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    const std::string database = "kv_styles_" + std::to_string(i);
    SCOPED_TRACE(database);
    servers().psql("DROP DATABASE IF EXISTS " + database);
    servers().psql("CREATE DATABASE " + database);
    for (const auto& setting : settings[i]) servers().psql("ALTER DATABASE " + database + " SET " + setting);
    servers().psql("ALTER DATABASE " + database + " SET TimeZone = 'UTC'");
    servers().psql(
        "CREATE TYPE kv_when AS (d date, i interval, b bytea); CREATE TABLE styled (days date[], span interval, "
        "stamps timestamptz[], period tstzrange, pair kv_when, reals float8[], blobs bytea[], tables regclass[]); "
        "INSERT INTO styled VALUES ('{2024-02-01,2024-12-31}', '1 year 2 mons 3 days 04:05:06.5', "
        "'{\"2024-01-15 10:30:45+00\"}', '[2024-01-15 10:30:45+00,2024-01-16 00:00:00+00)', ROW('2024-02-01', "
        "'-3 days -1 second', '\\x00ff41'), '{0.30000000000000004,-1.5e-07}', ARRAY['\\x00ff41'::bytea, ''], "
        "ARRAY['styled'::regclass]); CREATE TABLE marked (blob bytea, part text); INSERT INTO marked VALUES "
        "('\\x00ff41', '<a/>tail'); CREATE VIEW styled_xml AS SELECT xmlelement(name b, blob) AS tagged, "
        "part::xml AS fragment FROM marked",
        database);
    records::DatabaseConfig db = test::postgres_config(servers());
    db.database = database;
    walk_table_and_query(db, "styled", "styled", want);
    test::TempDir dir;
    EXPECT_EQ(walk(db, "styled_xml", std::nullopt, xml, dir.path()), "") << "view";
  }
}

// ---- MariaDB ----

TEST_F(DatabaseValues, MariaDbEveryColumnTypeAsTheServerWritesIt) {
  // Every column type of the server, with a characteristic value: BIT and the binary strings,
  // the BLOB and TEXT families, the GEOMETRY family, numbers at their ends, times past a day.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"TINYINT", "-128"},
      {"SMALLINT", "-32768"},
      {"MEDIUMINT", "8388607"},
      {"INT", "-2147483648"},
      {"BIGINT", "-9223372036854775808"},
      {"BIGINT UNSIGNED", "18446744073709551615"},
      {"DECIMAL(65,30)", "-12345678901234567890123456789012345.123456789012345678901234567890"},
      {"FLOAT", "0.1"},
      {"DOUBLE", "-1.5e300"},
      {"BOOLEAN", "true"},
      {"BIT(1)", "b'1'"},
      {"BIT(10)", "641"},
      {"YEAR", "2024"},
      {"DATE", "'2024-02-29'"},
      {"TIME(6)", "'-838:59:59.000000'"},
      {"TIME", "'100:00:00'"},
      {"DATETIME(6)", "'2024-01-15 10:30:45.123456'"},
      {"TIMESTAMP(6) NULL", "'2024-01-15 10:30:45.5'"},
      {"CHAR(5)", "'ab'"},
      {"VARCHAR(40)", "'Zoë, \"q\"\nline'"},
      {"VARCHAR(10) CHARACTER SET latin1", "'Zoë'"},
      {"BINARY(4)", "x'00ff41'"},
      {"VARBINARY(10)", "x'00ff41'"},
      {"TINYBLOB", "x'00ff41'"},
      {"BLOB", "x'00ff41'"},
      {"MEDIUMBLOB", "x'00ff41'"},
      {"LONGBLOB", "x'00ff41'"},
      {"TINYTEXT", "'Zoë'"},
      {"TEXT", "'Zoë'"},
      {"MEDIUMTEXT", "'Zoë'"},
      {"LONGTEXT", "'Zoë'"},
      {"ENUM('calm','very cross')", "'very cross'"},
      {"SET('a','b','c')", "'a,c'"},
      {"JSON", "'{\"n\": 123456789012345678901234567890.10}'"},
      {"GEOMETRY", "POINT(1, 2)"},
      {"POINT", "POINT(1.5, -2)"},
      {"LINESTRING", "LINESTRING(POINT(0, 0), POINT(1, 1))"},
      {"POLYGON", "ST_GeomFromText('POLYGON((0 0,1 1,1 0,0 0))')"},
      {"MULTIPOINT", "ST_GeomFromText('MULTIPOINT(0 0,1 1)')"},
      {"MULTILINESTRING", "ST_GeomFromText('MULTILINESTRING((0 0,1 1))')"},
      {"MULTIPOLYGON", "ST_GeomFromText('MULTIPOLYGON(((0 0,1 1,1 0,0 0)))')"},
      {"GEOMETRYCOLLECTION", "ST_GeomFromText('GEOMETRYCOLLECTION(POINT(1 2))')"},
      {"INET6", "'::ffff:1.2.3.4'"},
      {"INET4", "'1.2.3.4'"},
      {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
      // Fractions of a second as the server writes them (0 and 3 digits); an empty text beside
      // NULL; digits with a leading zero and a BIT(8), whose preview types are no number or
      // boolean.
      {"DATETIME(3)", "'2024-01-15 10:30:45.123'"},
      {"DATETIME", "'2024-01-15 10:30:45'"},
      {"VARCHAR(4)", "''"},
      {"VARCHAR(8)", "'000123'"},
      {"BIT(8)", "b'00000000'"},
  };
  std::string create = "DROP TABLE IF EXISTS kv_every; CREATE TABLE kv_every (", values, reference;
  Table want;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string name = "c" + std::to_string(i);
    create += (i ? ", " : "") + name + " " + types[i].first;
    values += (i ? ", " : "") + types[i].second;
    want.columns.push_back(name);
  }
  servers().mariadb_sql(create + ") CHARACTER SET utf8mb4; INSERT INTO kv_every VALUES (" + values +
                        "); INSERT INTO kv_every () VALUES ();");
  // Which columns hold bytes, by the catalogue's data type; the server's own text of the others.
  const auto kinds =
      split(servers().mariadb_sql("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                  "AND TABLE_NAME = 'kv_every' ORDER BY ORDINAL_POSITION"),
            '\n');
  static const std::set<std::string> kBinary = {
      "bit",        "binary",     "varbinary",       "tinyblob",     "blob",
      "mediumblob", "longblob",   "geometry",        "point",        "linestring",
      "polygon",    "multipoint", "multilinestring", "multipolygon", "geometrycollection"};
  std::vector<bool> binary;
  for (std::size_t i = 0; i < types.size(); ++i) {
    ASSERT_LT(i, kinds.size());
    binary.push_back(kBinary.contains(kinds[i]));
    const std::string c = "c" + std::to_string(i);
    reference += (i ? ", " : "") + ("IFNULL(" +
                                    (binary[i] ? "HEX(CAST(" + c + " AS BINARY))"
                                               : "HEX(CAST(" + c + " AS CHAR CHARACTER SET utf8mb4))") +
                                    ", 'N')");
  }
  for (const auto& line :
       split(servers().mariadb_sql("SELECT CONCAT_WS(',', " + reference + ") FROM kv_every"), '\n')) {
    if (line.empty()) continue;
    const auto cells = split(line, ',');
    ASSERT_EQ(cells.size(), types.size()) << line;
    auto& row = want.rows.emplace_back();
    for (std::size_t i = 0; i < cells.size(); ++i)
      row.push_back(cells[i] == "N" ? null_cell() : text_cell(binary[i] ? "\\x" + lower(cells[i]) : unhex(cells[i])));
  }
  ASSERT_EQ(want.rows.size(), 2u);
  auto column_of = [&](const std::string& type) {
    for (std::size_t i = 0; i < types.size(); ++i)
      if (types[i].first == type) return "c" + std::to_string(i);
    ADD_FAILURE() << type;
    return std::string();
  };
  want.typed[column_of("DATETIME(3)")] = "datetime";
  want.typed[column_of("VARCHAR(8)")] = "string";
  want.typed[column_of("BIT(8)")] = "binary";
  want.typed[column_of("BIT(1)")] = "binary";
  walk_table_and_query(test::mariadb_config(servers()), "kv_every", "kv_every", want);
}

// ---- SQLite ----

TEST_F(DatabaseValues, SqliteEveryStorageClassUnderEveryAffinity) {
  test::TempDir dir;
  const auto file = dir / "values.db";
  const std::vector<std::string> affinities = {"INTEGER", "REAL", "NUMERIC", "TEXT", "BLOB", ""};
  // One row per storage class (and the numbers and texts at their edges), stored in every column.
  const std::vector<std::string> stored = {
      "42",  "-9223372036854775808", "2.5", "3.0", "-1.5e300", "9e999", "'Zoë'", "'007'", "x'00ff41'", "x''", "''",
      "NULL"};
  std::string sql = "CREATE TABLE every (";
  for (std::size_t i = 0; i < affinities.size(); ++i)
    sql += (i ? ", c" : "c") + std::to_string(i) + " " + affinities[i];
  sql += ");";
  for (const auto& v : stored) {
    sql += "INSERT INTO every VALUES (";
    for (std::size_t i = 0; i < affinities.size(); ++i) sql += (i ? ", " : "") + v;
    sql += ");";
  }
  // SQLite's own account of each cell: its storage class, its text or bytes in hex, a real's exact value.
  std::string reference = "SELECT ";
  for (std::size_t i = 0; i < affinities.size(); ++i) {
    const std::string c = "c" + std::to_string(i);
    reference += (i ? " || ',' || " : "") +
                 ("typeof(" + c + ") || ':' || CASE typeof(" + c + ") WHEN 'real' THEN printf('%!.17e', " + c +
                  ") WHEN 'null' THEN '' ELSE hex(" + c + ") END");
  }
  const std::string out = DatabaseServers::run("sqlite3 " + DatabaseServers::shell_quote(file.string()) + " " +
                                               DatabaseServers::shell_quote(sql + reference + " FROM every;"));
  Table want;
  for (std::size_t i = 0; i < affinities.size(); ++i) want.columns.push_back("c" + std::to_string(i));
  for (const auto& line : split(out, '\n')) {
    if (line.empty()) continue;
    auto& row = want.rows.emplace_back();
    for (const auto& cell : split(line, ',')) {
      const std::string kind = cell.substr(0, cell.find(':')), body = cell.substr(cell.find(':') + 1);
      if (kind == "null")
        row.push_back(null_cell());
      else if (kind == "integer")
        row.push_back({unhex(body), unhex(body)});
      else if (kind == "real")
        row.push_back({plain(std::stod(body)), number_json(std::stod(body))});
      else if (kind == "text")
        row.push_back(text_cell(unhex(body)));
      else
        row.push_back(text_cell("\\x" + lower(body)));
    }
  }
  ASSERT_EQ(want.rows.size(), stored.size()) << out;
  walk_table_and_query(test::sqlite_config(file.string()), "every", "every", want);
  refused_everywhere(test::sqlite_config(file.string()), "SELECT 'k' AS k, CAST(x'41ff42' AS TEXT) AS v",
                     "Column 'v' holds a value that cannot be written exactly: text that is not valid UTF-8");
}
