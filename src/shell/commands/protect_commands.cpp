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
  return [&app](const records::DecryptProgress& p) { emit(app, records::kDecryptProgressEvent, p); };
}

struct ColumnsArgs {
  std::vector<records::ColumnConfig> columns;
  static constexpr auto fields = std::make_tuple(arg("columns", &ColumnsArgs::columns));
};

struct PlaceholderArgs {
  records::IdentifierPlaceholderSettings settings;
  static constexpr auto fields = std::make_tuple(arg("settings", &PlaceholderArgs::settings));
};

struct KeyArgs {
  std::string id_token;
  std::optional<std::string> client_id;
  static constexpr auto fields = std::make_tuple(arg("idToken", &KeyArgs::id_token), arg("clientId", &KeyArgs::client_id));
};

struct DecryptArgs {
  records::DecryptCsvConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &DecryptArgs::config));
};

struct DecryptBatchArgs {
  records::DecryptCsvBatchConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &DecryptBatchArgs::config));
};

}  // namespace

void add_protect_commands(std::vector<Command>& t) {
  t.push_back(typed("export_field_names", Kind::Sync, [](const ColumnsArgs& a, App&) -> Answer<std::vector<std::vector<std::string>>> {
    std::vector<std::vector<std::string>> names;
    names.reserve(a.columns.size());
    for (const auto& c : a.columns) names.push_back(protect::output_field_names(c));
    return names;
  }));
  t.push_back(typed("get_identifier_placeholder_settings", Kind::Sync, [](const NoArgs&, App&) -> Answer<records::PlaceholderSettingsResult> {
    return protect::placeholder_store().get();
  }));
  t.push_back(typed("set_identifier_placeholder_settings", Kind::Sync,
                    [](const PlaceholderArgs& a, App&) -> Answer<records::IdentifierPlaceholderSettings> {
                      return protect::placeholder_store().set(a.settings);
                    }));
  t.push_back(typed("test_kms_encryption", Kind::Async, [](const NoArgs&, App&) -> Answer<std::string> { return protect::test_kms_encryption(); }));
  t.push_back(typed("generate_dataset_key", Kind::Async, [](const KeyArgs& a, App& app) -> Answer<std::string> {
    return protect::generate_dataset_key(a.id_token, a.client_id, config_loader(app));
  }));
  t.push_back(typed("decrypt_csv", Kind::Async, [](const DecryptArgs& a, App& app) -> Answer<records::DecryptResult> {
    return protect::decrypt_csv(a.config, config_loader(app), decrypt_progress(app));
  }));
  t.push_back(typed("decrypt_csv_batch", Kind::Async, [](const DecryptBatchArgs& a, App& app) -> Answer<records::DecryptBatchResult> {
    return protect::decrypt_csv_batch(a.config, config_loader(app), decrypt_progress(app));
  }));
}

}  // namespace kv::shell
