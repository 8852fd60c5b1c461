/*
 * Words the allowed names for the enum codec's "unknown variant" message.
 */
#include "core/record.h"

#include "core/text.h"

namespace kv::rec {

std::string variant_list(const std::string_view* names, std::size_t n) {
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (n == 0) return "no variants";
  if (n == 1) return tick(names[0]);
  if (n == 2) return tick(names[0]) + " or " + tick(names[1]);
  // Three names give "one of `a`, `b`, `c`".
  return "one of " + text::join(std::span(names, n), ", ", tick);
}

}  // namespace kv::rec
