// Date-times without time zone and our strict reader of strftime-style formats (%Y %m %d %H %I
// %p %M %S %.f %z %b %B, literal characters, a trailing Z for UTC), plus RFC 3339. Pure
// functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::sources {

// A calendar date and a time of day to the nanosecond, no offset. Ordered by date, then time.
struct DateTime {
  int year = 1970;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  auto operator<=>(const DateTime&) const = default;
};

// What a text must give to be read with a format: a date with a time and a UTC offset, a date
// with a time, or a date (any time fields read are then dropped).
enum class ParseKind { Offset, DateTime, Date };

// The whole text read with `format`. The result is the written date and time (an offset is
// checked, not applied); a date reads as 00:00:00.
std::optional<DateTime> parse_with_format(std::string_view text, std::string_view format, ParseKind kind);

// RFC 3339: date, "T", "t" or a blank, time with optional fraction, then "Z", "z" or an offset
// "+hh:mm"; converted to UTC.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// "%Y-%m-%dT%H:%M:%S" (the fraction dropped).
std::string format_iso(const DateTime& dt);

}  // namespace kv::sources
