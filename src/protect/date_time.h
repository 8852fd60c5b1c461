// A calendar date with a time of day to the nanosecond and no zone, as row filters, periods and
// generalisation read them, and the strftime-style reader behind them. Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::protect {

struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::int64_t nanos = 0;  // since midnight
  auto operator<=>(const DateTime&) const = default;
};

// Whole text against one strftime-style format (%Y %m %d %H %M %S %.f %f %I %p %y %b %B %e %j
// %T %D %F %R %%; a blank in the format matches any run of blanks, none included). `date_only`
// accepts formats without a time of day (midnight); otherwise hour and minute are required.
std::optional<DateTime> parse_with_format(std::string_view text, std::string_view format, bool date_only);

// RFC 3339 date-time with an offset ("T", "t" or a blank between date and time; "Z", "z" or
// ±hh:mm): the instant in UTC, offset dropped. `keep_local` keeps the written date and time instead.
std::optional<DateTime> parse_rfc3339(std::string_view text, bool keep_local = false);

// The one flexible reader of date-time texts: explicit format first, then RFC 3339, then the
// fixed date-time and date lists, day-first forms first for the day-first locales.
std::optional<DateTime> read_flexible_datetime(std::string_view text, const std::optional<std::string>& format,
                                               const std::optional<std::string>& date_locale);

// "%Y-%m-%dT%H:%M:%S" (the fraction of a second is dropped).
std::string format_iso_datetime(const DateTime& d);

}  // namespace kv::protect
