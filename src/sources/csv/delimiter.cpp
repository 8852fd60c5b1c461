/*
 * Takes the reader's one-byte delimiter from the start of user text; what follows the first
 * character is ignored, so `;|` gives `;`.
 */
#include "sources/csv/delimiter.h"

#include "core/utf8.h"

namespace kv::sources {

std::expected<char, std::string> delimiter_byte(const std::optional<std::string>& given) {
  if (!given || given->empty()) return ',';
  if (static_cast<unsigned char>((*given)[0]) < 0x80) return (*given)[0];
  std::size_t i = 0;
  utf8::next(*given, i);
  return std::unexpected("Unsupported delimiter '" + given->substr(0, i) +
                         "': the delimiter must be a single ASCII character");
}

}  // namespace kv::sources
