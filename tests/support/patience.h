// How long a test may wait for what it expects: every ceiling of a wait is scaled by the run's
// factor, E2E_WAIT_SCALE (`make test` chooses it from the machine; 1 unless set, never less).
// A ceiling bounds a test that hangs; it never judges how fast the program is. Any thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kv::test {

inline double wait_scale() {
  const char* given = std::getenv("E2E_WAIT_SCALE");
  const double scale = given ? std::strtod(given, nullptr) : 1.0;
  return scale > 1.0 ? scale : 1.0;
}

// `ceiling` scaled by the run's factor.
template <class Rep, class Period>
std::chrono::milliseconds patience(std::chrono::duration<Rep, Period> ceiling) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(ceiling).count();
  return std::chrono::milliseconds(static_cast<long long>(ms * wait_scale()));
}

// Looks at `done` every `every` until it answers true or the scaled `ceiling` has passed; answers
// its last answer.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds ceiling = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + patience(ceiling);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace kv::test
