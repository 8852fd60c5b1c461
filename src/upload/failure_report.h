// Upload failures as the user and the telemetry see them: addresses and file paths removed from
// error texts, the texts cut to 300 bytes, a short reason code per text, and the one
// "upload_failed" record per failed upload stage. The patterns are compiled once; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::upload {

inline constexpr std::size_t kRedactedUploadErrorBytes = 300;

// Addresses become "[url]"; Windows drive paths and absolute POSIX paths (two or more
// components, such as /home/<name>/...) become "[path]"; then the 300-byte cut on a character
// boundary.
std::string redact_upload_error(std::string_view text);

// "upload_gone", "auth", "timeout", "connection", "server_error", "parse", "file" or "other".
std::string_view classify_upload_error(std::string_view text);

// Whether the (lower-case) text names the status as "(401)" or "status 401".
bool error_mentions_status(std::string_view text, std::string_view code);

// Records "upload_failed" for a stage and answers the redacted text the caller shows.
// `upload_id` empty stands for "not opened yet"; `elapsed` counts from the stage's time mark.
std::string record_upload_failure(std::string_view upload_id, std::string_view mode, std::string_view stage,
                                  std::optional<std::uint32_t> part, std::chrono::milliseconds elapsed,
                                  std::string text);

}  // namespace kv::upload
