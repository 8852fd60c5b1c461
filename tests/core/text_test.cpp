#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/number.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/utf8.h"

using namespace kv;

TEST(Utf8, ValidityLossyFormAndDecoding) {
  EXPECT_TRUE(utf8::valid("żółw €"));
  for (const char* bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) EXPECT_FALSE(utf8::valid(bad)) << bad;
  EXPECT_EQ(utf8::lossy("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8::lossy("żółw"), "żółw");
  EXPECT_EQ(utf8::lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // one replacement per byte

  EXPECT_TRUE(utf8::check("ok €"));
  EXPECT_EQ(utf8::check("ab\xFF").error(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8::check("\xE2\x82").error(), "incomplete utf-8 byte sequence from index 0");
  EXPECT_EQ(utf8::check("\xE2\x82x").error(), "invalid utf-8 sequence of 2 bytes from index 0");

  std::string s = "a\xE2\x82\xAC\xFF";
  std::size_t i = 0;
  EXPECT_EQ(utf8::next(s, i), U'a');
  EXPECT_EQ(utf8::next(s, i), U'€');
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(utf8::next(s, i), U'\uFFFD');
  EXPECT_EQ(i, 5u);
}

TEST(Text, TrimRemoveAndCaseTable) {
  const std::pair<std::string, std::string> trims[] = {
      {"  a b\t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},         // no-break space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // zero-width space is not White_Space
      {"x\xC2", "x\xC2"},                      // a cut-off sequence stays
      {" \xFF ", "\xFF"},
      {"\xC2\x85", ""},
      {"", ""},
  };
  for (const auto& [in, out] : trims) EXPECT_EQ(text::trim(in), out) << in;
  EXPECT_EQ(text::remove_white_space(" 41 23\xC2\xA0" "45\t"), "412345");
  EXPECT_EQ(text::to_lower("ÉTÉ.JSON"), "été.json");
  EXPECT_EQ(text::to_lower("İ"), "i\xCC\x87");  // full mapping, not one code point for one
  EXPECT_EQ(text::to_upper("straße"), "STRASSE");
  EXPECT_EQ(text::to_lower("AB\xFF"), "AB\xFF");  // not UTF-8: unchanged
  EXPECT_TRUE(text::is_alphanumeric(U'½'));
  EXPECT_FALSE(text::is_alphanumeric(U'-'));
}

TEST(Text, AsciiCaseAndJoin) {
  // Only ASCII letters fold: other bytes (UTF-8 letters too) compare as they are.
  const std::tuple<std::string_view, std::string_view, bool> same[] = {
      {"Content-Type", "content-type", true}, {"CSV", "csv", true},     {"csv", "csvx", false},
      {"\xC3\x89", "\xC3\xA9", false},          {"[@x]", "[@X]", true},  {"", "", true},
  };
  for (const auto& [a, b, want] : same) EXPECT_EQ(text::ascii_iequals(a, b), want) << a << " " << b;
  EXPECT_EQ(text::ascii_lower("HTTPS://Host.Example/É"), "https://host.example/É");
  EXPECT_TRUE(text::ascii_istarts_with("March 2024", "mar"));
  EXPECT_FALSE(text::ascii_istarts_with("Ma", "mar"));

  const std::pair<std::vector<std::string>, std::string> joins[] = {
      {{}, ""}, {{"a"}, "a"}, {{"a", "b", "c"}, "a, b, c"}, {{"", "b"}, ", b"}, {{"a", ""}, "a, "}};
  for (const auto& [items, want] : joins) EXPECT_EQ(text::join(items, ", "), want);
}

TEST(Number, IntegerAndFloatLiterals) {
  EXPECT_EQ(number::parse_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", "+", "9223372036854775808", " 1", "1.0", "0x1"}) EXPECT_FALSE(number::parse_int64(bad)) << bad;

  const std::pair<std::string, double> floats[] = {
      {"1.5", 1.5}, {"-.5", -0.5}, {"5.", 5.0}, {"+2e3", 2000.0}, {"1e400", INFINITY}, {"-1e400", -INFINITY},
      {"1e-400", 0.0}, {"INF", INFINITY}, {"-Infinity", -INFINITY},
      // Beyond the double range the magnitude decides, however the literal is written.
      {"0." + std::string(400, '0') + "1", 0.0},
      {"1" + std::string(400, '0') + "e-1", INFINITY},
      {"0.0001e-400", 0.0},
  };
  for (const auto& [in, want] : floats) {
    auto v = number::parse_float_literal(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(*v, want) << in;
  }
  EXPECT_TRUE(std::isnan(*number::parse_float_literal("nan")));
  EXPECT_TRUE(std::signbit(*number::parse_float_literal("-1e-400")));
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "1.2.3", " 1", "infinite", "0x10"})
    EXPECT_FALSE(number::parse_float_literal(bad)) << bad;
}

// A number written as text keeps its value: exactly read or not at all, and written with the
// shortest digits that read back, never the binary value's further digits.
TEST(Number, ExactValuesAndPlainTexts) {
  const std::pair<const char*, double> exact[] = {{"1.50", 1.5}, {"0.1", 0.1}, {"-2e3", -2000.0}, {"007", 7.0},
                                                  {"9007199254740992", 9007199254740992.0}, {"-0.000", -0.0}};
  for (const auto& [in, want] : exact) {
    auto v = number::parse_exact_double(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(*v, want) << in;
  }
  for (const char* inexact : {"1e400", "1e-400", "9007199254740993", "0.1000000000000000055511151231257827", "inf", "nan", "", "abc", "1.2.3"})
    EXPECT_FALSE(number::parse_exact_double(inexact)) << inexact;

  const std::pair<double, std::string> texts[] = {
      {0.1, "0.1"}, {-1234.5, "-1234.5"}, {1e21, "1000000000000000000000"}, {1.5e-7, "0.00000015"},
      {3.14159265358979e300, "314159265358979" + std::string(286, '0')}, {-0.0, "-0"}, {0.0, "0"}};
  for (const auto& [d, want] : texts) EXPECT_EQ(number::plain_number_text(d), want) << d;
  EXPECT_EQ(number::plain_number_text(0.1f), "0.1");
  EXPECT_EQ(number::plain_number_text(3.4e38f), "340000000000000000000000000000000000000");
}

TEST(OsError, MessageAndNumber) {
  EXPECT_EQ(os_error_message(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}
