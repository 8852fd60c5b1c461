// The wall clock the log, the enhanced-logging window, the shipper and the diagnostics bundle read:
// the system's, or the reading a caller gives. A small value; its copies read the same clock, from
// any thread. A reading never logs: the log reads the clock under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace kv::telemetry {

class WallClock {
 public:
  using Reading = std::function<std::int64_t()>;  // Unix milliseconds
  explicit WallClock(Reading read) : read_(std::move(read)) {}

  // The system's clock (0 before 1970).
  static WallClock system() {
    return WallClock([] {
      auto since = std::chrono::system_clock::now().time_since_epoch();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
      return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms);
    });
  }

  std::int64_t now_unix_ms() const { return read_(); }

 private:
  Reading read_;
};

}  // namespace kv::telemetry
