// Logging and telemetry commands.
#include "records/telemetry_views.h"
#include "shell/command.h"
#include "telemetry/bundle.h"
#include "telemetry/diagnostics.h"
#include "telemetry/log.h"
#include "telemetry/shipper.h"

namespace kv::shell {

void add_telemetry_commands(std::vector<Command>& t) {
  t.push_back({"telemetry_emit", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto level, a.text("level"));
                 KV_TRY(auto code, a.text("code"));
                 KV_TRY(auto fields, a.opt_text_map("fields"));
                 telemetry::log_event_text(level, code, fields.value_or(std::map<std::string, std::string>{}));
                 return ok_null();
               }});
  t.push_back({"telemetry_configure", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto endpoint, a.text("endpoint"));
                 KV_TRY(auto hmac_key, a.opt_text("hmacKey"));
                 KV_TRY(auto enabled, a.flag("enabled"));
                 telemetry::configure_telemetry(endpoint, hmac_key, enabled);
                 return ok_null();
               }});
  t.push_back({"telemetry_set_token", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto id_token, a.opt_text("idToken"));
                 KV_TRY(auto client_id, a.opt_text("clientId"));
                 telemetry::set_telemetry_token(id_token, client_id);
                 return ok_null();
               }});
  t.push_back({"telemetry_log_path", Kind::Sync, [](const Args&, App&) -> Reply {
                 auto p = telemetry::app_log_path();
                 return p ? ok(p->string()) : ok_null();
               }});
  t.push_back({"telemetry_get_diagnostics", Kind::Sync,
               [](const Args&, App&) -> Reply { return ok(telemetry::diagnostics_status()); }});
  t.push_back({"telemetry_set_enhanced_logging", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto hours, a.opt_number("hours"));
                 KV_TRY(auto status, telemetry::set_enhanced_logging(hours));
                 return ok(status);
               }});
  t.push_back({"telemetry_export_bundle", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto dest, a.text("destPath"));
                 KV_TRY(auto result, telemetry::export_diagnostics_bundle(app_version(), dest));
                 return ok(result);
               }});
}

}  // namespace kv::shell
