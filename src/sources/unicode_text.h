// Small Unicode helpers over UTF-8 text shared by the CSV readers and the inference: white-space
// trimming, lower-casing, letter and digit classes, and the decimal number syntax the sources
// accept. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::sources {

// Decodes one code point at `i` (advancing it); U+FFFD for a malformed byte.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode Alphabetic, and Alphabetic or Numeric (letters or digits in the Unicode sense).
bool is_alphabetic(char32_t c);
bool is_alphanumeric(char32_t c);

// Both ends trimmed of Unicode white space.
std::string_view trim_ws(std::string_view s);
// Full, language-independent Unicode lower-casing.
std::string to_lower(std::string_view s);

// A whole text that is a signed 64-bit integer: optional "+" or "-", one or more ASCII digits,
// within range, nothing else.
std::optional<std::int64_t> parse_int64(std::string_view s);
// A whole text that is a decimal floating-point literal: optional sign, digits with an optional
// point and fraction (at least one digit), optional exponent; or inf, infinity, nan in any case.
bool is_float_literal(std::string_view s);
std::optional<double> parse_float_literal(std::string_view s);

}  // namespace kv::sources
