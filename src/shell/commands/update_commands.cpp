// Self-update commands.
#include "shell/command.h"
#include "update/installer.h"
#include "update/readiness.h"
#include "update/update_operations.h"

namespace kv::shell {
namespace {

update::UpdateHost host_of(App& app) {
  update::UpdateHost h{app.paths.resources, app.paths.local_data, std::string(app_version()), app.plugin_settings_json, {}};
  h.restart = [&app]() -> std::optional<std::string> {
    if (!app.request_restart) return update::restart_program();
    app.request_restart();
    return std::nullopt;
  };
  return h;
}

Reply version_or_null(const std::expected<std::optional<std::string>, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return *r ? ok(**r) : ok_null();
}

}  // namespace

void add_update_commands(std::vector<Command>& t) {
  t.push_back({"get_install_kind", Kind::Sync, [](const Args&, App& app) -> Reply { return ok(update::get_install_kind(host_of(app))); }});
  t.push_back({"check_for_update", Kind::Async,
               [](const Args&, App& app) -> Reply { return version_or_null(update::check_for_update(host_of(app))); }});
  t.push_back({"check_update_preflight", Kind::Async, [](const Args&, App&) -> Reply {
                 KV_TRY(auto report, update::check_update_preflight());
                 return ok(report);
               }});
  t.push_back({"download_and_install_update", Kind::Async, [](const Args&, App& app) -> Reply {
                 // An installation that went ahead answers nothing the page reads: the program restarts.
                 KV_TRY(auto installed, update::download_and_install_update(host_of(app)));
                 return ok_null();
               }});
  t.push_back({"get_last_update_result", Kind::Async,
               [](const Args&, App& app) -> Reply { return ok(update::get_last_update_result(host_of(app))); }});
}

}  // namespace kv::shell
