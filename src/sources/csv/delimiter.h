// The one-byte delimiter of the CSV reader from the delimiter the user gave. Pure; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace kv::sources {

// The first character of `given`; "," when absent or empty. A first character outside ASCII is
// refused with a message (it cannot be one byte of the UTF-8 text).
std::expected<char, std::string> delimiter_byte(const std::optional<std::string>& given);

}  // namespace kv::sources
