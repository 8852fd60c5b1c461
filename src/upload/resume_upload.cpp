#include "upload/resume_upload.h"

#include <set>

#include "core/text.h"
#include "telemetry/log.h"
#include "upload/archive_parts.h"
#include "upload/backend_calls.h"
#include "upload/backend_upload.h"
#include "upload/failure_report.h"
#include "upload/part_upload.h"
#include "upload/pause_gate.h"
#include "upload/pause_registry.h"
#include "upload/upload_state.h"

namespace kv::upload {
namespace {

using telemetry::debug_log;
constexpr std::string_view kMode = "resume";

std::string gone_text(long status) {
  return "UPLOAD_GONE: This upload can no longer be resumed \u2014 it is no longer present in cloud storage (it may "
         "have already completed, or expired). Please start a new upload. (status " +
         status_text(status) + ")";
}

}  // namespace

std::expected<records::UploadResult, std::string> resume_backend_api_upload(const std::string& upload_state_json,
                                                                            const std::string& auth_token,
                                                                            const UploadEnv& env) {
  debug_log([] { return std::string("\u25B6\uFE0F resume_backend_api_upload called"); });
  const auto started = env.now();
  std::string upload_id;
  std::optional<std::uint32_t> part;
  auto fail = [&](std::string_view stage, std::string text) {
    return std::unexpected(record_upload_failure(upload_id, kMode, stage, part, elapsed_ms(env, started), std::move(text)));
  };

  const std::string token(text::trim(auth_token));
  if (token.empty()) return fail("auth", "Cannot resume upload: no authentication token supplied.");
  auto read = read_saved_upload(upload_state_json);
  if (!read) return fail("resume_state", "Failed to parse upload state: " + read.error());
  const SavedUpload saved = std::move(*read);
  const records::BackendUploadState& s = saved.state;
  upload_id = s.upload_id;
  debug_log([&] { return "   Upload ID: " + upload_id; });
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
  if (auto refused = refuse_upload_endpoint(s.api_url, env)) return fail("endpoint", *refused);
  auto identity = archive_identity(s.archive_path);
  if (!identity) return fail("verify_archive", "Archive file no longer exists: " + identity.error());
  if (!identity->regular) return fail("verify_archive", "Archive file is no longer a regular file. Cannot resume.");
  if (identity->size != s.total_bytes)
    return fail("verify_archive", "Archive file size changed (was " + std::to_string(s.total_bytes) + ", now " +
                                      std::to_string(identity->size) + "). Cannot resume.");
  if (saved.archive_mtime_ns && *saved.archive_mtime_ns != identity->mtime_ns)
    return fail("verify_archive", "Archive file was modified after the upload began. Cannot resume.");
  auto client = env.build_client();
  if (!client) return fail("build_client", client.error());
  Backend backend{**client, s.api_url, token, env.request_timeout};

  const std::string status_path = "/api/uploads/" + upload_id + "/status";
  debug_log([&] { return "Checking upload status: " + s.api_url + status_path; });
  auto reply = backend.get(status_path);
  if (!reply) return fail("status", "Failed to check upload status: " + reply.error());
  if (!is_success(reply->status)) {
    std::string text = body_text(*reply);
    if (reply->status == 404 || reply->status == 410 || text.find("NoSuchUpload") != std::string::npos)
      return fail("status", gone_text(reply->status));
    return fail("status", "Failed to check upload status (" + status_text(reply->status) + "): " + redact_upload_error(text));
  }
  auto held = records::read_status_response(body_text(*reply));
  if (!held) return fail("status", "Failed to parse status response: " + redact_upload_error(held.error()));
  std::set<std::uint32_t> present;
  for (const auto& p : held->uploaded_parts) present.insert(p.part_number);
  const std::uint64_t parts_present = present.size();
  debug_log([&] { return "Already uploaded " + std::to_string(parts_present) + " parts"; });
  telemetry::log_event(telemetry::Level::Info, "upload_resumed",
                       {{"upload_id", upload_id},
                        {"client", s.client_id},
                        {"parts", std::to_string(s.total_parts)},
                        {"parts_present", std::to_string(parts_present)},
                        {"parts_remaining", std::to_string(s.total_parts > parts_present ? s.total_parts - parts_present : 0)},
                        {"bytes", std::to_string(s.total_bytes)}});

  PauseRegistration registration(upload_id);
  debug_log([&] { return "Resuming upload with upload_id: " + upload_id; });
  ArchiveFile archive;
  if (auto r = archive.open(s.archive_path, s.total_bytes); !r) return fail("open_file", "Failed to open archive file: " + r.error());
  std::vector<records::CompletedPart> completion;
  for (const auto& p : held->uploaded_parts) completion.push_back({p.part_number, p.etag});
  std::uint64_t bytes_sent = 0;
  const auto transfer = env.now();
  const std::string parts_text = std::to_string(s.total_parts);
  PauseGate gate(registration, env, kMode, upload_id);
  // Parts the backend holds are skipped without being read; the pause is looked at before every
  // part and once more before the end of the archive is confirmed.
  for (std::uint32_t n = 1; n <= archive.part_count() + 1; ++n) {
    if (!gate.part_may_start({n, s.total_parts, bytes_sent, s.total_bytes, elapsed_ms(env, started)})) {
      records::UploadResult paused;
      paused.upload_id = upload_id;
      paused.total_bytes = s.total_bytes;
      paused.error = "Upload paused by user";
      paused.paused_state = write_saved_upload(saved);
      return paused;
    }
    if (n > archive.part_count()) {
      if (auto end = archive.check_end(); !end) {
        part = n;
        return fail("read_file", "Failed to read file chunk: " + end.error());
      }
      break;
    }
    auto bytes = archive.part(n);
    if (present.contains(n)) {
      debug_log([&] { return "Part " + std::to_string(n) + "/" + parts_text + " already uploaded, skipping"; });
    } else {
      auto etag = upload_part_with_retry(backend, env, upload_id, n, bytes);
      if (!etag) {
        part = n;
        if (etag.error().archive) return fail("read_file", "Failed to read file chunk: " + etag.error().text);
        return fail("upload_part", etag.error().text);
      }
      completion.push_back({n, std::move(*etag)});
    }
    bytes_sent += bytes.size();
    emit_progress(env, upload_id, s.total_bytes, bytes_sent, n, s.total_parts, "uploading",
                  pace(bytes_sent, s.total_bytes, env.now() - transfer));
    if (!present.contains(n))
      debug_log([&] {
        return "Part " + std::to_string(n) + "/" + parts_text +
               " uploaded. Progress: " + one_decimal(percentage(bytes_sent, s.total_bytes)) + "%";
      });
  }

  const std::size_t listed = completion.size();
  auto completed = complete_upload(backend, upload_id, s.object_key, std::move(completion));
  if (!completed) return fail("complete", completed.error());
  emit_progress(env, upload_id, s.total_bytes, s.total_bytes, s.total_parts, s.total_parts, "completed");
  debug_log([] { return std::string("\u2705 Upload resumed and completed successfully"); });
  telemetry::log_event(telemetry::Level::Info, "upload_completed",
                       {{"upload_id", upload_id},
                        {"mode", std::string(kMode)},
                        {"bytes", std::to_string(s.total_bytes)},
                        {"parts", parts_text},
                        {"parts_sent", std::to_string(listed > parts_present ? listed - parts_present : 0)},
                        {"parts_skipped", std::to_string(parts_present)},
                        {"duration_ms", std::to_string(elapsed_ms(env, started).count())}});
  records::UploadResult result;
  result.success = true;
  result.upload_id = upload_id;
  result.location = completed->location;
  result.total_bytes = s.total_bytes;
  return result;
}

}  // namespace kv::upload
