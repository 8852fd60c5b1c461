// The fraction of a second in the program's time texts: none when zero, else 3, 6 or 9 digits.
#include <gtest/gtest.h>

#include "core/time_text.h"

using namespace kv;

TEST(TimeText, FractionInStepsOfThree) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, ""},
      {250'000'000, ".250"},
      {100'000'000, ".100"},
      {123'000'000, ".123"},
      {123'456'000, ".123456"},
      {100'000, ".000100"},
      {123'456'700, ".123456700"},
      {1, ".000000001"},
      {999'999'999, ".999999999"},
  };
  for (auto [ns, text] : cases) {
    std::string out = "10:00:00";
    timetext::append_second_fraction(ns, out);
    EXPECT_EQ(out, std::string("10:00:00") + text) << ns;
  }
}
