// Removes personal data and secrets from log values: user-folder paths (Windows profile paths and
// the home folder here), e-mail addresses, long numbers, JSON Web Tokens and 64-digit hex keys, and
// the whole value of a field whose name says it holds a secret (token, key, password, secret,
// authorization). Stateless after the first call; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kv::telemetry {

inline constexpr std::size_t kRedactedMaxBytes = 1024;

// The value to log for a field whose key is already cleaned: "[redacted-secret]" for a secret's
// field name, else the numeric or text rules below.
std::string redact_field_value(std::string_view key, std::string_view value);
// Counts and durations: all-digit values up to 20 digits stay, except exactly ten digits.
std::string redact_numeric_value(std::string_view value);
// Free text: user folders, then e-mail addresses and numbers, then the length cut.
std::string redact_text(std::string_view text);

// Cleans a code or field key: ASCII letters, digits and "-.:_" stay, other characters become
// "_"; at most `max_chars` characters; `fallback` when empty.
std::string sanitize_token(std::string_view text, std::size_t max_chars, std::string_view fallback);

// The fields a record keeps: the first 20 given (in key byte order; the rest are never read), each
// key cleaned (64 characters, "field" when empty) and its value redacted for that key. When two
// keys clean to the same text, the later one's value stays.
inline constexpr std::size_t kMaxRecordFields = 20;
std::map<std::string, std::string> cleaned_fields(const std::map<std::string, std::string>& given);

}  // namespace kv::telemetry
