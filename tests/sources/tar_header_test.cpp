// The one reader of a tar header's fields: numbers in octal and in GNU's base-256 form, and the
// checksum as unsigned and as signed bytes. The first entry of a tar.gz and the update package's
// entries are read with it.
#include "sources/tar_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kv::sources;

TEST(TarHeader, NumberFields) {
  using namespace std::literals;
  const struct {
    std::string field;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"00000000644\0"s, 0644},
      {"     644 "s, 0644},
      {"0000017\0\0\0\0\0"s, 017},
      {std::string(12, '\0'), 0},
      {std::string(12, ' '), 0},
      {"0000064x\0"s, std::nullopt},
      {"9\0"s, std::nullopt},
      {"77777777777777777777777"s, std::nullopt},  // past 64 bits
      {"1777777777777777777777"s, 0xFFFFFFFFFFFFFFFFu},
      {"\x80\0\0\0\0\0\0\x02\0\0\0\x01"s, 0x200000001u},
      {"\x80\xff\0\0\0\0\0\0\0\0\0\0"s, std::nullopt},                      // past 64 bits
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, std::nullopt},  // negative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.field));
    EXPECT_EQ(tar_number(c.field), c.want);
  }
}

TEST(TarHeader, FieldsAndChecksum) {
  std::string block(kTarBlock, '\0');
  block.replace(0, 5, "a\xe9.txt");
  block.replace(100, 8, "0000755");
  block.replace(124, 12, "00000000012");
  block[156] = '0';
  block.replace(157, 4, "dest");
  block.replace(257, 8,
                std::string("ustar\0"
                            "00",
                            8));
  block.replace(345, 3, "pre");
  auto with_sum = [&](bool as_signed) {
    std::string b = block;
    b.replace(148, 8, std::string(8, ' '));
    long sum = 0;
    for (char c : b) sum += as_signed ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%06lo", sum);
    b.replace(148, 7, std::string(digits, 6) + '\0');
    return b;
  };
  const std::string good = with_sum(false);
  const TarHeader h(good);
  EXPECT_EQ(h.name(), "a\xe9.txt");
  EXPECT_EQ(h.mode(), 0755u);
  EXPECT_EQ(h.size(), 10u);
  EXPECT_EQ(h.type(), '0');
  EXPECT_EQ(h.link(), "dest");
  EXPECT_EQ(h.prefix(), "pre");
  EXPECT_FALSE(h.gnu_magic());
  EXPECT_TRUE(h.checksum_adds_up());
  EXPECT_TRUE(TarHeader(with_sum(true)).checksum_adds_up());
  std::string damaged = good;
  damaged[1] ^= 1;
  EXPECT_FALSE(TarHeader(damaged).checksum_adds_up());
  std::string gnu = good;
  gnu.replace(257, 8, std::string("ustar  \0", 8));
  EXPECT_TRUE(TarHeader(gnu).gnu_magic());
  std::string old = good;  // no magic: no name prefix either
  old.replace(257, 8, std::string(8, '\0'));
  EXPECT_EQ(TarHeader(old).prefix(), "");
}
