// UTF-8 building blocks shared by the JSON reader and writer, path texts and source decoders.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 to 4), storing its code point
// in `cp` when given; 0 when the bytes there are not one (overlong, surrogate, cut short, ...).
std::size_t sequence(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// Appends one code point; surrogates and values past U+10FFFF become U+FFFD.
void append(std::string& out, char32_t cp);

}  // namespace kv::utf8
