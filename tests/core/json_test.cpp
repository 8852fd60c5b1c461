/*
 * Checks the JSON writer and reader against exact texts, since number forms, layout and error
 * messages are all compared character by character. Writing covers floats, string escapes and the
 * compact and indented layouts. Reading covers the number kinds, repeated keys, error positions,
 * the nesting limit and invalid UTF-8. Reading has two paths: one yields a value with sorted,
 * unique keys, the other a document that keeps its members as written.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv::json;

TEST(JsonWrite, ShortestFloatForms) {
  // Uses a new writer for each number, so nothing carries over between cases.
  auto written = [](double d) {
    Writer w;
    w.number(d);
    return w.take();
  };
  struct Case {
    double in;
    const char* out;
  };
  // The rows pin where the form changes: 1e15 is written out but 1e16 gets an exponent, and
  // 0.00001 is written out but 1e-6 is not. Whole numbers without an exponent keep ".0", which
  // makes them read back as floats. The largest double and the smallest positive one are included.
  const Case cases[] = {
      {50.0, "50.0"},
      {12.5, "12.5"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {123456.789, "123456.789"},
      {0.0, "0.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.in), c.out) << c.in;
  // JSON has no spelling for NaN or infinity, so both become null and the output stays valid.
  EXPECT_EQ(written(std::nan("")), "null");
  EXPECT_EQ(written(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWrite, StringEscapesAndInvalidUtf8) {
  struct Case {
    std::string in;
    const char* out;
  };
  // Bytes that aren't valid UTF-8 turn into U+FFFD (EF BF BD) instead of failing the write. The
  // encoded surrogate ED A0 80 gives three of them, one for each byte. Valid non-ASCII text and
  // the slash pass through unescaped.
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\r\t\b\f", R"("line\nbreak\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"/é€😀", "\"/é€😀\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(JsonWrite, CompactAndPrettyLayout) {
  const Value v(Object{{"a", Value(1)},
                       {"b", Value(Array{Value(true), Value(nullptr)})},
                       {"c", Value(Object{})},
                       {"d", Value(Array{})}});
  EXPECT_EQ(to_string(v), R"({"a":1,"b":[true,null],"c":{},"d":[]})");
  // Indentation is two blanks a level, while an empty object or array stays on one line as {} or
  // [].
  EXPECT_EQ(to_string(v, true), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(JsonRead, ValuesAndNumberKinds) {
  // The kind follows the spelling and the range: 2.0 is a float because of its fraction, and
  // 18446744073709551615 (2^64 - 1) still fits an unsigned integer. One more no longer fits and
  // becomes a float.
  auto v = parse(
      R"( {"b": [1, -1, 1.5, 2.0, 18446744073709551615, 18446744073709551616, -0], "a": "x\u00e9\ud83d\ude00"} )");
  ASSERT_TRUE(v) << v.error();
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key, "a");  // parsed-value objects are in key order
  EXPECT_EQ(o[0].value.as_string(), "xé😀");
  const auto& a = o[1].value.as_array();
  EXPECT_EQ(a[0].type(), Type::UInt);
  EXPECT_EQ(a[1].type(), Type::Int);
  EXPECT_EQ(a[2].type(), Type::Float);
  EXPECT_EQ(a[3].type(), Type::Float);
  EXPECT_EQ(a[4].as_uint(), 18446744073709551615ull);
  EXPECT_EQ(a[5].type(), Type::Float);
  EXPECT_EQ(describe(a[3]), "floating point `2.0`");
  EXPECT_EQ(describe(a[1]), "integer `-1`");
}

TEST(JsonRead, RepeatedKeyKeepsLastOnValuePath) {
  auto v = parse(R"({"k":1,"a":0,"k":2})");
  ASSERT_TRUE(v);
  // The second "k" replaces the value of the first, so two members remain and "k" is 2.
  ASSERT_EQ(v->as_object().size(), 2u);
  EXPECT_EQ(v->find("k")->as_uint(), 2u);
  auto d = parse_document(R"({"k":1,"a":0,"k":2})");
  EXPECT_EQ(d.root.as_object().size(), 3u);  // document path keeps every member in text order
  EXPECT_EQ(d.root.as_object()[0].key, "k");
}

TEST(JsonRead, SyntaxErrorsWithPositions) {
  struct Case {
    const char* in;
    const char* err;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"{\n  \"a\": ?\n}", "expected value at line 2 column 8"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error(), c.err) << c.in;
  }
}

TEST(JsonRead, NestingLimitIs127Levels) {
  // 127 open arrays are accepted. The 128th bracket exceeds the limit, and the error gives its own
  // place, column 128.
  std::string ok(127, '['), too_deep(128, '[');
  ok += std::string(127, ']');
  too_deep += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  auto r = parse(too_deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // These objects are never closed, but the limit is met at the 128th brace, before the text runs
  // out. The error must therefore be about depth, not about the end of the input.
  std::string objs;
  for (int i = 0; i < 200; ++i) objs += "{\"a\":";
  auto o = parse(objs);
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().starts_with("recursion limit exceeded")) << o.error();
}

TEST(JsonRead, InvalidUtf8InStringsBecomesReplacement) {
  // A bad byte within a string is replaced as in the writer and doesn't make the parse fail.
  auto v = parse("\"a\xff\"");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\xEF\xBF\xBD");
}
