// The byte classes of the CSV and JSON writers, found sixteen bytes at a time: every byte value
// at every place of texts around that size.
#include "core/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv;

TEST(ByteScan, EveryByteAtEveryPlace) {
  auto csv = [](unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  auto json = [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; };
  EXPECT_FALSE(bytes::any_csv_special(""));
  EXPECT_FALSE(bytes::any_json_special(""));
  for (std::size_t size : {1, 2, 15, 16, 17, 31, 32, 33}) {
    std::string text(size, 'x');
    EXPECT_FALSE(bytes::any_csv_special(text)) << size;
    EXPECT_FALSE(bytes::any_json_special(text)) << size;
    for (std::size_t at = 0; at < size; ++at)
      for (int b = 0; b < 256; ++b) {
        text[at] = static_cast<char>(b);
        ASSERT_EQ(bytes::any_csv_special(text), csv(static_cast<unsigned char>(b))) << size << " " << at << " " << b;
        ASSERT_EQ(bytes::any_json_special(text), json(static_cast<unsigned char>(b))) << size << " " << at << " " << b;
        text[at] = 'x';
      }
  }
}
