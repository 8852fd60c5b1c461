// The self-update as the program's commands see it: the installation kind, the readiness report,
// the update check, the guarded download-and-install that ends in a restart, and the result of
// the last attempt. Everything but `get_install_kind` blocks on the network or the file system:
// run it on a task thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "records/progress_events.h"
#include "records/update_records.h"
#include "update/installer.h"

namespace kv::update {

// What the self-update needs of the running application.
struct UpdateHost {
  std::filesystem::path resources;   // the program's resource folder (empty: unresolved)
  std::filesystem::path local_data;  // the user's local application-data folder (empty: unresolved)
  std::string running_version;
  std::string plugin_settings_json;  // the application context's plug-in settings (the updater entry)
  // Ends this process in favour of the installed version (`restart_program`, or a shell that
  // closes its window first, once running work allows); answers why when that failed at once.
  std::function<std::expected<void, std::string>()> restart;
  // Where an installation stands: the download's progress (at most once per whole percent, or
  // per MiB while the size is not known), the installation, a refused package.
  std::function<void(const records::UpdateProgress&)> progress;
  // The clients the feed and the package are fetched with (the program's: `net::service_http_clients`).
  net::HttpClientFactory http;
  // The process's installation state and the file system every file of the update goes through
  // (the program's services').
  InstallState& installs;
  env::Env& env;
};

records::InstallKind get_install_kind(const UpdateHost& host);

// The newer version the feed offers, or none. A kept refusal of another package than the one
// offered now is forgotten. Unless the installation is managed or the package stays refused, the
// package is downloaded and its signature checked (a damaged download made again, up to
// `kDownloadAttempts` times): a package refused for its signature is kept as refused, one that
// could not be downloaded intact is told by `get_refused_update` until the next check.
std::expected<std::optional<std::string>, std::string> check_for_update(const UpdateHost& host);

// The package refused for its signature that stays refused (until the feed offers another), else
// the one the last `check_for_update` could not download intact (`retry_later`), or none. Asked
// after `check_for_update`.
std::optional<records::RefusedUpdate> get_refused_update(const UpdateHost& host);

// Refuses IT-managed and unready installations and a package refused before, then downloads,
// verifies and installs the newer version and calls `host.restart`; a package that does not pass
// its signature checks is kept as refused. Answers none when the feed offers no newer version; fails
// with the reason otherwise. Only one runs at a time in a process (`host.installs`).
std::expected<std::optional<std::string>, std::string> download_and_install_update(const UpdateHost& host);

records::LastUpdateResult get_last_update_result(const UpdateHost& host);

}  // namespace kv::update
