// The one reader of decimal numbers in texts: whole 64-bit integers and decimal floating-point
// literals, as filters, inference, converters and exports read cells. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::number {

// A whole text that is a signed 64-bit integer: optional "+" or "-", one or more ASCII digits,
// within range, nothing else.
std::optional<std::int64_t> parse_int64(std::string_view s);

// A whole text that is a decimal floating-point literal: optional sign, digits with an optional
// point and fraction (at least one digit), optional exponent; or inf, infinity, nan in any case.
bool is_float_literal(std::string_view s);
// Its value, correctly rounded; a magnitude beyond the double range reads as infinity, one below
// it as zero (with the sign kept).
std::optional<double> parse_float_literal(std::string_view s);

// The double a plain decimal text (optional sign, digits with an optional point, optional
// exponent) denotes exactly: its value is the decimal number the double's shortest text denotes.
// None for a text that no double holds exactly ("1e400", "9007199254740993", more digits than a
// double keeps), and for inf and nan.
std::optional<double> parse_exact_double(std::string_view s);

// A finite number as the shortest digits that read back as the same double (or float), set out
// without an exponent: zeros stand where those digits end (1e300 is "1" and 300 zeros), never the
// further digits of the binary value. Negative zero is "-0".
std::string plain_number_text(double d);
std::string plain_number_text(float f);

// A size as messages name it: "1 MiB", "512 MiB", or the count of bytes when it is no whole
// number of MiB ("1000 bytes").
std::string size_text(std::uint64_t bytes);

}  // namespace kv::number
