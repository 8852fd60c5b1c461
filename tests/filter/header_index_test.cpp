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
