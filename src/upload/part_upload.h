// Sends one part of a multipart upload: a presigned address from the backend, then a PUT of the
// part's bytes there, whose ETag names the stored part. Up to four attempts with waits of 2, 4
// and 8 seconds; a refused presign request (4xx other than 408 and 429) ends the part at once.
// Runs on the upload's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "upload/archive_parts.h"
#include "upload/backend_calls.h"
#include "upload/upload_link.h"

namespace kv::upload {

inline constexpr std::uint32_t kPartAttempts = 4;

struct PartError {
  std::string text;
  bool archive = false;  // reading the archive failed: another attempt cannot help
};

// The part's ETag (quotes at both ends removed), or the failure.
std::expected<std::string, PartError> upload_part_with_retry(const Backend& backend, const UploadLink& link,
                                                             const std::string& upload_id, std::uint32_t part_number,
                                                             PartBytes& bytes);

// The ETag of a PUT reply as the complete request needs it, without its quotes: a token of
// printable ASCII (no blank, no quote), plain or in double quotes. Nothing when the reply has no
// such ETag (absent, empty, weak, unbalanced quotes, blanks, control or non-ASCII bytes).
std::optional<std::string> usable_etag(const net::HttpResponse& r);

}  // namespace kv::upload
