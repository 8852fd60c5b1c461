/*
 * Takes a saved upload from its text to the running upload loop: first the saved state is checked,
 * then the archive through one open file, then the backend is asked which parts it holds. The
 * state, the held parts and the start time travel together in one plan, which run_upload and
 * settle_upload receive. Each refusal before the loop goes through one local helper that records
 * the failure with its stage and elapsed time. The upload is registered for pausing only after the
 * status reply was read, so until then this run has no flag that a pause request could set.
 */
#include "upload/resume_upload.h"

#include "core/text.h"
#include "telemetry/log.h"
#include "upload/archive_origin.h"
#include "upload/backend_calls.h"
#include "upload/failure_report.h"
#include "upload/pause_registry.h"
#include "upload/upload_id.h"
#include "upload/upload_loop.h"
#include "upload/upload_state.h"

namespace kv::upload {
namespace {

using telemetry::debug_log;
constexpr std::string_view kMode = mode_name(UploadMode::Resume);

// Used for 404 and 410, and also for another refusal whose body names NoSuchUpload, so `status`
// can be a different code such as 400.
std::string gone_text(long status) {
  return "UPLOAD_GONE: This upload can no longer be resumed \u2014 it is no longer present in cloud storage (it may "
         "have already completed, or expired). Please start a new upload. (status " +
         status_text(status) + ")";
}

}  // namespace

std::expected<records::UploadResult, std::string> resume_backend_api_upload(const std::string& upload_state_json,
                                                                            const std::string& auth_token,
                                                                            const services::View& services,
                                                                            UploadPauseRegistry& pauses,
                                                                            const UploadLink& link) {
  debug_log([] { return std::string("\u25B6\uFE0F resume_backend_api_upload called"); });
  const auto started = link.now();
  // `fail` captures this by reference. It stays empty until the saved identifier has passed its
  // check, so earlier failures are recorded without an identifier and later ones with it.
  std::string upload_id;
  auto fail = [&](std::string_view stage, std::string text) {
    return std::unexpected(
        record_upload_failure(upload_id, kMode, stage, std::nullopt, elapsed_ms(link, started), std::move(text)));
  };

  // Trimmed before the test, so a token of blanks alone is refused here and never sent.
  const std::string token(text::trim(auth_token));
  if (token.empty()) return fail("auth", "Cannot resume upload: no authentication token supplied.");
  auto read = read_saved_upload(upload_state_json);
  if (!read) return fail("resume_state", "Failed to parse upload state: " + read.error());
  // An id that is not the backend's own never reaches a request, a log line or telemetry.
  if (auto id = check_saved_upload_id(*read); !id) return fail("resume_state", id.error());
  // The saved upload is moved out of `read`, which must not be used after this. `s` refers into
  // the plan, so the plan has to stay in place until the function returns.
  UploadPlan plan{UploadMode::Resume, std::move(*read), {}, started};
  const records::BackendUploadState& s = plan.saved.state;
  upload_id = s.upload_id;
  debug_log([&] { return "   Upload ID: " + upload_id; });
  // Logged before the endpoint and archive checks: a run they refuse shows a start and then a
  // failure, while one refused earlier has no start event.
  telemetry::log_event(telemetry::Level::Info, "upload_started",
                       {{"mode", std::string(kMode)},
                        {"upload_id", upload_id},
                        {"client", s.client_id},
                        {"bytes", std::to_string(s.total_bytes)},
                        {"parts", std::to_string(s.total_parts)}});
  if (s.client_id.empty() || s.dataset_name.empty())
    return fail("resume_state",
                "This upload was paused with an older version of the application. Please start a new upload to "
                "continue. (Old paused state is missing required fields)");
  // The address comes from the saved text and is where the token will be sent, so it is checked
  // before the backend object is given both.
  if (auto checked = check_upload_endpoint(s.api_url, link); !checked) return fail("endpoint", checked.error());
  if (auto identity = check_saved_upload_identity(plan.saved); !identity)
    return fail("verify_archive", identity.error());
  // Another upload of this run put this very archive in this place in full (a retry that began
  // anew, another view's upload): this one would send it a second time.
  if (auto place = archive_place(plan.saved))
    if (auto by = pauses.delivered_by(*place, upload_id))
      return fail("resume_state",
                  "This paused upload cannot be resumed: its archive has since been uploaded in full to the same "
                  "place (upload " +
                      *by + "), so it is not sent again.");
  // The archive is proved to be the one the upload began with through the very file the parts
  // are then read from, so that no other file can take its place in between.
  ArchiveFile archive;
  if (auto opened = archive.open(s.archive_path, s.total_bytes, services.env); !opened)
    return fail("verify_archive", "Archive file no longer exists: " + opened.error());
  if (!archive.opened().regular)
    return fail("verify_archive", "Archive file is no longer a regular file. Cannot resume.");
  if (archive.opened().size != s.total_bytes)
    return fail("verify_archive", "Archive file size changed (was " + std::to_string(s.total_bytes) + ", now " +
                                      std::to_string(archive.opened().size) + "). Cannot resume.");
  // This time and the SHA-256 further down are dereferenced without a test, so a state that lacks
  // either has to be refused before this point.
  if (archive.opened_mtime_ns() != *plan.saved.archive_mtime_ns)
    return fail("verify_archive", "Archive file was modified after the upload began. Cannot resume.");
  // Only an archive this program made is sent, whatever file the state names and whatever its
  // recorded fingerprint says.
  if (auto made = made_archive_dataset(
          [&](std::uint64_t at, char* out, std::size_t max) { return archive.read_at(at, out, max); });
      !made)
    return fail("verify_archive",
                "This paused upload cannot be resumed: the file it names is not a data set archive made by this "
                "program (" +
                    made.error() + "), so it is not sent.");
  // Reads the whole archive, so it comes after the checks that need less. A file can keep its size
  // and modification time and still hold other bytes; the digest is what tells them apart.
  auto sha = archive.sha256();
  if (!sha)
    return fail("verify_archive", "Archive file could not be read through: " + sha.error() + ". Cannot resume.");
  if (*sha != *plan.saved.archive_sha256)
    return fail("verify_archive",
                "Archive file is not the one this upload began with (its SHA-256 differs). Cannot resume.");
  // The status request goes out only once the archive has passed, so a refused archive does not
  // reach that step.
  auto client = link.build_client();
  if (!client) return fail("build_client", client.error());
  Backend backend{**client, s.api_url, token, link.request_timeout};

  const std::string status_path = upload_request_path(upload_id, "status");
  debug_log([&] { return "Checking upload status: " + s.api_url + status_path; });
  auto reply = backend.get(status_path);
  if (!reply) return fail("status", "Failed to check upload status: " + reply.error());
  if (!is_success(reply->status)) {
    // The raw body is only searched here; what enters the failure text passes through
    // redact_upload_error first.
    std::string text = body_text(*reply);
    if (reply->status == 404 || reply->status == 410 || text.find("NoSuchUpload") != std::string::npos)
      return fail("status", gone_text(reply->status));
    return fail("status",
                "Failed to check upload status (" + status_text(reply->status) + "): " + redact_upload_error(text));
  }
  auto held = records::read_status_response(body_text(*reply));
  if (!held) return fail("status", "Failed to parse status response: " + redact_upload_error(held.error()));
  // The parts to skip are taken from this reply, each with its ETag. An empty list leaves the
  // whole archive to send.
  for (const auto& p : held->uploaded_parts) plan.held.push_back({p.part_number, p.etag});
  const std::uint64_t parts_present = plan.held_part_numbers().size();
  debug_log([&] { return "Already uploaded " + std::to_string(parts_present) + " parts"; });
  // The remaining count stops at 0 because the subtraction is unsigned: 10 parts with 4 present
  // give 6, but 10 with 12 present would wrap round to a huge number.
  telemetry::log_event(
      telemetry::Level::Info, "upload_resumed",
      {{"upload_id", upload_id},
       {"client", s.client_id},
       {"parts", std::to_string(s.total_parts)},
       {"parts_present", std::to_string(parts_present)},
       {"parts_remaining", std::to_string(s.total_parts > parts_present ? s.total_parts - parts_present : 0)},
       {"bytes", std::to_string(s.total_bytes)}});

  // Must outlive the call to settle_upload, which still receives it. Its destructor takes the
  // entry out of the registry on return, after the result has been made.
  PauseRegistration registration(&pauses, upload_id, write_saved_upload(plan.saved));
  debug_log([&] { return "Resuming upload with upload_id: " + upload_id; });
  return settle_upload(plan, run_upload(plan, archive, backend, registration, link), registration);
}

}  // namespace kv::upload
