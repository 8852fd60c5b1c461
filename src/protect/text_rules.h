// Text rules of identifier values on top of the core Unicode rules: the squeezed upper-case key of
// placeholders and pseudonyms, and code point offsets for masks and generalisation.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::protect {

// Every White_Space character removed, then full upper-case mapping; in one pass for ASCII.
std::string squeeze_upper(std::string_view s);
// The same written over `out`, which keeps its buffer.
void squeeze_upper_into(std::string& out, std::string_view s);
// Byte offset where each code point starts, plus a final entry for the end of the text.
std::vector<std::size_t> char_offsets(std::string_view s);

}  // namespace kv::protect
