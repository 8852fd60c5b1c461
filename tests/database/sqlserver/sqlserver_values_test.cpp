// SQL Server cell values through every path that reads them, over a real socket (FreeTDS db-lib
// against the TDS stand-in): one table with a column of every type the client reads, a row of
// characteristic values and a row of NULLs, read as a table and as a custom query by the preview,
// the count and the CSV and NDJSON exports. Each cell is the program's form of the value (the
// preview's JSON and the exports' text forms of dates, times, numbers, booleans and bytes) or
// SQL Server's own text of it; nothing is left out or changed, and what cannot be read exactly is
// refused.
#include <gtest/gtest.h>

#include <map>

#include "core/json.h"
#include "core/record.h"
#include "database/source_commands.h"
#include "records/export_config.h"
#include "support/db_configs.h"
#include "support/run_invoke.h"
#include "support/server_connector.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using namespace kv::database;
namespace tds = kv::test::tds;

namespace {

struct TypeCase {
  std::string column, sql_type, literal;
  std::string json;         // the preview's JSON of the value
  std::string text;         // the exports' text of the value
  std::string column_type;  // the preview's column type
};

// The values: extremes of the integer types, numbers whose digits a rounding would change, the
// last tick of a day, a leap day, an offset of half an hour, bytes that are not text (a NUL
// among them), characters outside Latin-1.
const std::vector<TypeCase>& every_type() {
  static const std::vector<TypeCase> cases = {
      {"bit_c", "bit", "1", "true", "true", "boolean"},
      {"tiny", "tinyint", "255", "255", "255", "integer"},
      {"small", "smallint", "-32768", "-32768", "-32768", "integer"},
      {"int_c", "int", "-2147483648", "-2147483648", "-2147483648", "integer"},
      {"big", "bigint", "9223372036854775807", "9223372036854775807", "9223372036854775807", "integer"},
      {"real_c", "real", "0.1", "0.10000000149011612", "0.1", "decimal"},
      {"float_c", "float", "3.141592653589793", "3.141592653589793", "3.141592653589793", "decimal"},
      // Decimals and money in the preview as the exports write them: every digit, trailing zeros too.
      {"dec", "decimal(38,10)", "-1234567890123456789012345678.0123456789",
       "\"-1234567890123456789012345678.0123456789\"", "-1234567890123456789012345678.0123456789", "decimal"},
      {"num", "numeric(5,2)", "1.5", "\"1.50\"", "1.50", "decimal"},
      {"money_c", "money", "1234.5678", "\"1234.5678\"", "1234.5678", "decimal"},
      {"smallmoney_c", "smallmoney", "-214748.3648", "\"-214748.3648\"", "-214748.3648", "decimal"},
      {"date_c", "date", "'2024-02-29'", "\"2024-02-29\"", "2024-02-29T00:00:00Z", "date"},
      // Fractions of a second in as many digits as they need, in steps of three: 0, 1, 3, 6 and 7
      // digits of datetime2, the 1/300 s of datetime as the server rounds them, the 100 ns of time.
      {"time_c", "time(7)", "'23:59:59.9999999'", "\"23:59:59.999999900\"", "1900-01-01T23:59:59.999999900Z", "time"},
      {"dt", "datetime", "'2024-04-01 12:00:00.997'", "\"2024-04-01 12:00:00.997\"", "2024-04-01T12:00:00.997Z",
       "datetime"},
      {"sdt", "smalldatetime", "'2024-04-01 12:00:29'", "\"2024-04-01 12:00:00\"", "2024-04-01T12:00:00Z", "datetime"},
      {"dt2", "datetime2(7)", "'0001-01-01 00:00:00.0000001'", "\"0001-01-01 00:00:00.000000100\"",
       "0001-01-01T00:00:00.000000100Z", "datetime"},
      {"dt2_0", "datetime2(0)", "'2024-01-15 10:30:45'", "\"2024-01-15 10:30:45\"", "2024-01-15T10:30:45Z", "datetime"},
      {"dt2_1", "datetime2(1)", "'2024-01-15 10:30:45.1'", "\"2024-01-15 10:30:45.100\"", "2024-01-15T10:30:45.100Z",
       "datetime"},
      {"dt2_3", "datetime2(3)", "'2024-01-15 10:30:45.123'", "\"2024-01-15 10:30:45.123\"", "2024-01-15T10:30:45.123Z",
       "datetime"},
      {"dt2_6", "datetime2(6)", "'2024-01-15 10:30:45.123456'", "\"2024-01-15 10:30:45.123456\"",
       "2024-01-15T10:30:45.123456Z", "datetime"},
      {"dt2_7", "datetime2(7)", "'2024-01-15 10:30:45.1234567'", "\"2024-01-15 10:30:45.123456700\"",
       "2024-01-15T10:30:45.123456700Z", "datetime"},
      {"dto", "datetimeoffset(7)", "'2024-01-15 10:30:00.1234567 -05:30'", "\"2024-01-15T10:30:00.123456700-05:30\"",
       "2024-01-15T10:30:00.123456700-05:30", "datetime"},
      {"ch", "char(5)", "'ab'", "\"ab   \"", "ab   ", "string"},
      {"vc", "varchar(20)", "'caf\xC3\xA9'", "\"caf\xC3\xA9\"", "caf\xC3\xA9", "string"},
      {"empty_vc", "nvarchar(5)", "N''", "\"\"", "", "string"},  // an empty text beside the NULL of the row below
      {"code_vc", "varchar(8)", "'000123'", "\"000123\"", "000123", "string"},
      {"nc", "nchar(3)", "N'\xC3\xA9'", "\"\xC3\xA9  \"", "\xC3\xA9  ", "string"},
      {"nv", "nvarchar(40)", "N'Zo\xC3\xAB \xE2\x9C\x93 \xE5\x90\x8D \xF0\x9F\x98\x80'",
       "\"Zo\xC3\xAB \xE2\x9C\x93 \xE5\x90\x8D \xF0\x9F\x98\x80\"",
       "Zo\xC3\xAB \xE2\x9C\x93 \xE5\x90\x8D \xF0\x9F\x98\x80", "string"},
      {"vcmax", "varchar(max)", "'big'", "\"big\"", "big", "string"},
      {"nvmax", "nvarchar(max)",
       "N'gr\xC3\xB6\xC3\x9F"
       "er'",
       "\"gr\xC3\xB6\xC3\x9F"
       "er\"",
       "gr\xC3\xB6\xC3\x9F"
       "er",
       "string"},
      {"txt", "text", "'old text'", "\"old text\"", "old text", "string"},
      {"ntxt", "ntext", "N'old ntext \xE2\x9C\x93'", "\"old ntext \xE2\x9C\x93\"", "old ntext \xE2\x9C\x93", "string"},
      {"bin", "binary(4)", "0x0a1b", "\"0x0a1b0000\"", "0x0a1b0000", "string"},
      {"vb", "varbinary(10)", "0x00FF41", "\"0x00ff41\"", "0x00ff41", "string"},
      {"vbmax", "varbinary(max)", "0x", "\"0x\"", "0x", "string"},
      {"img", "image", "0xFF00", "\"0xff00\"", "0xff00", "string"},
      {"rv", "rowversion", "0x00000000000007D1", "\"0x00000000000007d1\"", "0x00000000000007d1", "string"},
      {"guid", "uniqueidentifier", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"",
       "6f9619ff-8b86-d011-b42d-00c04fc964ff", "string"},
      {"x", "xml", "N'<a b=\"1\">x \xE2\x9C\x93</a>'", "\"<a b=\\\"1\\\">x \xE2\x9C\x93</a>\"",
       "<a b=\"1\">x \xE2\x9C\x93</a>", "string"},
  };
  return cases;
}

std::string member(const json::Value& row, const std::string& name) {
  if (!row.is_object()) return "(not an object)";
  for (const auto& m : row.as_object())
    if (m.key == name) return json::to_string(m.value);
  return "(missing)";
}

// A CSV field as the export quotes it.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

records::DatabaseStreamingExportConfig export_config(const records::DatabaseConfig& db, const std::string& path,
                                                     const char* format, const std::vector<std::string>& columns) {
  records::DatabaseStreamingExportConfig ex;
  ex.database_config = db;
  ex.output_file_path = path;
  ex.delimiter = ",";
  ex.include_headers = true;
  ex.export_format = format;
  for (const auto& name : columns) {
    records::ColumnConfig column;
    column.name = name, column.should_import = true;
    ex.columns.push_back(column);
  }
  return ex;
}

}  // namespace

TEST(SqlServerValues, EveryTypeThroughEveryPath) {
  const auto connector = test::server_connector();
  tds::Server server;
  std::string create = "CREATE TABLE [dbo].[Every] (", values, nulls, names;
  std::vector<std::string> columns;
  for (const auto& t : every_type()) {
    const bool first = columns.empty();
    create += (first ? "" : ", ") + ("[" + t.column + "] " + t.sql_type + " NULL");
    values += (first ? "" : ", ") + t.literal;
    nulls += first ? "NULL" : ", NULL";
    names += (first ? "" : ",") + t.column;
    columns.push_back(t.column);
  }
  ASSERT_TRUE(server.execute(create + ")\nGO\nINSERT INTO [dbo].[Every] VALUES (" + values + "), (" + nulls + ")"));
  const auto db = test::sqlserver_config(server.port());
  const std::string query = "SELECT * FROM [dbo].[Every]";

  struct Source {
    std::string what;
    std::optional<std::string> table, query;
  } sources[] = {{"table", "dbo.Every", std::nullopt}, {"custom query", std::nullopt, query}};

  test::TempDir t;
  std::vector<std::string> requests;
  for (const auto& s : sources) {
    SCOPED_TRACE(s.what);
    auto p = preview_database_data(preview_registry, {db, s.table, s.query, std::nullopt, std::nullopt}, connector);
    ASSERT_TRUE(p.success) << p.error_details.value_or("");
    ASSERT_EQ(p.data->rows.size(), 2u);
    ASSERT_EQ(p.data->columns.size(), every_type().size());
    for (std::size_t i = 0; i < every_type().size(); ++i) {
      const auto& k = every_type()[i];
      EXPECT_EQ(member(p.data->rows[0], k.column), k.json) << k.sql_type;
      EXPECT_EQ(member(p.data->rows[1], k.column), "null") << k.sql_type;
      EXPECT_EQ(p.data->columns[i].name, k.column);
      EXPECT_EQ(p.data->columns[i].type, k.column_type) << k.sql_type;
    }
    auto n = count_database_rows(count_registry, {"values-" + s.what, db, s.table, s.query, std::nullopt}, connector);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(n->count, std::optional<std::uint64_t>(2));
    for (const char* format : {"csv", "ndjson"}) {
      auto ex = export_config(db, (t / (s.what + "." + format)).string(), format, columns);
      ex.table_name = s.table, ex.query = s.query;
      requests.push_back(test::request_line(s.what + "-" + format, "streaming_database_export",
                                            R"({"config":)" + rec::to_json(ex) + "}"));
    }
  }

  const auto run = test::run_invoke(test::build_dir() / "invoke", requests, test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  std::string csv_values;
  for (const auto& k : every_type()) csv_values += (csv_values.empty() ? "" : ",") + csv_field(k.text);
  for (const auto& s : sources) {
    for (const char* format : {"csv", "ndjson"}) {
      const std::string id = s.what + "-" + format;
      const std::string answer = run.by_id.contains(id) ? run.by_id.at(id) : "(no answer)";
      EXPECT_NE(answer.find(R"("success":true,"message":"Successfully exported 2 rows)"), std::string::npos)
          << id << ": " << answer;
      const auto lines = lines_of(test::read_file(t / (s.what + "." + format)));
      if (std::string(format) == "csv") {
        ASSERT_EQ(lines.size(), 3u) << id;
        EXPECT_EQ(lines[0], names) << id;
        EXPECT_EQ(lines[1], csv_values) << id;
        EXPECT_EQ(lines[2], std::string(every_type().size() - 1, ',')) << id;
        continue;
      }
      ASSERT_EQ(lines.size(), 2u) << id;
      // The row object's members in the byte order of their keys, as the writer sorts them.
      std::map<std::string, std::string> sorted;
      for (const auto& k : every_type()) sorted[k.column] = k.text;
      std::string expected;
      for (const auto& [key, text] : sorted)
        expected += (expected.empty() ? "{" : ",") + json::quote(key) + ":" + json::quote(text);
      EXPECT_EQ(lines[0], expected + "}") << id;
      EXPECT_EQ(lines[1], "{}") << id;
    }
  }
}

// Columns the column guard does not see (a query SQL Server could not describe passes it): CLR
// values (geography, hierarchyid) arrive as their serialised bytes and are written as hex; a
// sql_variant column, whose base type the client does not hand over, fails the read, in the
// preview and in the export alike, instead of giving empty cells.
TEST(SqlServerValues, ClrValuesAreBytesAndSqlVariantsAreRefused) {
  const auto connector = test::server_connector();
  tds::Server server;
  ASSERT_TRUE(server.execute(
      "CREATE TABLE [dbo].[Shapes] ([id] int NULL, [place] geography NULL, [node] hierarchyid NULL)\nGO\n"
      "INSERT INTO [dbo].[Shapes] VALUES (1, 0xE6100000010C000000000000F03F0000000000000040, 0x58), (2, NULL, "
      "NULL)\nGO\n"
      "CREATE TABLE [dbo].[Tagged] ([id] int NULL, [tag] sql_variant NULL)\nGO\n"
      "INSERT INTO [dbo].[Tagged] VALUES (1, 7)"));
  server.on(
      tds::Match::prefix("SELECT name, system_type_name, is_hidden FROM sys.dm_exec_describe_first_result_set("),
      tds::Answer::error(11529, "The metadata could not be determined because every code path results in an error."));
  const auto db = test::sqlserver_config(server.port());

  auto shapes = preview_database_data(
      preview_registry, {db, std::nullopt, "SELECT * FROM [dbo].[Shapes]", std::nullopt, std::nullopt}, connector);
  ASSERT_TRUE(shapes.success) << shapes.error_details.value_or("");
  EXPECT_EQ(
      rec::to_json(shapes.data->rows),
      R"([{"id":1,"node":"0x58","place":"0xe6100000010c000000000000f03f0000000000000040"},{"id":2,"node":null,"place":null}])");
  const std::string refusal =
      "column [tag] is of type sql_variant, whose values the SQL Server client hands over without their base type; "
      "convert it to text "
      "in the query, for example CONVERT(NVARCHAR(MAX), [tag]) AS [tag]";
  auto tagged = preview_database_data(
      preview_registry, {db, std::nullopt, "SELECT * FROM [dbo].[Tagged]", std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(tagged.success);
  EXPECT_EQ(tagged.error_details.value_or(""), "Failed to get result set: " + refusal);

  test::TempDir t;
  auto shapes_csv = export_config(db, (t / "shapes.csv").string(), "csv", {"id", "place", "node"});
  shapes_csv.query = "SELECT * FROM [dbo].[Shapes]";
  auto tagged_csv = export_config(db, (t / "tagged.csv").string(), "csv", {"id", "tag"});
  tagged_csv.query = "SELECT * FROM [dbo].[Tagged]";
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {test::request_line("shapes", "streaming_database_export", R"({"config":)" + rec::to_json(shapes_csv) + "}"),
       test::request_line("tagged", "streaming_database_export", R"({"config":)" + rec::to_json(tagged_csv) + "}")},
      test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test::read_file(t / "shapes.csv"),
            "id,place,node\n1,0xe6100000010c000000000000f03f0000000000000040,0x58\n2,,\n");
  const std::string answer = run.by_id.contains("tagged") ? run.by_id.at("tagged") : "(no answer)";
  EXPECT_NE(answer.find(R"("success":false)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(refusal), std::string::npos) << answer;
  EXPECT_FALSE(std::filesystem::exists(t / "tagged.csv"));
}

// A table's sql_variant column is read as the server's text of its base value, in the style that
// keeps the value exact (float in 17 digits, binary as hexadecimal digits; the default text of the
// others keeps every digit and fraction), by the preview and the export alike.
TEST(SqlServerValues, SqlVariantsOfATableAsTheTextOfTheirBaseValue) {
  const auto connector = test::server_connector();
  tds::Server server;
  ASSERT_TRUE(server.execute("CREATE TABLE [dbo].[Tagged] ([id] int NULL, [tag] sql_variant NULL)"));
  const std::array<std::uint8_t, 16> guid{0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11,
                                          0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
  const std::int64_t ticks = (10 * 3600 + 30 * 60 + 45) * tds::kTicksPerSecond + 1234567;
  const struct {
    tds::Value value;
    std::string text;
  } cases[] = {
      {7, "7"},
      {1LL << 40, "1099511627776"},
      {3.141592653589793, "3.1415926535897931E+0"},
      {tds::Value::decimal(150, 2), "1.50"},
      {tds::Value::bytes(std::string("\x00\xff\x41", 3)), "0x00FF41"},
      {tds::Value::date(tds::days_from_civil(2024, 2, 29)), "2024-02-29"},
      {tds::Value::time(ticks), "10:30:45.1234567"},
      {tds::Value::datetime(tds::days_from_civil(2024, 1, 15), ticks), "2024-01-15 10:30:45.1234567"},
      {tds::Value::datetimeoffset(tds::days_from_civil(2024, 1, 15), ticks, -330),
       "2024-01-15 10:30:45.1234567 -05:30"},
      {tds::Value::guid(guid), "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {true, "1"},
      {"Zo\xC3\xAB \xE2\x9C\x93", "Zo\xC3\xAB \xE2\x9C\x93"},
      {nullptr, ""},
  };
  std::vector<tds::Row> rows;
  std::string csv = "id,tag\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rows.push_back({static_cast<int>(i + 1), cases[i].value});
    csv += std::to_string(i + 1) + "," + cases[i].text + "\n";
  }
  ASSERT_TRUE(server.tables().insert("Tagged", {}, rows));
  const auto db = test::sqlserver_config(server.port());

  auto p =
      preview_database_data(preview_registry, {db, "dbo.Tagged", std::nullopt, std::nullopt, std::nullopt}, connector);
  ASSERT_TRUE(p.success) << p.error_details.value_or("");
  ASSERT_EQ(p.data->rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(member(p.data->rows[i], "tag"), cases[i].value.is_null() ? "null" : json::quote(cases[i].text))
        << cases[i].text;

  test::TempDir t;
  auto ex = export_config(db, (t / "tagged.csv").string(), "csv", {"id", "tag"});
  ex.table_name = "dbo.Tagged";
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {test::request_line("tagged", "streaming_database_export", R"({"config":)" + rec::to_json(ex) + "}")},
      test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test::read_file(t / "tagged.csv"), csv);
}
