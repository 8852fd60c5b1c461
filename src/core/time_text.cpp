/*
 * Writes a second's fraction after dropping up to two groups of three trailing zeros.
 */
#include "core/time_text.h"

namespace kv::timetext {

void append_second_fraction(std::uint32_t ns, std::string& out) {
  if (ns == 0) return;
  unsigned digits = 9;
  if (ns % 1'000'000 == 0)
    ns /= 1'000'000, digits = 3;
  else if (ns % 1000 == 0)
    ns /= 1000, digits = 6;
  char b[10];
  b[0] = '.';
  // Filling from the right keeps leading zeros: 5,000,000 ns becomes .005.
  for (unsigned i = digits; i > 0; --i, ns /= 10) b[i] = static_cast<char>('0' + ns % 10);
  out.append(b, digits + 1);
}

}  // namespace kv::timetext
