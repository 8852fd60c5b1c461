// Recognising dates in source columns: a quick look-alike test for one text, the day/month order
// of a date locale, and the choice of the one format in which a column's dates are written.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sources {

enum class DateOrder { DayFirst, MonthFirst, Undecided };

// "dmy", "uk", "gb" → day first; "mdy", "us", "us_eastern", "us_central", "us_pacific" → month
// first; anything else (compared exactly) or none → undecided.
DateOrder parse_date_locale(const std::optional<std::string>& locale);

// Whether one text looks like a date or date-time at all (no parsing).
bool looks_like_date(std::string_view text);

// The values that are not blank, trimmed, in their order. Views into the values.
std::vector<std::string_view> non_blank_values(std::span<const std::string_view> values);
// The first `n` values that look like dates, in their order.
std::vector<std::string_view> date_like_samples(std::span<const std::string_view> values, std::size_t n);

struct DetectedFormat {
  std::string type;  // "date", "datetime" or "string"
  std::optional<std::string> format;
};

// The best candidate format for a column's text values (all of them, in row order).
DetectedFormat detect_datetime_format(std::span<const std::string_view> values, std::string_view column,
                                      const std::optional<std::string>& locale);

}  // namespace kv::sources
