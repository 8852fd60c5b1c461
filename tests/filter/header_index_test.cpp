#include "filter/header_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json.h"

using namespace kv::filter;

namespace {

std::vector<std::string> texts(const kv::json::Value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.as_array()) out.push_back(v.as_string());
  return out;
}

}  // namespace

// The page names columns by the same table of header shapes (web/src/lib/model/columnNames.ts):
// repeated names, names equal to a made-unique one, blank headers (empty, white space alone, an
// index column's empty first cell) named "Column{n}" by position.
TEST(HeaderNames, UniqueNamesAsThePageNamesThem) {
  const char* root = std::getenv("KV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/web/src/lib/model/columnNames.cases.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto cases = kv::json::parse(text.str());
  ASSERT_TRUE(cases) << cases.error();
  ASSERT_FALSE(cases->as_array().empty());
  for (const auto& c : cases->as_array()) {
    const auto header = texts(*c.find("header"));
    const auto u = unique_header_names(header);
    EXPECT_EQ(u.names, texts(*c.find("names"))) << kv::json::to_string(*c.find("header"));
    // Each name finds its own column.
    const auto index = source_header_names(header);
    for (std::size_t p = 0; p < u.names.size(); ++p) EXPECT_EQ(column_index_by_name(index, u.names[p]), p);
  }
}

TEST(HeaderNames, UniqueNamesAndOccurrenceKeys) {
  auto u = unique_header_names(std::vector<std::string>{"id", "name", "id", "id_1"});
  EXPECT_EQ(u.original, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "id", "id_1"}));
  // A blank header was not renamed for another column's sake.
  EXPECT_EQ(unique_header_names(std::vector<std::string>{"", "a", ""}).original,
            (std::vector<std::optional<std::string>>(3)));

  // 200,000 equal headers: each takes the next suffix without retrying the earlier ones.
  std::vector<std::string> same(200'000, "col");
  auto many = unique_header_names(same);
  EXPECT_EQ(many.names[1], "col_1");
  EXPECT_EQ(many.names.back(), "col_199999");

  EXPECT_EQ(occurrence_key(12, "id"), std::string("\0occ\0"
                                                  "12\0id",
                                                  10));
}

// The name the user is shown finds its column first: a header whose own text equals another
// column's made-unique name never takes that name's column; the forms earlier data sets stored
// (the k-th column of a repeated name, another letter case held by one column) come after.
TEST(HeaderNames, TheShownNameFindsItsColumnBeforeAnyOtherForm) {
  struct Case {
    std::vector<std::string> header;
    std::vector<std::pair<std::string, std::optional<std::size_t>>> finds;
  };
  const Case cases[] = {
      {{"a", "a", "a_1"}, {{"a", 0}, {"a_1", 1}, {"a_1_1", 2}, {occurrence_key(1, "a"), 1}, {"A_1", 1}}},
      {{"k", "v", "\tv", "v"}, {{"v", 1}, {"\tv", 2}, {"v_1", 3}, {occurrence_key(1, "v"), 3}, {" v", std::nullopt}}},
      {{"id", " name", "name "}, {{" name", 1}, {"name ", 2}, {"name", std::nullopt}}},
      {{"id", "created", "x", "id", "created", "y"},
       {{"id_1", 3}, {"created_1", 4}, {occurrence_key(1, "created"), 4}, {occurrence_key(2, "id"), std::nullopt}}},
      // A blank header's own text, stored by earlier versions, finds it where one column has it.
      {{"id", "", "note"}, {{"Column2", 1}, {"", 1}, {"column2", 1}}},
      {{"", "mrn", " "}, {{"Column1", 0}, {"", 0}, {" ", 2}, {"Column3", 2}}},
      {{"", "x", ""}, {{"Column1", 0}, {"Column3", 2}, {"", std::nullopt}, {occurrence_key(1, ""), 2}}},
  };
  for (const auto& c : cases) {
    const auto index = source_header_names(c.header);
    const auto names = unique_header_names(c.header).names;
    for (std::size_t p = 0; p < names.size(); ++p) EXPECT_EQ(column_index_by_name(index, names[p]), p) << names[p];
    for (const auto& [name, at] : c.finds) EXPECT_EQ(column_index_by_name(index, name), at) << name;
  }
  EXPECT_EQ(chosen_column_text("id"), "\"id\"");
  EXPECT_EQ(chosen_column_text(occurrence_key(1, "id")), "\"id\" (the 2nd column of that name)");
  EXPECT_EQ(chosen_column_text(occurrence_key(10, "id")), "\"id\" (the 11th column of that name)");
}

// A stored filter read on the names shown: each column it names found as the export finds it
// (the shown name, another letter case only one column has, a blank header's own empty text),
// the period's chosen date columns too; a name no column has, and a period's "" (no column
// chosen), stay as stored.
TEST(HeaderNames, AStoredFilterNamesItsColumnsAsShown) {
  const std::vector<std::string> own = {"id", "Name", "", "a", "A"};
  const std::vector<std::string> shown = unique_header_names(own).names;
  ASSERT_EQ(shown, (std::vector<std::string>{"id", "Name", "Column3", "a", "A"}));
  const ColumnIndex index = source_header_names(own);
  struct Case {
    std::string stored, read;
  };
  const Case cases[] = {{"Name", "Name"},       {"name", "Name"}, {"NAME", "Name"}, {"", "Column3"},
                        {"column3", "Column3"}, {"a", "a"},       {"A", "A"},       {"nope", "nope"}};
  for (const auto& c : cases) {
    kv::records::RowFilter f;
    f.enabled = true;
    f.root.emplace();
    f.root->groups.emplace_back().conditions.push_back({c.stored, kv::records::FilterOperator::Eq, "x", {}});
    f.period.emplace();
    f.period->date_column = c.stored;
    f.period->start_column = c.stored;
    const auto read = filter_on_shown_names(f, index, shown);
    EXPECT_EQ(read.root->groups[0].conditions[0].column, c.read) << c.stored;
    EXPECT_EQ(*read.period->date_column, c.stored.empty() ? "" : c.read) << c.stored;
    EXPECT_EQ(*read.period->start_column, c.stored.empty() ? "" : c.read) << c.stored;
    EXPECT_FALSE(read.period->end_column) << c.stored;
  }
}
