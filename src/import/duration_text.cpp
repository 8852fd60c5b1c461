/*
 * Splits the nanosecond count with integer division and remainder, so no digit is rounded away.
 */
#include "import/duration_text.h"

#include <cstdint>

namespace kv::import {

std::string duration_text(std::chrono::nanoseconds d) {
  // Negative durations come out as "0ns".
  const std::int64_t ns = d.count() < 0 ? 0 : d.count();
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const auto& u : kUnits) {
    if (ns < u.size) continue;
    std::string fraction = std::to_string(ns % u.size);
    // Restores the remainder's leading zeros: 1'050'000'000 ns leaves 50000000, padded to
    // 050000000 and trimmed to "1.05s"; unpadded it would read "1.5s".
    fraction.insert(0, static_cast<std::size_t>(u.digits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return std::to_string(ns / u.size) + (fraction.empty() ? "" : "." + fraction) + u.name;
  }
  return std::to_string(ns) + "ns";
}

}  // namespace kv::import
