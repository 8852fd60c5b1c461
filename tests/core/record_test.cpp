#include "core/record.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::rec;

namespace {

enum class Logic { And, Or };
enum class Op { Eq, Neq, Contains };

struct Inner {
  std::string name;
  std::optional<std::uint8_t> small;
};

struct Outer {
  std::string path;
  bool flag = true;
  std::optional<Inner> inner;
  std::vector<std::string> items;
  Logic logic = Logic::And;
  std::optional<double> ratio;
  std::uint64_t count = 0;
};

}  // namespace

template <>
struct kv::rec::EnumTraits<Logic> {
  static constexpr std::array<std::string_view, 2> names{"and", "or"};
};
template <>
struct kv::rec::EnumTraits<Op> {
  static constexpr std::array<std::string_view, 3> names{"eq", "neq", "contains"};
};
template <>
struct kv::rec::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(req("name", &Inner::name), opt("small", &Inner::small, true));
};
template <>
struct kv::rec::RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(
      req("path", &Outer::path), def("flag", &Outer::flag), opt("inner", &Outer::inner), def("items", &Outer::items),
      def("logic", &Outer::logic), opt("ratio", &Outer::ratio, true), def("count", &Outer::count));
};

namespace {

std::string value_error(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto r = from_value<Outer>(*v);
  return r ? "ok" : r.error();
}

std::string text_error(const char* text) {
  auto r = from_text<Outer>(text);
  return r ? "ok" : r.error();
}

}  // namespace

TEST(RecordDecode, ParsedValuePathMessages) {
  struct Case {
    const char* in;
    const char* err;
  };
  const Case cases[] = {
      {R"({"path":"p"})", "ok"},
      {R"(null)", "invalid type: null, expected struct Outer"},
      {R"(5)", "invalid type: integer `5`, expected struct Outer"},
      {R"("s")", "invalid type: string \"s\", expected struct Outer"},
      {R"({})", "missing field `path`"},
      {R"({"path":"p","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"path":"p","flag":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"path":1})", "invalid type: integer `1`, expected a string"},
      {R"({"path":"p","items":null})", "invalid type: null, expected a sequence"},
      {R"({"path":"p","items":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"path":"p","count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"p","count":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"path":"p","inner":{"name":"n","small":300}})", "invalid value: integer `300`, expected u8"},
      {R"({"path":"p","inner":{}})", "missing field `name`"},
      {R"({"path":"p","ratio":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"path":"p","ratio":3})", "ok"},
      {R"({"path":"p","logic":"AND"})", "unknown variant `AND`, expected `and` or `or`"},
      {R"({"path":"p","logic":{"or":null}})", "ok"},
      {R"({"path":"p","logic":{"or":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"path":"p","logic":{}})", "invalid value: map, expected map with a single key"},
      {R"({"path":"p","logic":{"and":null,"or":null}})", "invalid value: map, expected map with a single key"},
      {R"({"path":"p","logic":null})", "invalid type: null, expected string or map"},
      {R"({"path":"p","unknown":{"deep":[1,2,{}]}})", "ok"},
      // two faults: the smaller key is reported; a missing field only after every member decoded
      {R"({"items":5,"flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"Path":"p"})", "missing field `path`"},
      // positional form
      {R"(["p"])", "invalid length 2, expected struct Outer with 7 elements"},
      {R"(["p",true,null])", "ok"},
      {R"([])", "invalid length 0, expected struct Outer with 7 elements"},
      {R"(["p",true])", "invalid length 2, expected struct Outer with 7 elements"},
      {R"(["p",true,null,[],"or",null,1,"extra"])", "invalid length 8, expected fewer elements in array"},
      {R"(["p",true,null,[],"bad",null,1,"extra"])", "unknown variant `bad`, expected `and` or `or`"},
      {R"(["p",true,[]])", "invalid length 0, expected struct Inner with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.in), c.err) << c.in;
}

TEST(RecordDecode, DefaultsAndValues) {
  auto v = json::parse(R"({"path":"p","inner":["n"],"logic":"or","ratio":null,"items":["x"]})");
  auto r = from_value<Outer>(*v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->inner->name, "n");
  EXPECT_FALSE(r->inner->small);
  EXPECT_EQ(r->logic, Logic::Or);
  EXPECT_FALSE(r->ratio);
  EXPECT_EQ(r->items, std::vector<std::string>{"x"});
}

TEST(RecordDecode, TextPathMessagesCarryPositions) {
  struct Case {
    const char* in;
    const char* err;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"path":"p"})", "ok"},
      {R"({"path":"p"} x)", "trailing characters at line 1 column 14"},
      {R"({"path":"p","path":"q"})", "duplicate field `path` at line 1 column 18"},
      {"{\n  \"flag\": true\n}", "missing field `path` at line 3 column 1"},
      {R"({"path":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"path":"p","items":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"path":"p","count":256.5})", "invalid type: floating point `256.5`, expected u64 at line 1 column 25"},
      {R"(["p",true,null,[],"or",null,1,"x"])", "trailing characters at line 1 column 31"},
      {R"(["p",true])", "invalid length 2, expected struct Outer with 7 elements at line 1 column 10"},
      // a fault before a later syntax error is the one reported, a syntax error before a fault wins
      {R"({"path":5,"x":)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"x":[1,2,,"path":5})", "expected value at line 1 column 11"},
      {R"({"path":"p","flag":trux})", "expected ident at line 1 column 23"},
      {R"({"path":"p","flag":tru)", "EOF while parsing a value at line 1 column 22"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.in), c.err) << c.in;
}

TEST(RecordWrite, DeclaredOrderNullsAndPretty) {
  Outer o;
  o.path = "a\"b";
  o.inner = Inner{"n", 7};
  o.ratio = 50.0;
  EXPECT_EQ(
      to_json(o),
      R"({"path":"a\"b","flag":true,"inner":{"name":"n","small":7},"items":[],"logic":"and","ratio":50.0,"count":0})");
  o.inner.reset();
  o.ratio.reset();
  EXPECT_EQ(to_json(o), R"({"path":"a\"b","flag":true,"inner":null,"items":[],"logic":"and","ratio":null,"count":0})");
  auto pretty = to_pretty_json(o);
  EXPECT_TRUE(pretty.starts_with("{\n  \"path\": "));
  EXPECT_TRUE(pretty.ends_with("\n}"));
  auto back = from_text<Outer>(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_json(*back), to_json(o));
}

TEST(RecordDecode, OneOrManyAndWordSizeCounts) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"("a")", "[a]"},
      {R"(["a","b"])", "[a,b]"},
      {R"([])", "[]"},
      {R"(null)", "[]"},
      {R"(5)", "data did not match any variant of untagged enum OneOrMany"},
      {R"(["a",5])", "data did not match any variant of untagged enum OneOrMany"},
  };
  for (const auto& c : cases) {
    auto r = from_value<OneOrMany<std::string>>(*json::parse(c.in));
    std::string got = "[";
    if (r)
      for (std::size_t i = 0; i < r->size(); ++i) got += (i ? "," : "") + (*r)[i];
    EXPECT_EQ(r ? got + "]" : r.error(), c.out) << c.in;
  }
  EXPECT_EQ(to_json(OneOrMany<std::string>{"x"}), R"(["x"])");

  EXPECT_EQ(from_value<Usize>(*json::parse("18446744073709551615"))->value, 18446744073709551615u);
  EXPECT_EQ(from_value<Usize>(*json::parse("-1")).error(), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(from_value<Usize>(*json::parse("1.0")).error(), "invalid type: floating point `1.0`, expected usize");
  EXPECT_EQ(to_json(Usize{7}), "7");
}
