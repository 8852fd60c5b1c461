// The saved state of an unfinished upload, as the page keeps it between a pause and the resume:
// the nine keys of `BackendUploadState` plus "archive_mtime_ns", the archive's modification time
// when the upload began, so that a resume can tell the same archive from another file of the
// same length. States saved without that key still read (only the length is compared then).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"
#include "records/upload_records.h"

namespace kv::upload {

struct SavedUpload {
  records::BackendUploadState state;
  std::optional<std::int64_t> archive_mtime_ns;
};

inline constexpr std::string_view kArchiveMtimeKey = "archive_mtime_ns";

// Compact JSON text: the state's keys in their order, then "archive_mtime_ns" when known.
std::string write_saved_upload(const SavedUpload& saved);
// Fails with the JSON reader's text, as reading a `BackendUploadState` does.
rec::Decoded<SavedUpload> read_saved_upload(std::string_view text);

}  // namespace kv::upload
