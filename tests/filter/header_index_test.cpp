#include "filter/header_index.h"

#include <gtest/gtest.h>

using namespace kv::filter;

TEST(HeaderNames, UniqueNamesAndOccurrenceKeys) {
  auto u = unique_header_names(std::vector<std::string>{"id", "name", "id", "id_1"});
  EXPECT_EQ(u.names, (std::vector<std::string>{"id", "name", "id_1", "id_1_1"}));
  EXPECT_EQ(u.original, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "id", "id_1"}));
  auto e = unique_header_names(std::vector<std::string>{"", ""});
  EXPECT_EQ(e.names, (std::vector<std::string>{"", "_1"}));

  EXPECT_EQ(occurrence_key(12, "id"), std::string("\0occ\0" "12\0id", 10));
}
