// A finished data set archive sent to cloud storage through the backend upload service: opened
// with the backend, sent in 10 MiB parts (each through a presigned address, with retries), its
// progress reported as "upload-progress" events, and completed. A pause request stops it before
// the next part; a pause, and a failure after the backend opened the upload, answer with the
// saved state from which `resume_backend_api_upload` continues. Runs on the caller's task thread;
// its requests go out one after another.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "records/csv_import_records.h"
#include "records/task_results.h"
#include "services/view.h"
#include "upload/pause_registry.h"
#include "upload/upload_link.h"

namespace kv::upload {

struct NewUpload {
  std::string api_url;
  std::string auth_token;
  std::string archive_path;
  std::string client_id;
  std::string dataset_name;
  std::optional<records::DatasetFolder> dataset_folder;
};

// Fails only before the backend has opened the upload; afterwards every outcome is a result. The
// archive is read on the file system of `services`; while it runs the upload is registered in
// `pauses`, where a pause request and the program's closing reach it.
std::expected<records::UploadResult, std::string> upload_to_backend(const NewUpload& upload,
                                                                    const services::View& services,
                                                                    UploadPauseRegistry& pauses,
                                                                    const UploadLink& link);

// The last component of the path (trailing "/" and "." components ignored), or nothing when there
// is none or it ends in "..".
std::optional<std::string> archive_file_name(std::string_view path);

}  // namespace kv::upload
