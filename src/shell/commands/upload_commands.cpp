// Dataset archive and upload commands.
#include "records/archive_config.h"
#include "records/csv_import_records.h"
#include "records/progress_events.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "upload/backend_upload.h"
#include "upload/dataset_archive.h"
#include "upload/pause_registry.h"
#include "upload/resume_upload.h"
#include "telemetry/log.h"

namespace kv::shell {
namespace {

// Progress goes to every web view; the token goes only to the upload service named in the
// configuration in force.
upload::UploadEnv upload_env(const App& app) {
  upload::UploadEnv env = upload::default_upload_env();
  env.progress = [&app](const records::UploadProgress& p) { app.emit(records::kUploadProgressEvent, rec::to_json(p)); };
  env.configured_endpoint = [&app]() -> std::expected<std::string, std::string> {
    auto config = load_config(app);
    if (!config) return std::unexpected(config.error());
    if (!config->api) return std::string();
    return config->api->upload_endpoint;
  };
  return env;
}

}  // namespace

void add_upload_commands(std::vector<Command>& t) {
  t.push_back({"create_dataset_archive", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatasetArchiveConfig>("config"));
                 return ok(upload::create_dataset_archive(config));
               }});
  t.push_back({"upload_to_s3_via_backend_api", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto api_url, a.text("apiUrl"));
                 KV_TRY(auto auth_token, a.text("authToken"));
                 KV_TRY(auto archive_path, a.text("archivePath"));
                 KV_TRY(auto client_id, a.text("clientId"));
                 KV_TRY(auto dataset_name, a.text("datasetName"));
                 KV_TRY(auto dataset_folder, a.optional<records::DatasetFolder>("datasetFolder"));
                 upload::NewUpload u{std::move(api_url), std::move(auth_token), std::move(archive_path),
                                     std::move(client_id), std::move(dataset_name), std::move(dataset_folder)};
                 KV_TRY(auto result, upload::upload_to_backend(u, upload_env(app)));
                 return ok(result);
               }});
  t.push_back({"resume_backend_api_upload_cmd", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto state, a.text("uploadStateJson"));
                 KV_TRY(auto auth_token, a.text("authToken"));
                 KV_TRY(auto result, upload::resume_backend_api_upload(state, auth_token, upload_env(app)));
                 return ok(result);
               }});
  t.push_back({"pause_s3_upload", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto upload_id, a.text("uploadId"));
                 telemetry::debug_log([&] { return "\u23F8\uFE0F pause_s3_upload called for: " + upload_id; });
                 if (auto r = upload::request_upload_pause(upload_id); !r) return std::unexpected(r.error());
                 return ok_null();
               }});
}

}  // namespace kv::shell
