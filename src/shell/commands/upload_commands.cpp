// Dataset archive and upload commands.
#include "shell/command.h"
#include "records/archive_config.h"
#include "records/csv_import_records.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_upload_commands(std::vector<Command>& t) {
  t.push_back({"create_dataset_archive", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatasetArchiveConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"upload_to_s3_via_backend_api", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto api_url, a.text("apiUrl"));
                 KV_TRY(auto auth_token, a.text("authToken"));
                 KV_TRY(auto archive_path, a.text("archivePath"));
                 KV_TRY(auto client_id, a.text("clientId"));
                 KV_TRY(auto dataset_name, a.text("datasetName"));
                 KV_TRY(auto dataset_folder, a.optional<records::DatasetFolder>("datasetFolder"));
                 return not_built(a);
               }});
  t.push_back({"resume_backend_api_upload_cmd", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto state, a.text("uploadStateJson"));
                 KV_TRY(auto auth_token, a.text("authToken"));
                 return not_built(a);
               }});
  t.push_back({"pause_s3_upload", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto upload_id, a.text("uploadId"));
                 return not_built(a);
               }});
}

}  // namespace kv::shell
