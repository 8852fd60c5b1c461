/*
 * Checks conversions around table lists: dotted names split into parts quoted for their dialect,
 * analysed columns turned into column infos, and JSON arrays turned into row maps. Lists are
 * compared as one string in which an entry ends with a bar.
 */
#include "database/list_derivations.h"

#include <gtest/gtest.h>

#include "support/joined.h"

using namespace kv;
using namespace kv::database;
using kv::test::joined;

TEST(DatabaseListDerivations, NamesRowsAndQuotedParts) {
  struct Case {
    std::vector<std::string> got;
    std::string expect;
  };
  const Case cases[] = {
      {quoted_identifier_parts("dbo.Patient]s", "sqlserver"), "[dbo]|[Patient]]s]|"},
      {quoted_identifier_parts("a..b", "sqlserver"), "[a]|[]|[b]|"},
      {quoted_identifier_parts("a.", "sqlserver"), "[a]|[]|"},
      {quoted_identifier_parts("shop.or`ders", "mysql"), "`shop`|`or``ders`|"},
      {quoted_identifier_parts("public . Patients", "postgresql"), "\"public\"|\"Patients\"|"},
      {quoted_identifier_parts("x\"y", "sqlite"), "\"x\"\"y\"|"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.got), c.expect);

  std::vector<records::CsvColumn> csv{{"a", "string", true, {}, {}, {}}, {"b]", "integer", false, {}, {}, {}}};
  auto infos = analysed_columns_to_infos(csv);
  EXPECT_EQ(joined(column_info_names(infos)), "a|b]|");
  std::vector<records::ColumnInfo> typed{{"s", "string", true}, {"S", "String", true}, {"i", "integer", false}};
  // The match is exact: S, whose type is spelt String, is left out.
  EXPECT_EQ(joined(string_typed_columns(typed)), "s|");

  auto rows = json::parse(R"([{"a":1},null,{},5,[1]])");
  auto maps = json_objects_to_row_maps(rows->as_array());
  // Five elements leave two maps, so the number and the array do not hold a place.
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].at("a"), json::Value(std::uint64_t{1}));
  EXPECT_TRUE(maps[1].empty());
}
