// Field names, identifier placeholder settings and key service commands.
#include "protect/key_commands.h"
#include "protect/output_columns.h"
#include "protect/placeholders.h"
#include "records/column_config.h"
#include "records/dialog_records.h"
#include "records/identifier_placeholders.h"
#include "records/placeholder_views.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "shell/services.h"

namespace kv::shell {

namespace {

// Adds the commands for exported field names, identifier placeholder settings and the key service
// to the table the dispatcher searches. Each argument struct ties the page's JSON names to its
// members through `fields`, and `typed` joins such a struct to a handler, which passes the values
// on to a protect function or to the placeholder service in `app.services`. The field name and
// settings commands run inside the dispatcher's call, while the two key service commands run as
// pool tasks.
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
  static constexpr auto fields =
      std::make_tuple(arg("idToken", &KeyArgs::id_token), arg("clientId", &KeyArgs::client_id));
};

}  // namespace

void add_protect_commands(std::vector<Command>& t) {
  t.push_back(typed("export_field_names", Kind::Sync,
                    [](const ColumnsArgs& a, App&) -> Answer<std::vector<std::vector<std::string>>> {
                      std::vector<std::vector<std::string>> names;
                      names.reserve(a.columns.size());
                      // One inner list per column, in the order of the request, so names can be
                      // matched to columns by position: three columns give three lists, and no
                      // columns give an empty answer instead of an error.
                      for (const auto& c : a.columns) names.push_back(protect::output_field_names(c));
                      return names;
                    }));
  t.push_back(typed("get_identifier_placeholder_settings", Kind::Sync,
                    [](const NoArgs&, App& app) -> Answer<records::PlaceholderSettingsResult> {
                      return app.services.placeholders.get();
                    }));
  t.push_back(typed("set_identifier_placeholder_settings", Kind::Sync,
                    [](const PlaceholderArgs& a, App& app) -> Answer<records::IdentifierPlaceholderSettings> {
                      // Goes to the same service that `create_dataset_archive` is handed, so both
                      // work on one set of settings.
                      return app.services.placeholders.set(a.settings);
                    }));
  t.push_back(typed("test_kms_encryption", Kind::Async,
                    [](const NoArgs&, App&) -> Answer<std::string> { return protect::test_kms_encryption(); }));
  t.push_back(typed("generate_dataset_key", Kind::Async, [](const KeyArgs& a, App& app) -> Answer<std::string> {
    return protect::generate_dataset_key(a.id_token, a.client_id, config_loader(app));
  }));
}

}  // namespace kv::shell
