// UTF-8 building blocks shared by the JSON reader and writer, path texts, source decoders and
// every text rule: sequence checks, code point decoding and encoding, validity and the lossy form.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 to 4), storing its code point
// in `cp` when given; 0 when the bytes there are not one (overlong, surrogate, cut short, ...).
std::size_t sequence(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// The code point at s[i], advancing `i` past it; a byte that does not start a well-formed
// sequence reads as U+FFFD and advances by that one byte.
char32_t next(std::string_view s, std::size_t& i);

// Start of the code point that ends at `end` (exclusive): steps back over up to three
// continuation bytes; `end - 1` when they do not form one whole sequence ending there.
std::size_t previous_start(std::string_view s, std::size_t end);

// Appends one code point; surrogates and values past U+10FFFF become U+FFFD.
void append(std::string& out, char32_t cp);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid(std::string_view s);

// Valid UTF-8, or refused with its first invalid sequence, described as "invalid utf-8 sequence
// of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::expected<void, std::string> check(std::string_view s);

// The bytes as UTF-8 text; every byte that does not start a well-formed sequence becomes U+FFFD.
std::string lossy(std::string_view s);

}  // namespace kv::utf8
