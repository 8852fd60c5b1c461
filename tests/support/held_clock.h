// A wall clock for tests: it reads the system's clock until the test holds it at a time. The
// `WallClock`s it hands out read it wherever they were given (the log, a shipper, the services);
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "telemetry/wall_clock.h"

namespace kv::test {

class HeldClock {
 public:
  // Holds it at `unix_ms` (milliseconds since 1970).
  void hold(std::int64_t unix_ms) { held_->store(unix_ms); }

  telemetry::WallClock wall_clock() const {
    return telemetry::WallClock([held = held_, system = telemetry::WallClock::system()] {
      const std::int64_t t = held->load();
      return t == kRunning ? system.now_unix_ms() : t;
    });
  }

 private:
  static constexpr std::int64_t kRunning = -1;
  std::shared_ptr<std::atomic<std::int64_t>> held_ = std::make_shared<std::atomic<std::int64_t>>(kRunning);
};

}  // namespace kv::test
