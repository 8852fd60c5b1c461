/*
 * Takes one archive from its path to a finished, paused or failed upload. The file is examined and
 * opened first, then the backend is asked for an upload, and only then is a plan built, registered
 * for pausing and handed to `run_upload`, whose outcome `settle_upload` turns into the result.
 * Until the plan exists, problems come back as errors; after that the function returns only what
 * `settle_upload` answers. The client, archive, digest, plan and registration are locals that
 * refer to one another, so their order of declaration matters.
 */
#include "upload/backend_upload.h"

#include "core/text.h"
#include "core/utf8.h"
#include "env/env.h"
#include "files/path_text.h"
#include "telemetry/log.h"
#include "upload/backend_calls.h"
#include "upload/failure_report.h"
#include "upload/pause_registry.h"
#include "upload/upload_id.h"
#include "upload/upload_loop.h"

namespace kv::upload {
namespace {

using telemetry::debug_log;
constexpr std::string_view kMode = mode_name(UploadMode::New);

}  // namespace

// Examples: "/data/out.tgz/./" gives "out.tgz" and "a/../b.tgz" gives "b.tgz", because ".." counts
// only as the last component; "/", "." and "a/.." give nothing.
std::optional<std::string> archive_file_name(std::string_view path) {
  std::string_view last;
  for (std::string_view part : text::split(path, '/'))
    if (!part.empty() && part != ".") last = part;
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

std::expected<records::UploadResult, std::string> upload_to_backend(const NewUpload& u, const services::View& services,
                                                                    UploadPauseRegistry& pauses,
                                                                    const UploadLink& link) {
  const auto started = link.now();
  // Each use of this comes before the backend's upload id has been accepted, so the failure is
  // recorded with an empty id. The time recorded runs from the start of the call.
  auto fail = [&](std::string_view stage, std::string text) {
    return std::unexpected(
        record_upload_failure("", kMode, stage, std::nullopt, elapsed_ms(link, started), std::move(text)));
  };

  // Comes first, so that neither the token nor any request goes to an address that does not pass.
  if (auto checked = check_upload_endpoint(u.api_url, link); !checked) return fail("endpoint", checked.error());
  auto client = link.build_client();
  if (!client) return fail("build_client", client.error());
  auto listed = services.env.stat(u.archive_path);
  if (!listed) return fail("stat_file", "Failed to read file: " + listed.error().text());
  auto file_name = archive_file_name(u.archive_path);
  // The name travels in the JSON of the initiate request, and JSON text has to be UTF-8.
  if (!file_name || !utf8::valid(*file_name))
    return std::unexpected(std::string("Failed to extract filename from archive path"));
  // Asked before opening, since opening something like a named pipe can block until another
  // process writes to it.
  if (!listed->regular) return fail("stat_file", "Failed to read file: " + u.archive_path + " is not a regular file");
  // The parts are read through this one open file, whose size, modification time and SHA-256 the
  // saved state records as the archive's identity.
  ArchiveFile archive;
  if (auto opened = archive.open(u.archive_path, listed->size, services.env); !opened)
    return fail("open_file", "Failed to open file: " + opened.error());
  // Asked again of the open file: between the `stat` and the open, the path may have come to name
  // something else.
  if (!archive.opened().regular)
    return fail("stat_file", "Failed to read file: " + u.archive_path + " is not a regular file");
  const std::uint64_t size = archive.opened().size;
  // `archive` was told to expect the listed size, so a different one would put its part boundaries
  // and end check out of step with the file.
  if (size != listed->size)
    return fail("stat_file", "Failed to read file: " + u.archive_path + " changed while it was opened");

  // Division rounded up: 10,485,760 bytes make 1 part, 10,485,761 make 2 and an empty file makes
  // 0. The count stays in 64 bits until the limit has been tested, so that narrowing it to 32 bits
  // below cannot lose anything.
  const std::uint64_t parts64 = (size + kPartBytes - 1) / kPartBytes;
  if (parts64 > kMaxParts)
    return fail("stat_file", "The archive file is too large to upload: its " + std::to_string(size) + " bytes make " +
                                 std::to_string(parts64) + " parts of 10 MiB, more than the " +
                                 std::to_string(kMaxParts) + " parts one upload can hold");
  const auto total_parts = static_cast<std::uint32_t>(parts64);
  // Declared after the archive it works on, and therefore destroyed before it.
  ArchiveDigest digest(archive);
  debug_log([&] {
    return "Starting backend API upload: " + std::to_string(size) + " bytes, " + std::to_string(total_parts) + " parts";
  });
  telemetry::log_event(telemetry::Level::Info, "upload_started",
                       {{"mode", std::string(kMode)},
                        {"client", u.client_id},
                        {"bytes", std::to_string(size)},
                        {"parts", std::to_string(total_parts)},
                        {"part_size", std::to_string(kPartBytes)}});

  // `Backend` keeps a reference to the client, which `client` above owns until the function
  // returns.
  Backend backend{**client, u.api_url, u.auth_token, link.request_timeout};
  debug_log([] { return std::string("Auth token received"); });
  debug_log([&] { return "  API URL: " + u.api_url; });
  debug_log([] { return std::string("=== INITIATING UPLOAD ==="); });
  debug_log([&] { return "Full URL: " + u.api_url + "/api/uploads/initiate"; });
  debug_log([] { return std::string("Method: POST"); });
  records::InitiateUploadRequest body{u.client_id, *file_name, size, "tabulo", u.dataset_name, u.dataset_folder};
  auto reply = backend.post("/api/uploads/initiate", rec::to_json(body));
  debug_log([] { return std::string("Request built, sending..."); });
  // Only a request that got no reply ends here; a reply with an error status is handled below,
  // with its body in the text.
  if (!reply) return fail("initiate", "Failed to initiate upload: " + reply.error());
  debug_log([&] { return "Response received with status: " + status_text(reply->status); });
  std::string reply_text = body_text(*reply);
  debug_log([&] { return "Initiate upload response status: " + status_text(reply->status); });
  if (!is_success(reply->status)) {
    debug_log([&] { return "Request failed with status " + status_text(reply->status); });
    return fail("initiate",
                "API request failed (" + status_text(reply->status) + "): " + redact_upload_error(reply_text));
  }
  auto opened = records::read_initiate_upload_response(reply_text);
  if (!opened)
    return fail("initiate", "Failed to parse initiate response: " + opened.error() +
                                " | Response was: " + redact_upload_error(reply_text));
  // The id comes from outside and goes into request paths, the log and the registry, so it is
  // checked before its first use in any of them.
  if (auto id = check_upload_id(opened->upload_id); !id)
    return fail("initiate", "The upload service's answer cannot be used: " + id.error());
  // A reference into `opened`, which lives to the end of the function.
  const std::string& upload_id = opened->upload_id;
  debug_log([&] { return "Upload initiated: " + upload_id; });
  telemetry::log_event(telemetry::Level::Info, "upload_initiated",
                       {{"upload_id", upload_id},
                        {"client", u.client_id},
                        {"parts", std::to_string(total_parts)},
                        {"duration_ms", std::to_string(elapsed_ms(link, started).count())}});

  // From here on every outcome is a result; the registration ends with this scope. It holds the
  // saved state, which closing the program keeps for the next start.
  UploadPlan plan{UploadMode::New,
                  {{upload_id, opened->bucket_name, opened->object_key, u.api_url, u.archive_path, size, total_parts,
                    u.client_id, u.dataset_name},
                   archive.opened_mtime_ns(),
                   std::nullopt},
                  {},
                  link.now(),
                  &digest};
  // Registered before the digest gets its callback, so that the callback finds an entry under this
  // id to update. Being declared after `plan` and `digest`, the registration also ends before they
  // do.
  PauseRegistration registration(&pauses, upload_id, write_saved_upload(plan.saved_state(false)));
  // The state closing the program keeps takes the fingerprint the moment it is worked out, even
  // while a part waits on a stalled service (the registry no longer holds the upload once it ends).
  digest.when_ready([&pauses, id = upload_id, saved = plan.saved](const std::string& hex) {
    // The callback works on its own copies of the id and the saved state, not on `plan`. Captured
    // values are const inside it, hence one more copy to take the hash.
    SavedUpload kept = saved;
    kept.archive_sha256 = hex;
    pauses.set_saved_state(id, write_saved_upload(kept));
  });
  // The first event: 0 bytes sent and part 0, before any part has started.
  emit_progress(link, upload_id, size, 0, 0, total_parts, "initiating");
  // `run_upload` finishes before `settle_upload` is entered, and the registration is still in
  // place for both.
  return settle_upload(plan, run_upload(plan, archive, backend, registration, link), registration);
}

}  // namespace kv::upload
