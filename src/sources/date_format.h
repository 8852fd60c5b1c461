// Recognising dates in source columns: a quick look-alike test for one text, the day/month order
// of a date locale, and the choice of the one format in which a column's dates are written.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::sources {

enum class DateOrder { DayFirst, MonthFirst, Undecided };

// "dmy", "uk", "gb" → day first; "mdy", "us", "us_eastern", "us_central", "us_pacific" → month
// first; anything else (compared exactly) or none → undecided.
DateOrder parse_date_locale(const std::optional<std::string>& locale);

// Whether one text looks like a date or date-time at all (no parsing).
bool looks_like_date(std::string_view text);

struct DetectedFormat {
  std::string type;  // "date", "datetime" or "string"
  std::optional<std::string> format;
};

// The best candidate format for a column's text values (all of them, in row order).
DetectedFormat detect_datetime_format(std::span<const std::string_view> values, std::string_view column,
                                      const std::optional<std::string>& locale);

}  // namespace kv::sources
