#include "update/update_operations.h"

#include <algorithm>

#include "core/text.h"
#include "telemetry/log.h"
#include "update/attempt_marker.h"
#include "update/install_kind.h"
#include "update/installer.h"
#include "update/readiness.h"
#include "update/refused_package.h"
#include "update/updater.h"
#include "update/volumes.h"

namespace kv::update {

namespace {

std::expected<AppUpdater, std::string> build_app_updater(const UpdateHost& host) {
  auto settings = updater_settings_from(host.plugin_settings_json);
  if (!settings) return std::unexpected(settings.error());
  return AppUpdater::build(*settings, host.running_version, host.http);
}

// Downloads the package of `update` until one arrives intact, at most `kDownloadAttempts` times:
// only a damaged download is made again (a refused offer or a failed request ends at once).
std::expected<PackageFile, DownloadError> download_intact(AppUpdater& updater, const AvailableUpdate& update,
                                                          const std::filesystem::path& folder, std::uint64_t max_bytes,
                                                          const DownloadProgress& progress = {}) {
  for (int attempt = 1;; ++attempt) {
    auto package = updater.download(update, folder, max_bytes, progress);
    if (package || !package.error().damaged) return package;
    telemetry::log_event(telemetry::Level::Warn, "update_download_damaged",
                         {{"version", update.version}, {"attempt", std::to_string(attempt)}});
    if (attempt == kDownloadAttempts)
      return std::unexpected(DownloadError{false, not_downloaded_intact(update.version), true});
  }
}

// Whether the package of `update` was refused before for its signature (and stays refused).
bool refused_before(const UpdateHost& host, const AvailableUpdate& update) {
  auto refusal = kept_refusal(host.env, host.local_data);
  return refusal && refuses(*refusal, update);
}

std::expected<std::optional<std::string>, std::string> guarded_install(const UpdateHost& host) {
  auto dir = running_executable_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto unshared = check_unshared_folder(*dir); !unshared) return std::unexpected(std::move(unshared.error()));
  const Readiness readiness = assess_readiness(host.env, *dir);
  const records::PreflightReport& report = readiness.report;
  if (!report.ok) {
    auto names = failed_check_names(report.checks);
    telemetry::log_event(telemetry::Level::Warn, "update_blocked", {{"blockers", text::join(names, ",")}});
    return std::unexpected("This machine isn't ready to install the update (" + text::join(names, ", ") +
                           "). The app has been left as-is; IT may need to help.");
  }
  auto updater = build_app_updater(host);
  if (!updater) return std::unexpected(updater.error());
  auto offered = updater->check();
  if (!offered) return std::unexpected(offered.error());
  forget_other_refusals(host.env, host.local_data, *offered);
  if (!*offered) return std::optional<std::string>{};
  const AvailableUpdate update = **offered;

  auto tell = [&](std::string status, std::uint64_t received = 0, std::uint64_t total = 0) {
    if (host.progress) host.progress({std::move(status), update.version, received, total});
  };
  // A package refused before is not downloaded again: the feed must offer another one.
  if (refused_before(host, update)) {
    telemetry::log_event(telemetry::Level::Warn, "update_refused_again", {{"version", update.version}});
    tell("refused");
    return std::unexpected(kept_refusal(host.env, host.local_data)->reason);
  }
  std::uint64_t told = 0;
  auto downloading = [&](std::uint64_t received, std::uint64_t total) {
    const std::uint64_t step = total ? received * 100 / total : received >> 20;
    if (told == step + 1) return;  // this step was told already
    told = step + 1;
    tell("downloading", received, total);
  };

  write_update_marker(host.env, host.local_data, update.version);
  telemetry::log_event(telemetry::Level::Info, "update_install_start", {{"version", update.version}});
  auto installed = [&]() -> std::expected<Handover, std::string> {
    auto exe = running_executable();
    if (!exe) return std::unexpected(exe.error());
    // The package may take no more than the limit and the free space the readiness check found,
    // downloaded and unpacked together; both go beside the installation.
    const std::uint64_t free = readiness.volume ? readiness.volume->free_bytes : kPackageLimit;
    tell("downloading");
    auto package = download_intact(*updater, update, dir->parent_path(), std::min(kPackageLimit, free), downloading);
    if (!package && package.error().refused) {
      keep_refusal(host.env, host.local_data, update, package.error().text);
      tell("refused");
    }
    if (!package) return std::unexpected(std::move(package.error().text));
    tell("installing", package->size(), package->size());
    auto bytes = package->bytes();  // verified: exactly these bytes are installed
    if (!bytes) return std::unexpected("Could not read the downloaded update package: " + bytes.error());
    InstallOptions options;
    if (readiness.volume)
      options.max_unpacked = std::min(kPackageLimit, free > package->size() ? free - package->size() : 0);
    return install_package(host.env, *bytes, {*dir, exe->filename().string()}, options);
  }();
  auto fail = [&](const std::string& why) -> std::expected<std::optional<std::string>, std::string> {
    delete_update_marker(host.env, host.local_data);
    telemetry::log_event(telemetry::Level::Error, "update_install_error", {{"error", why}});
    return std::unexpected(why);
  };
  if (!installed) return fail(installed.error());
  host.installs.set_pending(*installed);
  telemetry::log_event(telemetry::Level::Info, "update_install_done", {{"version", update.version}});
  if (auto restarted = host.restart(); !restarted) return fail(std::move(restarted.error()));
  return std::optional<std::string>(update.version);
}

}  // namespace

records::InstallKind get_install_kind(const UpdateHost& host) { return detect_install_kind(host.env, host.resources); }

std::expected<std::optional<std::string>, std::string> check_for_update(const UpdateHost& host) {
  auto updater = build_app_updater(host);
  if (!updater) return std::unexpected(updater.error());
  auto offered = updater->check();
  if (!offered) return std::unexpected(offered.error());
  forget_other_refusals(host.env, host.local_data, *offered);
  host.installs.set_not_downloaded(std::nullopt);
  if (!*offered) return std::optional<std::string>{};
  const AvailableUpdate& update = **offered;
  // An update is called ready to install only once its package arrived and its signature verified:
  // the package is downloaded now (into an unnamed file, gone once checked) and made again when it
  // arrived damaged. A managed installation installs nothing itself, and a package refused before
  // stays refused without a download.
  if (get_install_kind(host).managed || refused_before(host, update)) return std::optional<std::string>(update.version);
  const auto volume = volume_of(host.env, host.local_data);
  const std::uint64_t room = std::min(kPackageLimit, volume ? volume->free_bytes : kPackageLimit);
  auto package = download_intact(*updater, update, host.local_data, room);
  if (!package && package.error().refused) keep_refusal(host.env, host.local_data, update, package.error().text);
  if (!package && !package.error().refused) {
    telemetry::log_event(telemetry::Level::Warn, "update_not_downloaded",
                         {{"version", update.version}, {"damaged", package.error().damaged ? "true" : "false"}});
    host.installs.set_not_downloaded(records::RefusedUpdate{update.version, package.error().text, true});
  }
  return std::optional<std::string>(update.version);
}

std::optional<records::RefusedUpdate> get_refused_update(const UpdateHost& host) {
  if (auto refusal = kept_refusal(host.env, host.local_data))
    return records::RefusedUpdate{refusal->version, refusal->reason, false};
  return host.installs.not_downloaded();
}

std::expected<std::optional<std::string>, std::string> download_and_install_update(const UpdateHost& host) {
  auto kind = get_install_kind(host);
  if (kind.managed) {
    telemetry::log_event(telemetry::Level::Warn, "update_blocked_managed_install",
                         {{"install_dir", kind.install_dir}, {"reason", kind.reason}});
    return std::unexpected("This computer runs an IT-managed installation (" + kind.reason +
                           "), so the app cannot update itself. Ask your IT team to deploy the new version.");
  }
  // Held by the one installation a process may run at a time; kept after a successful
  // installation, since the process is about to be replaced.
  if (!host.installs.begin()) return std::unexpected(std::string("An update is already being installed."));
  auto result = guarded_install(host);
  if (!result || !*result) host.installs.end();
  return result;
}

records::LastUpdateResult get_last_update_result(const UpdateHost& host) {
  return take_last_update_result(host.env, host.local_data, host.running_version);
}

}  // namespace kv::update
