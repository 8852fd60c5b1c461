/*
 * Runs the text-to-JSON converters over a table of inputs and checks that date-like texts matching
 * no format come back as strings and raise a failure counter.
 */
#include "database/value_converters.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::database;

TEST(ValueConverters, FromTables) {
  struct Case {
    ValueConverter convert;
    std::string_view text;
    // Expected serialized form, so the JSON type is checked too: 2.5 is a number, "2.5" in quotes
    // would be a string.
    std::string json;
  };
  // Unparsable numbers give 0, not null; 9223372036854775808 is one above the signed 64-bit
  // maximum, so it gives 0 too. An unrecognised boolean keeps its blanks (" maybe"), while
  // detection trims plain text (" north ").
  const Case cases[] = {
      {convert_as_text, "", R"("")"},
      {convert_as_text, " a ", R"(" a ")"},
      {convert_as_text_or_null, " \t", "null"},
      {convert_as_text_or_null, " a ", R"(" a ")"},
      {convert_as_integer, "12.0", "0"},
      {convert_as_integer, "abc", "0"},
      {convert_as_integer, "", "0"},
      {convert_as_integer, "-", "0"},
      {convert_as_integer, " +42 ", "42"},
      {convert_as_integer, "9223372036854775808", "0"},
      {convert_as_float, "1e3", "1000.0"},
      {convert_as_float, "inf", "0.0"},
      {convert_as_float, "NaN", "0.0"},
      {convert_as_float, " -2.5 ", "-2.5"},
      {convert_as_boolean, " YES ", "true"},
      {convert_as_boolean, "0", "false"},
      {convert_as_boolean, " maybe", R"(" maybe")"},
      {convert_as_detected, "  ", "null"},
      {convert_as_detected, "0", "0"},
      {convert_as_detected, "2.50", "2.5"},
      {convert_as_detected, "True", "true"},
      {convert_as_detected, "no", "false"},
      {convert_as_detected, "15/01/2024", R"("2024-01-15T00:00:00")"},
      {convert_as_detected, "2024-01-15 10:30:45", R"("2024-01-15T10:30:45")"},
      {convert_as_detected, " north ", R"("north")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_string(c.convert(c.text)), c.json) << c.text;
}

TEST(ValueConverters, DateLikeTextsThatMatchNoFormatAreCounted) {
  // Compared as a difference, so counts left by earlier conversions in the same process don't
  // matter.
  const auto before = detected_date_failures();
  EXPECT_EQ(json::to_string(convert_as_detected("2024-01-15 10:30:45.5")), R"("2024-01-15 10:30:45.5")");
  EXPECT_EQ(json::to_string(convert_as_detected("2024-13-45 10:00")), R"("2024-13-45 10:00")");
  // One for the fractional seconds, one for month 13.
  EXPECT_EQ(detected_date_failures(), before + 2);
}
