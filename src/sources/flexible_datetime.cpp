/*
 * Tries one trimmed text against a chain of readers and returns the first success, so the order of
 * the attempts settles what an ambiguous text means. A given format comes first, then RFC 3339,
 * then the date-time forms of a fixed table, then the date-only forms. The date locale only
 * reorders the slash forms and removes none.
 */
#include "sources/flexible_datetime.h"

#include <array>

#include "core/text.h"
#include "sources/date_format.h"

namespace kv::sources {

namespace {

// Order matters, and the swap in the loop relies on indexes 4-7 being month first and 8-11 the
// same four forms day first.
constexpr std::array<std::string_view, 16> kDateTimes = {
    "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M",       "%Y-%m-%d %H:%M",
    "%m/%d/%Y %H:%M:%S%.f", "%m/%d/%Y %H:%M",       "%m/%d/%Y %I:%M:%S %p", "%m/%d/%Y %I:%M %p",
    "%d/%m/%Y %H:%M:%S%.f", "%d/%m/%Y %H:%M",       "%d/%m/%Y %I:%M:%S %p", "%d/%m/%Y %I:%M %p",
    "%d.%m.%Y %H:%M:%S%.f", "%d-%m-%Y %H:%M:%S%.f", "%d.%m.%Y %H:%M",       "%d-%m-%Y %H:%M"};

}  // namespace

std::optional<DateTime> parse_flexible_datetime(std::string_view text, const std::optional<std::string>& format,
                                                const std::optional<std::string>& date_locale) {
  std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  // A format that does not fit is no failure; the general forms below still get their turn.
  if (format) {
    if (auto dt = parse_with_format(t, *format, ParseKind::DateTime)) return dt;
    if (auto d = parse_with_format(t, *format, ParseKind::Date)) return d;
  }
  if (auto dt = parse_rfc3339(t)) return dt;
  const bool day_first = parse_date_locale(date_locale) == DateOrder::DayFirst;
  for (std::size_t i = 0; i < kDateTimes.size(); ++i) {
    // With day first, "03/04/2024 10:00" is 3 April, since index 5 reads entry 9; otherwise it is
    // 4 March.
    std::size_t k = i;
    // Day first: the block of day-first forms (9-12) swaps with the month-first block (5-8).
    if (day_first && i >= 4 && i < 12) k = i < 8 ? i + 4 : i - 4;
    if (auto dt = parse_with_format(t, kDateTimes[k], ParseKind::DateTime)) return dt;
  }
  std::array<std::string_view, 5> dates = {"%Y-%m-%d", "%m/%d/%Y", "%d/%m/%Y", "%d.%m.%Y", "%d-%m-%Y"};
  // The array is a local copy, so the swap does not carry over to the next call.
  if (day_first) std::swap(dates[1], dates[2]);
  for (auto f : dates)
    if (auto d = parse_with_format(t, f, ParseKind::Date)) return d;
  return std::nullopt;
}

}  // namespace kv::sources
