/*
 * Checks Base64 in both directions and the decoder's refusals. The decoder is strict: a byte
 * string has one accepted spelling, so what decodes also encodes back to the same text. A refusal
 * names the byte value and its zero-based offset, or the input length.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(Base64, DecodesCanonicalInputAndRoundTrips) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"AAA=", std::string(2, '\0')},
  };
  for (const auto& [in, out] : cases) {
    auto d = base64::decode(in);
    ASSERT_TRUE(d) << in << ": " << d.error();
    EXPECT_EQ(*d, out) << in;
    EXPECT_EQ(base64::encode(out), in);
    // Appended after text already there, into a string with room to spare or none.
    for (std::string before : {std::string("id,"), std::string(200, 'x')}) {
      std::string line = before;
      // Cutting 200 characters down to three keeps the capacity, so this append finds room to
      // spare. "id," is three long already and stays as it is.
      if (before.size() > 3) line.resize(3);
      base64::append(line, out);
      EXPECT_EQ(line, before.substr(0, 3) + in);
    }
  }
  // 256 bytes are 85 groups of three and one byte over, so this covers all byte values and a
  // padded end.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(*base64::decode(base64::encode(all)), all);
}

TEST(Base64, RefusesEverythingButCanonicalInput) {
  // In "QR==" the R stands for 17, binary 010001. One byte needs just the top two of those bits,
  // and the lowest of the other four is set, so the R (byte 82, offset 1) is refused; "QQ==" is
  // the accepted spelling.
  const std::pair<const char*, const char*> cases[] = {
      {"QUJD\nRA==", "Invalid symbol 10, offset 4."},  // line break
      {"QUJD RA==", "Invalid symbol 32, offset 4."},   // blank
      {"QU-D", "Invalid symbol 45, offset 2."},        // URL-safe alphabet
      {"QQ=A", "Invalid symbol 65, offset 3."},        // data after padding
      {"QUJDRA", "Invalid input length: 6"},           // padding missing
      {"QUJ", "Invalid input length: 3"},
      {"QR==", "Invalid last symbol 82, offset 1."},  // unused bits set
      {"QUJ=QUJD", "Invalid symbol 81, offset 4."},
      {"QUK=", "Invalid last symbol 75, offset 2."},
      {"Q===", "Invalid padding"},
      {"====", "Invalid padding"},
  };
  for (const auto& [in, msg] : cases) {
    auto d = base64::decode(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error(), msg) << in;
  }
}
