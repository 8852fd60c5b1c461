// Whether a text holds a byte that CSV must quote or JSON must escape, found sixteen bytes at a
// time: the writers' test of every field and string. Pure functions; any thread.
#pragma once

#include <string_view>

namespace kv::bytes {

// A comma, a double quote, CR or LF.
bool any_csv_special(std::string_view text);
// A control character (below 0x20), a double quote, a backslash or any byte above 0x7F.
bool any_json_special(std::string_view text);

}  // namespace kv::bytes
