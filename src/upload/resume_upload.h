// Continues an upload that a pause or a failure left unfinished, from the saved state the page
// kept: checks that the archive is still the same file, asks the backend which parts it holds,
// reads the archive again from the start, sends only the missing parts and completes the upload.
// It can be paused again. Runs on the caller's task thread; requests go out one after another.
#pragma once

#include <expected>
#include <string>

#include "records/task_results.h"
#include "services/view.h"
#include "upload/pause_registry.h"
#include "upload/upload_link.h"

namespace kv::upload {

// Every failure fails the call; a completed or paused run answers its result. The archive is read
// on the file system of `services`; the run is registered in `pauses` as a new upload is.
std::expected<records::UploadResult, std::string> resume_backend_api_upload(const std::string& upload_state_json,
                                                                            const std::string& auth_token,
                                                                            const services::View& services,
                                                                            UploadPauseRegistry& pauses,
                                                                            const UploadLink& link);

}  // namespace kv::upload
