// The one reader from a cell or filter text to a date-time: an explicit format first, then
// RFC 3339, then fixed lists of date-time and date forms ordered by the date locale.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sources/datetime.h"

namespace kv::sources {

std::optional<DateTime> parse_flexible_datetime(std::string_view text, const std::optional<std::string>& format,
                                                const std::optional<std::string>& date_locale);

}  // namespace kv::sources
