// Removes personal data from log values: user-folder paths (Windows profile paths and the home
// folder here), e-mail addresses and long numbers. Stateless after the first call; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::telemetry {

inline constexpr std::size_t kRedactedMaxBytes = 1024;

// The value to log for a field whose key is already cleaned.
std::string redact_field_value(std::string_view key, std::string_view value);
// Counts and durations: all-digit values up to 20 digits stay, except exactly ten digits.
std::string redact_numeric_value(std::string_view value);
// Free text: user folders, then e-mail addresses and numbers, then the length cut.
std::string redact_text(std::string_view text);

// Cleans a code or field key: ASCII letters, digits and "-.:_" stay, other characters become
// "_"; at most `max_chars` characters; `fallback` when empty.
std::string sanitize_token(std::string_view text, std::size_t max_chars, std::string_view fallback);

}  // namespace kv::telemetry
