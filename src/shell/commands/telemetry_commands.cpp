// Logging and telemetry commands.
#include "records/telemetry_views.h"
#include "shell/command.h"
#include "shell/services.h"
#include "telemetry/bundle.h"
#include "telemetry/diagnostics.h"
#include "telemetry/log.h"
#include "telemetry/shipper.h"

namespace kv::shell {

namespace {

// Registers the commands through which the page logs events, sets up the shipper, hands over its
// token and reads or exports diagnostics. Every one is synchronous, so it runs inside the
// dispatcher's call and holds the caller until it is done, the bundle export included. The shipper
// and the environment come from `app.services`; the remaining work goes to free functions of the
// telemetry namespace, which are not given the application.
struct EmitArgs {
  std::string level;
  std::string code;
  std::optional<std::map<std::string, std::string>> values;
  // The page's key "fields" fills the member `values`, because `fields` is already the name of
  // this tuple.
  static constexpr auto fields =
      std::make_tuple(arg("level", &EmitArgs::level), arg("code", &EmitArgs::code), arg("fields", &EmitArgs::values));
};

struct ConfigureArgs {
  std::string endpoint;
  std::optional<std::string> hmac_key;
  bool enabled = false;
  static constexpr auto fields =
      std::make_tuple(arg("endpoint", &ConfigureArgs::endpoint), arg("hmacKey", &ConfigureArgs::hmac_key),
                      arg("enabled", &ConfigureArgs::enabled));
};

struct TokenArgs {
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  static constexpr auto fields =
      std::make_tuple(arg("idToken", &TokenArgs::id_token), arg("clientId", &TokenArgs::client_id));
};

struct EnhancedArgs {
  std::optional<double> hours;
  static constexpr auto fields = std::make_tuple(arg("hours", &EnhancedArgs::hours));
};

struct BundleArgs {
  std::string dest;
  static constexpr auto fields = std::make_tuple(arg("destPath", &BundleArgs::dest));
};

}  // namespace

void add_telemetry_commands(std::vector<Command>& t) {
  t.push_back(typed("telemetry_emit", Kind::Sync, [](const EmitArgs& a, App&) -> Answer<Null> {
    // An event without values is logged with an empty map, so the page may send just a level and a
    // code.
    telemetry::log_event_text(a.level, a.code, a.values.value_or(std::map<std::string, std::string>{}));
    return Null{};
  }));
  t.push_back(typed("telemetry_configure", Kind::Sync, [](const ConfigureArgs& a, App& app) -> Answer<Null> {
    app.services.shipper.configure(a.endpoint, a.hmac_key, a.enabled);
    return Null{};
  }));
  t.push_back(typed("telemetry_set_token", Kind::Sync, [](const TokenArgs& a, App&) -> Answer<Null> {
    // Both go on as optionals, so a token that is missing stays distinct from one that is an empty
    // string.
    telemetry::set_telemetry_token(a.id_token, a.client_id);
    return Null{};
  }));
  t.push_back(typed("telemetry_log_path", Kind::Sync, [](const NoArgs&, App&) -> Answer<std::optional<std::string>> {
    auto p = telemetry::app_log_path();
    // Having no log path is a successful answer with an empty optional, not a failure of the
    // command.
    if (!p) return std::nullopt;
    return p->string();
  }));
  t.push_back(
      typed("telemetry_get_diagnostics", Kind::Sync,
            [](const NoArgs&, App&) -> Answer<records::TelemetryStatus> { return telemetry::diagnostics_status(); }));
  t.push_back(typed("telemetry_set_enhanced_logging", Kind::Sync,
                    [](const EnhancedArgs& a, App&) -> Answer<records::TelemetryStatus> {
                      return telemetry::set_enhanced_logging(a.hours);
                    }));
  t.push_back(typed("telemetry_export_bundle", Kind::Sync,
                    [](const BundleArgs& a, App& app) -> Answer<records::DiagnosticBundleResult> {
                      return telemetry::export_diagnostics_bundle(app_version(), a.dest, app.services.env);
                    }));
}

}  // namespace kv::shell
