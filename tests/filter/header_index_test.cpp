#include "filter/header_index.h"

#include <gtest/gtest.h>

using namespace kv::filter;

TEST(HeaderNames, UniqueNamesAndOccurrenceKeys) {
  auto u = unique_header_names(std::vector<std::string>{"id", "name", "id", "id_1"});
  EXPECT_EQ(u.names, (std::vector<std::string>{"id", "name", "id_1", "id_1_1"}));
  EXPECT_EQ(u.original, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "id", "id_1"}));
  auto e = unique_header_names(std::vector<std::string>{"", ""});
  EXPECT_EQ(e.names, (std::vector<std::string>{"", "_1"}));
  // A suffixed name taken earlier is skipped; a later equal header takes the next free suffix.
  auto s = unique_header_names(std::vector<std::string>{"a_2", "a", "a", "a", "a_1", "a"});
  EXPECT_EQ(s.names, (std::vector<std::string>{"a_2", "a", "a_1", "a_3", "a_1_1", "a_4"}));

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
