// The saved state of an unfinished upload, as the page keeps it between a pause and the resume:
// the nine keys of `BackendUploadState` plus the archive's identity when the upload began,
// "archive_mtime_ns" (its modification time) and "archive_sha256" (the SHA-256 of all of it), so
// that a resume can prove the archive on disk is the one whose parts the backend holds. What was
// written earlier is checked again when it is read back: the upload id must have the backend's
// form, and a state without the identity cannot be resumed. Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"
#include "records/upload_records.h"

namespace kv::upload {

struct SavedUpload {
  records::BackendUploadState state;
  std::optional<std::int64_t> archive_mtime_ns;
  std::optional<std::string> archive_sha256;  // 64 lower-case hexadecimal digits
};

inline constexpr std::string_view kArchiveMtimeKey = "archive_mtime_ns";
inline constexpr std::string_view kArchiveSha256Key = "archive_sha256";

// Where an upload puts its archive and which file it sends: the upload service, the bucket and
// key, and the archive's file as the upload began (path, size, modification time). Two uploads of
// the same place send the same archive to the same object.
struct ArchivePlace {
  std::string api_url, bucket_name, object_key, archive_path;
  std::uint64_t total_bytes = 0;
  std::int64_t archive_mtime_ns = 0;
  auto operator<=>(const ArchivePlace&) const = default;
};
// Nothing for a state that does not record the archive's modification time.
std::optional<ArchivePlace> archive_place(const SavedUpload& saved);

// Compact JSON text: the state's keys in their order, then the identity's keys where known.
std::string write_saved_upload(const SavedUpload& saved);
// Fails with the JSON reader's text, as reading a `BackendUploadState` does.
rec::Decoded<SavedUpload> read_saved_upload(std::string_view text);

// Refusals of a state read back ("This paused upload cannot be resumed: ... Upload the archive
// again as a new upload."): an upload id the backend does not give, and a state that does not
// record the archive's identity.
std::expected<void, std::string> check_saved_upload_id(const SavedUpload& saved);
std::expected<void, std::string> check_saved_upload_identity(const SavedUpload& saved);

}  // namespace kv::upload
