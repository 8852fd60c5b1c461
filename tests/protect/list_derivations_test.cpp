/*
 * Checks small functions that turn text, records, queues and socket addresses into lists.
 * String-like results go through joined(), which flattens a list into one string, so a single
 * comparison covers the number, order and emptiness of the elements. The first two tests drive
 * most inputs from tables of results and expected strings, and the last one builds its records by
 * hand and also checks what is left in the source queue.
 */
#include "protect/list_derivations.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>

using namespace kv;
using namespace kv::protect;

namespace {

// The bar follows each element instead of separating them, so an empty list gives "" while a list
// with one empty string gives "|". The explicit std::string conversion lets it take both strings
// and string views.
template <class T>
std::string joined(const std::vector<T>& v) {
  std::string s;
  for (const auto& x : v) s += std::string(x) + "|";
  return s;
}

}  // namespace

TEST(ListDerivations, TextPieces) {
  struct Case {
    std::vector<std::string_view> got;
    std::string expect;
  };
  // A carriage return is dropped only right before a newline, so "x\r" keeps its own, and a final
  // newline opens no extra line. Splitting gives one more piece than there are separators: ",a,,"
  // has three commas and four pieces. Quotes do not protect a comma. A leading non-alphanumeric
  // character yields an empty first run, as in "-5", and letters and digits outside ASCII stay
  // inside a run.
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
  // All 25 values are acceptable and the limit is 10. The callback counts its calls, so asked ==
  // 10 shows that sampling stops once the limit is reached instead of testing the other 15.
  std::vector<std::string_view> many(25, "2024-01-01");
  int asked = 0;
  auto sample = sample_date_like_values(many, 10, [&](std::string_view) { return ++asked, true; });
  EXPECT_EQ(sample.size(), 10u);
  EXPECT_EQ(asked, 10);
}

TEST(ListDerivations, FormatsNamesAndPaths) {
  for (const char* f : {"%d/%m/%Y", "%m/%d/%Y %I:%M:%S %p", "%d/%m/%Y %H:%M:%S"}) EXPECT_TRUE(is_slash_date_format(f)) << f;
  // Near misses: a two-digit year, another order or separator, a time without seconds, and a space
  // at either end are all refused.
  for (const char* f : {"%d/%m/%y", "%Y/%m/%d", "%d-%m-%Y", "%d/%m/%Y %H:%M", " %d/%m/%Y", "%d/%m/%Y "})
    EXPECT_FALSE(is_slash_date_format(f)) << f;
  std::vector<std::string> formats{"%Y-%m-%d", "%m/%d/%Y", "%d.%m.%Y", "%d/%m/%Y"};
  // The number in each pair is the index in the input list, not in the filtered one: the slash
  // formats sit at 1 and 3 of four.
  auto pos = slash_format_positions(formats);
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[0].first, 1u);
  EXPECT_EQ(pos[1].first, 3u);

  struct Case {
    std::vector<std::string> got;
    std::string expect;
  };
  // Names split at dots, with empty parts kept and spaces around a dot trimmed. The dialect's
  // closing quote is doubled inside a part, so Patient]s becomes [Patient]]s]. Paths split on both
  // slash kinds and runs of them collapse. A "." survives only at the start, ".." is kept
  // unresolved, and a drive or share prefix is followed by a separate root element.
  const Case cases[] = {
      {quoted_identifier_parts("dbo.Patient]s", "sqlserver"), "[dbo]|[Patient]]s]|"},
      {quoted_identifier_parts("a..b", "sqlserver"), "[a]|[]|[b]|"},
      {quoted_identifier_parts("a.", "sqlserver"), "[a]|[]|"},
      {quoted_identifier_parts("shop.or`ders", "mysql"), "`shop`|`or``ders`|"},
      {quoted_identifier_parts("public . Patients", "postgresql"), "\"public\"|\"Patients\"|"},
      {quoted_identifier_parts("x\"y", "sqlite"), "\"x\"\"y\"|"},
      {path_components("reports\\2024//q1/"), "reports|2024|q1|"},
      {path_components("./a/./b/../c"), ".|a|b|..|c|"},
      {path_components("C:\\data\\x"), "C:|\\|data|x|"},
      {path_components("\\\\server\\share\\dir"), "\\\\server\\share|\\|dir|"},
      {path_components(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.got), c.expect);

  std::vector<records::CsvColumn> csv{{"a", "string", true, {}, {}, {}}, {"b]", "integer", false, {}, {}, {}}};
  EXPECT_EQ(joined(csv_column_names(csv)), "a|b]|");
  EXPECT_EQ(joined(bracketed_column_names(csv)), "[a]|[b]]|");
  auto infos = analysed_columns_to_infos(csv);
  EXPECT_EQ(joined(column_info_names(infos)), "a|b]|");
  // The type name is matched with its case, so "String" is left out.
  std::vector<records::ColumnInfo> typed{{"s", "string", true}, {"S", "String", true}, {"i", "integer", false}};
  EXPECT_EQ(joined(string_typed_columns(typed)), "s|");
}

TEST(ListDerivations, RecordsQueuesAndUnits) {
  auto rows = json::parse(R"([{"a":1},null,{},5,[1]])");
  // Null, the number and the array are dropped, while the empty object stays as an empty row: five
  // entries give two maps.
  auto maps = json_objects_to_row_maps(rows->as_array());
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].at("a"), json::Value(std::uint64_t{1}));
  EXPECT_TRUE(maps[1].empty());

  std::deque<int> q;
  for (int i = 0; i < 120; ++i) q.push_back(i);
  // The batch is removed from the front of q in order: 120 entries become a batch of 0 to 49 and a
  // queue of 70 starting at 50.
  auto batch = take_log_batch(q, 50);
  EXPECT_EQ(batch.size(), 50u);
  EXPECT_EQ(batch.front(), 0);
  EXPECT_EQ(q.size(), 70u);
  EXPECT_EQ(q.front(), 50);
  std::deque<int> empty;
  EXPECT_TRUE(take_log_batch(empty, 50).empty());

  std::map<std::string, std::string> fields;
  for (int i = 0; i < 24; ++i) fields["k" + std::to_string(100 + i)] = "v";
  fields["Zeta"] = "z";
  // The map orders keys by byte, so "Zeta" comes before the k keys although it was added last. Of
  // 25 fields, 20 are kept, with the callback's changes applied.
  auto first = first_sanitised_fields(fields, 20, [](std::string k, std::string v) { return std::pair(k, v + "!"); });
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>("Zeta", "z!")));

  std::vector<records::PreflightCheck> checks{{"a", "A", true, "", {}}, {"b", "B", false, "", {}}, {"c", "C", true, "", {}}};
  EXPECT_EQ(joined(failed_check_ids(checks)), "b|");
  EXPECT_EQ(joined(failed_check_names(checks)), "B|");

  std::vector<records::EndpointCheck> ends(2);
  ends[0].name = "dns-failed-https-ok";
  ends[0].https.ok = true;
  ends[1].name = "https-failed";
  auto failed = failed_endpoint_results(ends);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->name, "https-failed");

  sockaddr_in a{}, b{};
  a.sin_family = b.sin_family = AF_INET;
  a.sin_addr.s_addr = b.sin_addr.s_addr = htonl(0x7F000001);
  a.sin_port = htons(80);
  b.sin_port = htons(443);
  addrinfo second{};
  second.ai_family = AF_INET;
  second.ai_addr = reinterpret_cast<sockaddr*>(&b);
  addrinfo head{};
  head.ai_family = AF_INET;
  head.ai_addr = reinterpret_cast<sockaddr*>(&a);
  head.ai_next = &second;
  EXPECT_EQ(joined(collect_resolved_addresses(&head)), "127.0.0.1|127.0.0.1|");

  // The result ends with a zero unit, even for empty text. U+1F600 needs a surrogate pair: less
  // 0x10000 it is 0xF600, whose upper ten bits (0x3D) give 0xD83D and lower ten (0x200) give
  // 0xDE00.
  EXPECT_EQ(encode_utf16(""), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(encode_utf16("€"), (std::vector<std::uint16_t>{0x20AC, 0}));
  EXPECT_EQ(encode_utf16("\U0001F600"), (std::vector<std::uint16_t>{0xD83D, 0xDE00, 0}));
}
