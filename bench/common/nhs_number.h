// Made-up NHS numbers for the generated data of the benchmarks. Header-only.
#pragma once

#include <random>
#include <string>

namespace kv::bench {

// A valid NHS number (modulus-11 check digit) from nine random digits.
inline std::string nhs_number(std::mt19937_64& rng) {
  for (;;) {
    int d[10], sum = 0;
    for (int i = 0; i < 9; ++i) {
      d[i] = static_cast<int>(rng() % 10);
      sum += d[i] * (10 - i);
    }
    int check = 11 - sum % 11;
    if (check == 11) check = 0;
    if (check == 10) continue;
    d[9] = check;
    std::string s;
    for (int v : d) s.push_back(static_cast<char>('0' + v));
    return s;
  }
}

}  // namespace kv::bench
