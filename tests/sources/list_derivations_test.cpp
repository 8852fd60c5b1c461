/*
 * Pins the helpers that cut text into pieces, keep usable sample values and pick out slash date
 * formats. `joined` puts a bar after each piece, so an empty string means no pieces and a lone bar
 * means one empty piece. The pieces compared are views, so the text behind them must outlive the
 * comparison.
 */
#include "sources/list_derivations.h"

#include <gtest/gtest.h>

#include "support/joined.h"

using namespace kv;
using namespace kv::sources;
using kv::test::joined;

TEST(SourceListDerivations, TextPieces) {
  struct Case {
    std::vector<std::string_view> got;
    std::string expect;
  };
  // A lone carriage return stays in its line, and splitting ignores quotes.
  const Case cases[] = {
      {first_lines("a\r\nb\rc\n", 10), "a|b\rc|"},
      {first_lines("", 10), ""},
      {first_lines("\n", 10), "|"},
      {first_lines("1\n2\n3\n4\n5\n6\n7", 5), "1|2|3|4|5|"},
      {first_lines("x\r", 10), "x\r|"},
      {split_on_char(",a,,", ','), "|a|||"},
      {split_on_char("", ','), "|"},
      {split_on_char(R"("a,b",c)", ','), "\"a|b\"|c|"},
      {alphanumeric_runs("15/01/2024"), "15|01|2024|"},
      {alphanumeric_runs("10:30 pm"), "10|30|pm|"},
      {alphanumeric_runs("-5"), "|5|"},
      {alphanumeric_runs(""), "|"},
      {alphanumeric_runs("x²½é"), "x²½é|"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.got), c.expect);

  std::vector<std::string> values{" a ", "   ", "", "b"};
  EXPECT_EQ(joined(non_empty_trimmed_values(values)), "a|b|");
  std::vector<std::string_view> many(25, "2024-01-01");
  int asked = 0;
  // The counter proves that sampling stops asking once ten values are accepted, though 25 are on
  // offer.
  auto sample = sample_date_like_values(many, 10, [&](std::string_view) { return ++asked, true; });
  EXPECT_EQ(sample.size(), 10u);
  EXPECT_EQ(asked, 10);
}

TEST(SourceListDerivations, SlashFormats) {
  for (const char* f : {"%d/%m/%Y", "%m/%d/%Y %I:%M:%S %p", "%d/%m/%Y %H:%M:%S"}) EXPECT_TRUE(is_slash_date_format(f)) << f;
  // Near misses: the whole format must match, blanks included.
  for (const char* f : {"%d/%m/%y", "%Y/%m/%d", "%d-%m-%Y", "%d/%m/%Y %H:%M", " %d/%m/%Y", "%d/%m/%Y "})
    EXPECT_FALSE(is_slash_date_format(f)) << f;
  std::vector<std::string> formats{"%Y-%m-%d", "%m/%d/%Y", "%d.%m.%Y", "%d/%m/%Y"};
  auto pos = slash_format_positions(formats);
  ASSERT_EQ(pos.size(), 2u);
  // Positions refer to the list passed in, not to the matches.
  EXPECT_EQ(pos[0].first, 1u);
  EXPECT_EQ(pos[1].first, 3u);

}
