// Logging and telemetry commands.
#include "shell/command.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_telemetry_commands(std::vector<Command>& t) {
  t.push_back({"telemetry_emit", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto level, a.text("level"));
                 KV_TRY(auto code, a.text("code"));
                 KV_TRY(auto fields, a.opt_text_map("fields"));
                 return not_built(a);
               }});
  t.push_back({"telemetry_configure", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto endpoint, a.text("endpoint"));
                 KV_TRY(auto hmac_key, a.opt_text("hmacKey"));
                 KV_TRY(auto enabled, a.flag("enabled"));
                 return not_built(a);
               }});
  t.push_back({"telemetry_set_token", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto id_token, a.opt_text("idToken"));
                 KV_TRY(auto client_id, a.opt_text("clientId"));
                 return not_built(a);
               }});
  t.push_back({"telemetry_log_path", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"telemetry_get_diagnostics", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"telemetry_set_enhanced_logging", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto hours, a.opt_number("hours"));
                 return not_built(a);
               }});
  t.push_back({"telemetry_export_bundle", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto dest, a.text("destPath"));
                 return not_built(a);
               }});
}

}  // namespace kv::shell
