/*
 * Turns the text of one cell into a JSON value. The fixed-type converters fall back to a default
 * or to the text itself when it does not fit, so none of them reports an error. The detecting
 * converter tries integer, float, boolean and date in that order and ends with plain text. The
 * only shared state is an atomic counter of date-like texts that no format could read.
 */
#include "database/value_converters.h"

#include <array>
#include <atomic>
#include <cmath>

#include "core/number.h"
#include "core/text.h"
#include "sources/date_format.h"
#include "sources/datetime.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

std::atomic<std::uint64_t> g_date_failures{0};

// Infinity and NaN are refused because JSON has no number for them; the callers then use 0.0 or
// keep looking.
std::optional<double> finite_float(std::string_view t) {
  auto v = number::parse_float_literal(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The order decides ambiguous dates: month-first stands before day-first, so 03/04/2024 becomes
// March 4.
constexpr std::array<std::string_view, 6> kDateTimes = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%m/%d/%Y %H:%M:%S",
                                                        "%d/%m/%Y %H:%M:%S", "%d.%m.%Y %H:%M:%S", "%d-%m-%Y %H:%M:%S"};
constexpr std::array<std::string_view, 5> kDates = {"%Y-%m-%d", "%m/%d/%Y", "%d/%m/%Y", "%d.%m.%Y", "%d-%m-%Y"};

}  // namespace

json::Value convert_as_text(std::string_view text) { return json::Value(text); }

json::Value convert_as_text_or_null(std::string_view text) {
  if (text::trim(text).empty()) return json::Value();
  return json::Value(text);
}

json::Value convert_as_integer(std::string_view text) {
  auto v = number::parse_int64(text::trim(text));
  return json::Value(v ? *v : std::int64_t{0});
}

json::Value convert_as_float(std::string_view text) {
  auto v = finite_float(text::trim(text));
  return json::Value(v ? *v : 0.0);
}

// Text that is no known boolean word comes back as it was, with its outer blanks.
json::Value convert_as_boolean(std::string_view text) {
  std::string l = text::to_lower(text::trim(text));
  if (l == "1" || l == "yes" || l == "true") return json::Value(true);
  if (l == "0" || l == "no" || l == "false") return json::Value(false);
  return json::Value(text);
}

// Numbers are tried before boolean words, so "1" becomes the integer 1, not true. Text that
// matches nothing is returned trimmed.
json::Value convert_as_detected(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return json::Value();
  if (auto i = number::parse_int64(t)) return json::Value(*i);
  if (auto d = finite_float(t)) return json::Value(*d);
  std::string l = text::to_lower(t);
  if (l == "yes" || l == "true") return json::Value(true);
  if (l == "no" || l == "false") return json::Value(false);
  if (sources::looks_like_date(t)) {
    for (auto f : kDateTimes)
      if (auto dt = sources::parse_with_format(t, f, sources::ParseKind::DateTime)) return json::Value(sources::format_iso(*dt));
    for (auto f : kDates)
      if (auto d = sources::parse_with_format(t, f, sources::ParseKind::Date)) return json::Value(sources::format_iso(*d));
    // fetch_add gives the count before this failure, so the 1st, 1001st and 2001st are logged.
    if (g_date_failures.fetch_add(1, std::memory_order_relaxed) % 1000 == 0)
      telemetry::debug_log([] { return std::string("⚠️ DEBUG: Failed to parse a date value with any format (logged 1 of every 1000 failures)"); });
  }
  return json::Value(t);
}

std::uint64_t detected_date_failures() { return g_date_failures.load(std::memory_order_relaxed); }

}  // namespace kv::database
