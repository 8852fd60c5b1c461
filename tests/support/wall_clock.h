// The system's wall clock held at a time, for tests: while a `HeldWallClock` lives, the process's
// `clock_gettime` (defined in front of the C library's by wall_clock.cpp, which the test programs
// that use this link) answers the held time for CLOCK_REALTIME, so every reading of the wall clock
// (the standard library's `system_clock` included) sees it; other clocks stay the system's. One at
// a time; any thread.
#pragma once

#include <cstdint>

namespace kv::test {

class HeldWallClock {
 public:
  // Holds the wall clock at `unix_ms` (milliseconds since 1970).
  explicit HeldWallClock(std::int64_t unix_ms);
  HeldWallClock(const HeldWallClock&) = delete;
  HeldWallClock& operator=(const HeldWallClock&) = delete;
  // Lets the wall clock run again.
  ~HeldWallClock();

  // Holds it at another time.
  void set(std::int64_t unix_ms);
};

}  // namespace kv::test
