/*
 * Checks an upload id against its rules in order, the first broken one giving the reason, and
 * builds the request paths that carry an id.
 */
#include "upload/upload_id.h"

#include <algorithm>

#include "core/text.h"

namespace kv::upload {

std::expected<void, std::string> check_upload_id(std::string_view id) {
  // Null means no rule is broken. The empty id needs its own test, since `all_of` is true for an
  // empty range.
  const char* what = nullptr;
  if (id.empty())
    what = "is empty";
  else if (id.size() > kMaxUploadIdLength)
    what = "is longer than 1024 characters";
  else if (id == "." || id == "..")
    what = "is \".\" or \"..\"";
  else if (!std::ranges::all_of(id, text::is_unreserved))
    what = "holds a character other than letters, digits, \"-\", \"_\", \".\" and \"~\"";
  if (!what) return {};
  return std::unexpected(std::string("the upload id ") + what + ", so it is not one the upload service gives");
}

// Only the id is encoded; `action` is appended as it stands and must already be fit for a path.
std::string upload_request_path(std::string_view id, std::string_view action) {
  return "/api/uploads/" + text::percent_encode(id) + "/" + std::string(action);
}

}  // namespace kv::upload
