// Converters from one cell text to one JSON value, chosen per column from its inferred type: text,
// text or null, integer, floating-point number, boolean, or detected. Stateless apart from a
// process-wide counter of date-like texts that matched no format; any thread, concurrently.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace kv::database {

json::Value convert_as_text(std::string_view text);
json::Value convert_as_text_or_null(std::string_view text);
json::Value convert_as_integer(std::string_view text);
json::Value convert_as_float(std::string_view text);
json::Value convert_as_boolean(std::string_view text);
json::Value convert_as_detected(std::string_view text);

using ValueConverter = json::Value (*)(std::string_view);

// How many date-like texts `convert_as_detected` could not read (process-wide, only grows).
std::uint64_t detected_date_failures();

}  // namespace kv::database
