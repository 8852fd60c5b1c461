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
  for (const char* bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(utf8::valid(bad)) << bad;
  // Long texts, read eight ASCII bytes at a time: a fault or a character at every place around
  // and across the eight-byte steps.
  for (std::size_t at = 0; at <= 17; ++at) {
    for (const std::string bad : {"\xFF", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"}) {
      const std::string text = std::string(at, 'a') + bad + std::string(9, 'b');
      EXPECT_FALSE(utf8::valid(text)) << at << " " << text;
      EXPECT_FALSE(utf8::valid(std::string(at, 'a') + bad)) << at;
    }
    for (const std::string good : {"\xC3\xAB", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
      EXPECT_TRUE(utf8::valid(std::string(at, 'a') + good + std::string(9, 'b'))) << at;
  }
  EXPECT_EQ(utf8::lossy("a\xFF"
                        "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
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
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not White_Space
      {"x\xC2", "x\xC2"},                  // a cut-off sequence stays
      {" \xFF ", "\xFF"},
      {"\xC2\x85", ""},
      {"", ""},
  };
  for (const auto& [in, out] : trims) EXPECT_EQ(text::trim(in), out) << in;
  EXPECT_EQ(text::remove_white_space(" 41 23\xC2\xA0"
                                     "45\t"),
            "412345");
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
      {"Content-Type", "content-type", true}, {"CSV", "csv", true},   {"csv", "csvx", false},
      {"\xC3\x89", "\xC3\xA9", false},        {"[@x]", "[@X]", true}, {"", "", true},
  };
  for (const auto& [a, b, want] : same) EXPECT_EQ(text::ascii_iequals(a, b), want) << a << " " << b;
  EXPECT_EQ(text::ascii_lower("HTTPS://Host.Example/É"), "https://host.example/É");
  EXPECT_TRUE(text::ascii_istarts_with("March 2024", "mar"));
  EXPECT_FALSE(text::ascii_istarts_with("Ma", "mar"));

  const std::pair<std::vector<std::string>, std::string> joins[] = {
      {{}, ""}, {{"a"}, "a"}, {{"a", "b", "c"}, "a, b, c"}, {{"", "b"}, ", b"}, {{"a", ""}, "a, "}};
  for (const auto& [items, want] : joins) EXPECT_EQ(text::join(items, ", "), want);
  const std::vector<int> numbers{3, 1, 2};
  EXPECT_EQ(text::join(numbers, "; ", [](int n) { return std::to_string(n * 10); }), "30; 10; 20");
  EXPECT_EQ(text::join(std::vector<int>{}, "; ", [](int n) { return std::to_string(n); }), "");
}

TEST(Text, SplitHexDigitsAndPercentDecoding) {
  const std::pair<std::vector<std::string_view>, std::vector<std::string_view>> splits[] = {
      {text::split(",a,,", ','), {"", "a", "", ""}},         {text::split("", ','), {""}},
      {text::split(R"("a,b",c)", ','), {"\"a", "b\"", "c"}},  // quotes are not looked at
      {text::split("1.2.3", '.'), {"1", "2", "3"}},          {text::split("abc", '.'), {"abc"}},
  };
  for (const auto& [got, want] : splits) EXPECT_EQ(got, want);

  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'g', -1},  {'G', -1},
                                         {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC3', -1}};
  for (const auto& [c, want] : digits) EXPECT_EQ(text::hex_digit_value(c), want) << c;

  const std::tuple<std::string_view, std::string_view, bool> decoded[] = {
      {"a%20b", "a b", true},
      {"%41%6a%4A", "AjJ", true},
      {"%00x", std::string_view("\0x", 2), true},
      {"100%", "100%", false},    // a percent at the end stays
      {"%4", "%4", false},        // one digit is no escape
      {"%zz%41", "%zzA", false},  // the bad escape stays, the good one after it is decoded
      {"%%41", "%A", false},
      {"", "", true},
  };
  for (const auto& [in, text_want, well_formed] : decoded) {
    const auto got = text::percent_decode(in);
    EXPECT_EQ(got.text, text_want) << in;
    EXPECT_EQ(got.well_formed, well_formed) << in;
  }
}

TEST(Number, IntegerAndFloatLiterals) {
  EXPECT_EQ(number::parse_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", "+", "9223372036854775808", " 1", "1.0", "0x1"})
    EXPECT_FALSE(number::parse_int64(bad)) << bad;

  const std::pair<std::string, double> floats[] = {
      {"1.5", 1.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"+2e3", 2000.0},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0.0},
      {"INF", INFINITY},
      {"-Infinity", -INFINITY},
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
  const std::pair<const char*, double> exact[] = {
      {"1.50", 1.5},
      {"0.1", 0.1},
      {"-2e3", -2000.0},
      {"007", 7.0},
      {"9007199254740992", 9007199254740992.0},
      {"-0.000", -0.0},
      // Leading zeros, zeros after the point, zeros of a whole number.
      {"000123.4500", 123.45},
      {"0.000001000", 1e-6},
      {"1.2300000000000000000000000", 1.23},
      {"100", 100.0},
      {"-00.0", -0.0},
      // The exponent forms: either letter, signed, with leading zeros, with a point at either end.
      {"1E5", 1e5},
      {"1e+05", 1e5},
      {"12.5e-1", 1.25},
      {"1000.000e-3", 1.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1.e2", 100.0},
      {".5e1", 5.0},
      {"+5", 5.0},
      {"0e99999999999999", 0.0},
      {"-0e-5", -0.0},
      // 17 digits and more where the double's shortest digits are the same value.
      {"12345678901234568", 12345678901234568.0},
      {"123456789012345680", 123456789012345680.0},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"5e-324", 5e-324}};
  for (const auto& [in, want] : exact) {
    auto v = number::parse_exact_double(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(*v, want) << in;
    EXPECT_EQ(std::signbit(*v), std::signbit(want)) << in;
  }
  for (const char* inexact : {"1e400",
                              "1e-400",
                              "9007199254740993",
                              "0.1000000000000000055511151231257827",
                              "inf",
                              "nan",
                              "",
                              "abc",
                              "1.2.3",
                              "12345678901234567",
                              "1234567890123456789",
                              "4.9406564584124654e-324",
                              "0.30000000000000001",
                              ".",
                              "e5",
                              "1e",
                              "1e+",
                              "-",
                              "1 ",
                              " 1",
                              "0x10",
                              "1e5.0"})
    EXPECT_FALSE(number::parse_exact_double(inexact)) << inexact;

  const std::pair<double, std::string> texts[] = {{0.1, "0.1"},
                                                  {-1234.5, "-1234.5"},
                                                  {1e21, "1000000000000000000000"},
                                                  {1.5e-7, "0.00000015"},
                                                  {3.14159265358979e300, "314159265358979" + std::string(286, '0')},
                                                  {-0.0, "-0"},
                                                  {0.0, "0"}};
  for (const auto& [d, want] : texts) EXPECT_EQ(number::plain_number_text(d), want) << d;
  EXPECT_EQ(number::plain_number_text(0.1f), "0.1");
  EXPECT_EQ(number::plain_number_text(3.4e38f), "340000000000000000000000000000000000000");
}

TEST(OsError, MessageAndNumber) {
  EXPECT_EQ(os_error_message(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}
