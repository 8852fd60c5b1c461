#include "core/record.h"

namespace kv::rec {

std::string variant_list(const std::string_view* names, std::size_t n) {
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (n == 0) return "no variants";
  if (n == 1) return tick(names[0]);
  if (n == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

}  // namespace kv::rec
