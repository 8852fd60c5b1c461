// Joins the texts of a list as "a|b|" so a test can compare a whole list in one expectation.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

template <class T>
std::string joined(const std::vector<T>& v) {
  std::string s;
  for (const auto& x : v) s += std::string(x) + "|";
  return s;
}

}  // namespace kv::test
