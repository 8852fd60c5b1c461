// Dataset archive and upload commands.
#include "records/archive_config.h"
#include "records/csv_import_records.h"
#include "records/progress_events.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "shell/services.h"
#include "telemetry/log.h"
#include "upload/backend_upload.h"
#include "upload/dataset_archive.h"
#include "upload/pause_registry.h"
#include "upload/resume_upload.h"

namespace kv::shell {
namespace {

// Clients of the program's network; progress goes to every web view; the token goes only to the
// upload service named in the configuration in force.
upload::UploadLink upload_link(const App& app) {
  // Starts from the default link and replaces two of its callbacks. Both capture `app` by
  // reference, so the link must not be used after the application is gone.
  upload::UploadLink link = upload::default_upload_link(net::service_http_clients(app.services.network));
  link.progress = [&app](const records::UploadProgress& p) { emit(app, records::kUploadProgressEvent, p); };
  link.configured_endpoint = [&app]() -> std::expected<std::string, std::string> {
    // The configuration is loaded when the endpoint is asked for, not when the link is built, so a
    // failure to load it reaches the upload code as this callback's error.
    auto config = load_config(app);
    if (!config) return std::unexpected(config.error());
    // A configuration without an api section is not an error: it gives an empty endpoint, which
    // the caller can tell apart from a failed load.
    if (!config->api) return std::string();
    return config->api->upload_endpoint;
  };
  return link;
}

struct ArchiveArgs {
  records::DatasetArchiveConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &ArchiveArgs::config));
};

struct UploadArgs {
  std::string api_url;
  std::string auth_token;
  std::string archive_path;
  std::string client_id;
  std::string dataset_name;
  std::optional<records::DatasetFolder> dataset_folder;
  static constexpr auto fields =
      std::make_tuple(arg("apiUrl", &UploadArgs::api_url), arg("authToken", &UploadArgs::auth_token),
                      arg("archivePath", &UploadArgs::archive_path), arg("clientId", &UploadArgs::client_id),
                      arg("datasetName", &UploadArgs::dataset_name), arg("datasetFolder", &UploadArgs::dataset_folder));
};

// Carries the saved upload state as JSON text, with the token beside it as an argument of its own,
// so a resume can use a newer token than the first attempt did.
struct ResumeArgs {
  std::string state;
  std::string auth_token;
  static constexpr auto fields =
      std::make_tuple(arg("uploadStateJson", &ResumeArgs::state), arg("authToken", &ResumeArgs::auth_token));
};

struct PauseArgs {
  std::string upload_id;
  static constexpr auto fields = std::make_tuple(arg("uploadId", &PauseArgs::upload_id));
};

}  // namespace

void add_upload_commands(std::vector<Command>& t) {
  t.push_back(typed("create_dataset_archive", Kind::Async,
                    [](const ArchiveArgs& a, App& app) -> Answer<records::DatasetArchiveResult> {
                      // The placeholder service is passed by pointer, so the archive reaches the
                      // same settings that the placeholder commands read and change.
                      return upload::create_dataset_archive(a.config, app.services.view(), &app.services.placeholders);
                    }));
  t.push_back(typed(
      "upload_to_s3_via_backend_api", Kind::Async, [](const UploadArgs& a, App& app) -> Answer<records::UploadResult> {
        // Filled by position: the first five values are all strings, so a changed order would
        // compile and send, for example, the client id as the dataset name.
        upload::NewUpload u{a.api_url, a.auth_token, a.archive_path, a.client_id, a.dataset_name, a.dataset_folder};
        return upload::upload_to_backend(u, app.services.view(), app.services.upload_pauses, upload_link(app));
      }));
  t.push_back(typed("resume_backend_api_upload_cmd", Kind::Async,
                    [](const ResumeArgs& a, App& app) -> Answer<records::UploadResult> {
                      // Resuming gets the same `upload_pauses` as a new upload and as
                      // `pause_s3_upload`. With a registry of its own, a resumed upload could not
                      // be found by a pause request.
                      return upload::resume_backend_api_upload(a.state, a.auth_token, app.services.view(),
                                                               app.services.upload_pauses, upload_link(app));
                    }));
  t.push_back(typed("pause_s3_upload", Kind::Async, [](const PauseArgs& a, App& app) -> Answer<Null> {
    telemetry::debug_log([&] { return "\u23F8\uFE0F pause_s3_upload called for: " + a.upload_id; });
    // The upload is named only by its id, looked up through the shared registry. A refusal goes
    // back to the page with its own text.
    if (auto r = upload::request_upload_pause(app.services.upload_pauses, a.upload_id); !r)
      return std::unexpected(r.error());
    return Null{};
  }));
}

}  // namespace kv::shell
