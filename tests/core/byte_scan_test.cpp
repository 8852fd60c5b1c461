// The byte classes of the CSV and JSON writers, found sixteen bytes at a time: every byte value
// at every place of texts of every size around the group sizes, alone and before a later special
// byte (the first one is found).
#include "core/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

using namespace kv;

TEST(ByteScan, EveryByteAtEveryPlace) {
  auto csv = [](unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  auto json = [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; };
  EXPECT_EQ(bytes::find_csv_special(""), 0u);
  EXPECT_EQ(bytes::find_json_special(""), 0u);
  for (std::size_t size = 1; size <= 50; ++size) {
    // The text sits at an odd place inside a larger one, whose bytes around it are special.
    std::string outer(size + 2, '"');
    const std::string_view text = std::string_view(outer).substr(1, size);
    std::fill(outer.begin() + 1, outer.end() - 1, 'x');
    EXPECT_EQ(bytes::find_csv_special(text), size) << size;
    EXPECT_EQ(bytes::find_json_special(text), size) << size;
    for (std::size_t at = 0; at < size; ++at)
      for (int b = 0; b < 256; ++b) {
        outer[1 + at] = static_cast<char>(b);
        const auto c = static_cast<unsigned char>(b);
        ASSERT_EQ(bytes::find_csv_special(text), csv(c) ? at : size) << size << " " << at << " " << b;
        ASSERT_EQ(bytes::find_json_special(text), json(c) ? at : size) << size << " " << at << " " << b;
        ASSERT_EQ(bytes::any_csv_special(text), csv(c));
        // With a quote at the last place too, the earlier byte is still the one found.
        if (at + 1 < size) {
          outer[size] = '"';
          ASSERT_EQ(bytes::find_csv_special(text), csv(c) ? at : size - 1) << size << " " << at << " " << b;
          ASSERT_EQ(bytes::find_json_special(text), json(c) ? at : size - 1) << size << " " << at << " " << b;
          outer[size] = 'x';
        }
        outer[1 + at] = 'x';
      }
  }
}

// A byte counted sixteen at a time, over runs long enough to fill the byte counters many times
// and at every offset and tail length, agrees with a count byte by byte.
TEST(ByteScan, CountAgreesWithByteByByte) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += (i % 3 == 0) ? '\n' : (i % 7 == 0 ? '\xC3' : (i % 5 == 0 ? '"' : 'a'));
  text += std::string(9000, '\n') + std::string(9000, '"');
  for (const char c : {'\n', '"', '\xC3'})
    for (std::size_t from : {0u, 1u, 5u, 15u})
      for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4079u, 4080u, 4096u, 12000u, 28000u, 37000u}) {
        const std::string_view part = std::string_view(text).substr(from, size);
        EXPECT_EQ(bytes::count_byte(part, c), static_cast<std::uint64_t>(std::count(part.begin(), part.end(), c)))
            << int(c) << " " << from << " " << size;
      }
}

// Quotes and line breaks counted in one pass agree with a count byte by byte: CR, LF and CR LF one
// break each, a CR LF split across the start of the text (the CR before it) one, over runs long
// enough to fill the byte counters, at every offset and tail length around the group size.
TEST(ByteScan, QuotesAndBreaksAgreeWithByteByByte) {
  auto reference = [](std::string_view t, bool after_cr) {
    bytes::QuotesAndBreaks r;
    bool cr = after_cr;
    for (char c : t) {
      r.quotes += c == '"';
      r.breaks += c == '\r' || (c == '\n' && !cr);
      cr = c == '\r';
    }
    return r;
  };
  std::string mixed;
  for (int i = 0; i < 9000; ++i)
    mixed += i % 11 == 0 ? "\r\n" : i % 13 == 0 ? "\r" : i % 5 == 0 ? "\n" : i % 3 == 0 ? "\"" : "x";
  const std::string texts[] = {
      mixed, std::string(9000, '\n') + std::string(9000, '"') + std::string(5000, '\r'), "\n\r\n\r\r\n\n\"", "\r", "\n",
      ""};
  for (const std::string& text : texts)
    for (std::size_t from : {0u, 1u, 5u, 15u})
      for (std::size_t size : {0u, 1u, 2u, 15u, 16u, 17u, 4079u, 4080u, 4096u, 12000u, 28000u})
        for (bool after_cr : {false, true}) {
          if (from > text.size()) continue;
          const std::string_view part = std::string_view(text).substr(from, size);
          const auto got = bytes::count_quotes_and_breaks(part, after_cr), want = reference(part, after_cr);
          EXPECT_EQ(got.quotes, want.quotes) << from << " " << size << " " << after_cr;
          EXPECT_EQ(got.breaks, want.breaks) << from << " " << size << " " << after_cr;
        }
}
