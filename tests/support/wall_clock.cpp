// `clock_gettime` in front of the C library's: the held wall-clock time for CLOCK_REALTIME while a
// `HeldWallClock` lives, else the next definition's answer (the C library's, or a sanitizer's in
// front of it).
#include "support/wall_clock.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>

namespace {

constexpr std::int64_t kRunning = -1;
std::atomic<std::int64_t> g_held_ms{kRunning};

using GetTime = int (*)(clockid_t, timespec*);

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* at) noexcept {
  if (const std::int64_t held = g_held_ms.load(); clock == CLOCK_REALTIME && held != kRunning) {
    at->tv_sec = static_cast<time_t>(held / 1000);
    at->tv_nsec = static_cast<long>(held % 1000) * 1'000'000;
    return 0;
  }
  static const auto next = reinterpret_cast<GetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return next(clock, at);
}

namespace kv::test {

HeldWallClock::HeldWallClock(std::int64_t unix_ms) { set(unix_ms); }

HeldWallClock::~HeldWallClock() { g_held_ms.store(kRunning); }

void HeldWallClock::set(std::int64_t unix_ms) { g_held_ms.store(unix_ms); }

}  // namespace kv::test
