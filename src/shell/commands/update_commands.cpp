// Self-update commands.
#include "shell/command.h"
#include "shell/services.h"
#include "update/installer.h"
#include "update/readiness.h"
#include "update/update_operations.h"

namespace kv::shell {
namespace {

// Registers the self-update commands and gathers in `host_of` what the update functions need from
// the application. A command that needs a host builds a new one for its call, with the paths,
// settings and network clients as they are then; the preflight check takes only the environment.
// The host's callbacks refer to `app`, which must outlive them. The install kind is answered
// inside the dispatcher's call, and the other commands run as tasks.
update::UpdateHost host_of(App& app) {
  return {
      .resources = app.paths.resources,
      .local_data = app.paths.local_data,
      .running_version = std::string(app_version()),
      .plugin_settings_json = app.plugin_settings_json,
      .restart = [&app]() -> std::expected<void, std::string> {
        // Without a restart hook the program is replaced directly. `restart_program` returns only
        // when no program could start, so whatever it returns is the failure text.
        if (!app.request_restart)
          return std::unexpected(update::restart_program(app.services.env, app.services.installs));
        // Success here means that the restart was asked for: the desktop may still wait for
        // running work first.
        app.request_restart();
        return {};
      },
      .progress = [&app](const records::UpdateProgress& p) { emit(app, records::kUpdateProgressEvent, p); },
      .http = net::service_http_clients(app.services.network),
      .installs = app.services.installs,
      .env = app.services.env,
  };
}

}  // namespace

void add_update_commands(std::vector<Command>& t) {
  t.push_back(typed("get_install_kind", Kind::Sync, [](const NoArgs&, App& app) -> Answer<records::InstallKind> {
    return update::get_install_kind(host_of(app));
  }));
  t.push_back(typed("check_for_update", Kind::Async, [](const NoArgs&, App& app) -> Answer<std::optional<std::string>> {
    return update::check_for_update(host_of(app));
  }));
  t.push_back(
      typed("check_update_preflight", Kind::Async, [](const NoArgs&, App& app) -> Answer<records::PreflightReport> {
        return update::check_update_preflight(app.services.env);
      }));
  t.push_back(typed("download_and_install_update", Kind::Async, [](const NoArgs&, App& app) -> Answer<Null> {
    // An installation that went ahead answers nothing the page reads: the program restarts.
    KV_TRY(auto installed, update::download_and_install_update(host_of(app)));
    return Null{};
  }));
  t.push_back(
      typed("get_last_update_result", Kind::Async, [](const NoArgs&, App& app) -> Answer<records::LastUpdateResult> {
        return update::get_last_update_result(host_of(app));
      }));
  t.push_back(typed("get_refused_update", Kind::Async,
                    [](const NoArgs&, App& app) -> Answer<std::optional<records::RefusedUpdate>> {
                      return update::get_refused_update(host_of(app));
                    }));
}

}  // namespace kv::shell
