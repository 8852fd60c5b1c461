// Durations in the import's debug messages.
#include <gtest/gtest.h>

#include "import/duration_text.h"

using namespace std::chrono;

// A nonzero duration is written in the largest unit that leaves at least 1 before the point,
// without trailing zeros: 1500µs gives 1.5ms, while 999ns stays in ns.
TEST(DurationText, LargestUnitWithTheDigitsNeeded) {
  const std::pair<nanoseconds, const char*> cases[] = {
      {1250ms, "1.25s"},
      {340ms, "340ms"},
      {seconds(6), "6s"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(1001), "1.001µs"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(0), "0ns"},
      {nanoseconds(2'000'000'001), "2.000000001s"},
  };
  for (auto [d, text] : cases) EXPECT_EQ(kv::import::duration_text(d), text);
}
