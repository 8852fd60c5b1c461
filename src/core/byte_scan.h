// Where a text holds a byte that CSV must quote or JSON must escape, found sixteen bytes at a
// time: the writers' test of every field and string. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv::bytes {

// The index of the first comma, double quote, CR or LF, or the text's size when it has none.
std::size_t find_csv_special(std::string_view text);
// The index of the first control character (below 0x20), double quote, backslash or byte above
// 0x7F, or the text's size when it has none.
std::size_t find_json_special(std::string_view text);

inline bool any_csv_special(std::string_view text) { return find_csv_special(text) != text.size(); }
inline bool any_json_special(std::string_view text) { return find_json_special(text) != text.size(); }

}  // namespace kv::bytes
