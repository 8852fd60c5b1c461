// The upload id the backend upload service gives when it opens an upload, as it must be wherever
// the program takes it in: from the service's answer, and from a saved state read back. It goes
// into the addresses of the later requests ("/api/uploads/{id}/part"), so it must be one path
// segment of letters, digits, "-", "_", "." and "~", neither "." nor "..", at most 1024 of them;
// and it is percent-encoded where it is placed there all the same. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::upload {

inline constexpr std::size_t kMaxUploadIdLength = 1024;

// The refusal says what the id must be; it never repeats the id itself.
std::expected<void, std::string> check_upload_id(std::string_view id);

// "/api/uploads/{id}/{action}", the id percent-encoded as one path segment.
std::string upload_request_path(std::string_view id, std::string_view action);

}  // namespace kv::upload
