#include "upload/backend_upload.h"

#include "core/text.h"
#include "core/utf8.h"
#include "env/env.h"
#include "files/path_text.h"
#include "telemetry/log.h"
#include "upload/backend_calls.h"
#include "upload/failure_report.h"
#include "upload/pause_registry.h"
#include "upload/upload_loop.h"

namespace kv::upload {
namespace {

using telemetry::debug_log;
constexpr std::string_view kMode = mode_name(UploadMode::New);

}  // namespace

std::optional<std::string> archive_file_name(std::string_view path) {
  std::string_view last;
  for (std::string_view part : text::split(path, '/'))
    if (!part.empty() && part != ".") last = part;
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

std::expected<ArchiveIdentity, std::string> archive_identity(const std::string& path) {
  auto st = env::Env::posix().stat(path);
  if (!st) return std::unexpected(st.error().text());
  return ArchiveIdentity{st->size, st->mtime_sec * 1'000'000'000 + st->mtime_nsec, st->regular};
}

std::expected<records::UploadResult, std::string> upload_to_backend(const NewUpload& u, const UploadEnv& env) {
  const auto started = env.now();
  auto fail = [&](std::string_view stage, std::string text) {
    return std::unexpected(record_upload_failure("", kMode, stage, std::nullopt, elapsed_ms(env, started), std::move(text)));
  };

  if (auto checked = check_upload_endpoint(u.api_url, env); !checked) return fail("endpoint", checked.error());
  auto client = env.build_client();
  if (!client) return fail("build_client", client.error());
  auto identity = archive_identity(u.archive_path);
  if (!identity) return fail("stat_file", "Failed to read file: " + identity.error());
  const std::uint64_t size = identity->size;
  auto file_name = archive_file_name(u.archive_path);
  if (!file_name || !utf8::valid(*file_name))
    return std::unexpected(std::string("Failed to extract filename from archive path"));
  if (!identity->regular) return fail("stat_file", "Failed to read file: " + u.archive_path + " is not a regular file");

  const std::uint64_t parts64 = (size + kPartBytes - 1) / kPartBytes;
  if (parts64 > kMaxParts)
    return fail("stat_file", "The archive file is too large to upload: its " + std::to_string(size) + " bytes make " +
                                 std::to_string(parts64) + " parts of 10 MiB, more than the " +
                                 std::to_string(kMaxParts) + " parts one upload can hold");
  const auto total_parts = static_cast<std::uint32_t>(parts64);
  debug_log([&] {
    return "Starting backend API upload: " + std::to_string(size) + " bytes, " + std::to_string(total_parts) + " parts";
  });
  telemetry::log_event(telemetry::Level::Info, "upload_started",
                       {{"mode", std::string(kMode)},
                        {"client", u.client_id},
                        {"bytes", std::to_string(size)},
                        {"parts", std::to_string(total_parts)},
                        {"part_size", std::to_string(kPartBytes)}});

  Backend backend{**client, u.api_url, u.auth_token, env.request_timeout};
  debug_log([] { return std::string("Auth token received"); });
  debug_log([&] { return "  API URL: " + u.api_url; });
  debug_log([] { return std::string("=== INITIATING UPLOAD ==="); });
  debug_log([&] { return "Full URL: " + u.api_url + "/api/uploads/initiate"; });
  debug_log([] { return std::string("Method: POST"); });
  records::InitiateUploadRequest body{u.client_id, *file_name, size, "tabulo", u.dataset_name, u.dataset_folder};
  auto reply = backend.post("/api/uploads/initiate", rec::to_json(body));
  debug_log([] { return std::string("Request built, sending..."); });
  if (!reply) return fail("initiate", "Failed to initiate upload: " + reply.error());
  debug_log([&] { return "Response received with status: " + status_text(reply->status); });
  std::string reply_text = body_text(*reply);
  debug_log([&] { return "Initiate upload response status: " + status_text(reply->status); });
  if (!is_success(reply->status)) {
    debug_log([&] { return "Request failed with status " + status_text(reply->status); });
    return fail("initiate", "API request failed (" + status_text(reply->status) + "): " + redact_upload_error(reply_text));
  }
  auto opened = records::read_initiate_upload_response(reply_text);
  if (!opened)
    return fail("initiate", "Failed to parse initiate response: " + opened.error() +
                                " | Response was: " + redact_upload_error(reply_text));
  const std::string& upload_id = opened->upload_id;
  debug_log([&] { return "Upload initiated: " + upload_id; });
  telemetry::log_event(telemetry::Level::Info, "upload_initiated",
                       {{"upload_id", upload_id},
                        {"client", u.client_id},
                        {"parts", std::to_string(total_parts)},
                        {"duration_ms", std::to_string(elapsed_ms(env, started).count())}});

  // From here on every outcome is a result; the registration ends with this scope. It holds the
  // saved state, which closing the program keeps for the next start.
  UploadPlan plan{UploadMode::New,
                  {{upload_id, opened->bucket_name, opened->object_key, u.api_url, u.archive_path, size, total_parts,
                    u.client_id, u.dataset_name},
                   identity->mtime_ns},
                  {},
                  env.now()};
  PauseRegistration registration(upload_id, write_saved_upload(plan.saved));
  emit_progress(env, upload_id, size, 0, 0, total_parts, "initiating");
  return upload_answer(plan, run_upload(plan, backend, registration, env));
}

}  // namespace kv::upload
