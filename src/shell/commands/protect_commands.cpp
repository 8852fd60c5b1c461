// Field names, identifier placeholder settings, key service and decryption commands.
#include "shell/command.h"
#include "records/decrypt_config.h"
#include "records/progress_events.h"
#include "records/task_results.h"
#include "shell/load_config.h"
#include "records/dialog_records.h"
#include "records/identifier_placeholders.h"
#include "records/column_config.h"
#include "records/placeholder_views.h"
#include "protect/csv_decrypt.h"
#include "protect/key_commands.h"
#include "protect/output_columns.h"
#include "protect/placeholders.h"

namespace kv::shell {

namespace {

protect::ConfigLoader config_loader(const App& app) {
  return [&app] { return load_config(app); };
}

protect::DecryptProgressSink decrypt_progress(const App& app) {
  return [&app](const records::DecryptProgress& p) { app.emit(records::kDecryptProgressEvent, rec::to_json(p)); };
}

}  // namespace

void add_protect_commands(std::vector<Command>& t) {
  t.push_back({"export_field_names", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto columns, a.required<std::vector<records::ColumnConfig>>("columns"));
                 std::vector<std::vector<std::string>> names;
                 names.reserve(columns.size());
                 for (const auto& c : columns) names.push_back(protect::output_field_names(c));
                 return ok(names);
               }});
  t.push_back({"get_identifier_placeholder_settings", Kind::Sync, [](const Args&, App&) -> Reply {
                 return ok(protect::placeholder_store().get());
               }});
  t.push_back({"set_identifier_placeholder_settings", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto settings, a.required<records::IdentifierPlaceholderSettings>("settings"));
                 KV_TRY(auto saved, protect::placeholder_store().set(settings));
                 return ok(saved);
               }});
  t.push_back({"test_kms_encryption", Kind::Async, [](const Args&, App&) -> Reply {
                 KV_TRY(auto text, protect::test_kms_encryption());
                 return ok(text);
               }});
  t.push_back({"generate_dataset_key", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto id_token, a.text("idToken"));
                 KV_TRY(auto client_id, a.opt_text("clientId"));
                 KV_TRY(auto wrapped, protect::generate_dataset_key(id_token, client_id, config_loader(app)));
                 return ok(wrapped);
               }});
  t.push_back({"decrypt_csv", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, a.required<records::DecryptCsvConfig>("config"));
                 return ok(protect::decrypt_csv(config, config_loader(app), decrypt_progress(app)));
               }});
  t.push_back({"decrypt_csv_batch", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, a.required<records::DecryptCsvBatchConfig>("config"));
                 KV_TRY(auto result, protect::decrypt_csv_batch(config, config_loader(app), decrypt_progress(app)));
                 return ok(result);
               }});
}

}  // namespace kv::shell
