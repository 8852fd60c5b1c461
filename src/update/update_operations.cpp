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

namespace kv::update {

namespace {

std::expected<AppUpdater, std::string> build_app_updater(const UpdateHost& host) {
  auto settings = updater_settings_from(host.plugin_settings_json);
  if (!settings) return std::unexpected(settings.error());
  return AppUpdater::build(*settings, host.running_version, host.http);
}

std::expected<std::optional<std::string>, std::string> guarded_install(const UpdateHost& host) {
  auto dir = running_executable_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto unshared = check_unshared_folder(*dir); !unshared) return std::unexpected(std::move(unshared.error()));
  const Readiness readiness = assess_readiness(*dir);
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
  forget_other_refusals(*host.env, host.local_data, *offered);
  if (!*offered) return std::optional<std::string>{};
  const AvailableUpdate update = **offered;

  auto tell = [&](std::string status, std::uint64_t received = 0, std::uint64_t total = 0) {
    if (host.progress) host.progress({std::move(status), update.version, received, total});
  };
  // A package refused before is not downloaded again: the feed must offer another one.
  if (auto refusal = kept_refusal(*host.env, host.local_data); refusal && refuses(*refusal, update)) {
    telemetry::log_event(telemetry::Level::Warn, "update_refused_again", {{"version", update.version}});
    tell("refused");
    return std::unexpected(refusal->reason);
  }
  std::uint64_t told = 0;
  auto downloading = [&](std::uint64_t received, std::uint64_t total) {
    const std::uint64_t step = total ? received * 100 / total : received >> 20;
    if (told == step + 1) return;  // this step was told already
    told = step + 1;
    tell("downloading", received, total);
  };

  write_update_marker(*host.env, host.local_data, update.version);
  telemetry::log_event(telemetry::Level::Info, "update_install_start", {{"version", update.version}});
  auto installed = [&]() -> std::expected<Handover, std::string> {
    auto exe = running_executable();
    if (!exe) return std::unexpected(exe.error());
    // The package may take no more than the limit and the free space the readiness check found,
    // downloaded and unpacked together; both go beside the installation.
    const std::uint64_t free = readiness.volume ? readiness.volume->free_bytes : kPackageLimit;
    tell("downloading");
    auto package = updater->download(update, dir->parent_path(), std::min(kPackageLimit, free), downloading);
    if (!package && package.error().refused) {
      keep_refusal(*host.env, host.local_data, update, package.error().text);
      tell("refused");
    }
    if (!package) return std::unexpected(std::move(package.error().text));
    tell("installing", package->size(), package->size());
    auto bytes = package->bytes();  // verified: exactly these bytes are installed
    if (!bytes) return std::unexpected("Could not read the downloaded update package: " + bytes.error());
    InstallOptions options;
    if (readiness.volume)
      options.max_unpacked = std::min(kPackageLimit, free > package->size() ? free - package->size() : 0);
    return install_package(*bytes, {*dir, exe->filename().string()}, options);
  }();
  auto fail = [&](const std::string& why) -> std::expected<std::optional<std::string>, std::string> {
    delete_update_marker(*host.env, host.local_data);
    telemetry::log_event(telemetry::Level::Error, "update_install_error", {{"error", why}});
    return std::unexpected(why);
  };
  if (!installed) return fail(installed.error());
  host.installs->set_pending(*installed);
  telemetry::log_event(telemetry::Level::Info, "update_install_done", {{"version", update.version}});
  if (auto restarted = host.restart(); !restarted) return fail(std::move(restarted.error()));
  return std::optional<std::string>(update.version);
}

}  // namespace

records::InstallKind get_install_kind(const UpdateHost& host) { return detect_install_kind(host.resources); }

std::expected<std::optional<std::string>, std::string> check_for_update(const UpdateHost& host) {
  auto updater = build_app_updater(host);
  if (!updater) return std::unexpected(updater.error());
  auto offered = updater->check();
  if (!offered) return std::unexpected(offered.error());
  forget_other_refusals(*host.env, host.local_data, *offered);
  if (!*offered) return std::optional<std::string>{};
  return std::optional<std::string>((*offered)->version);
}

std::optional<records::RefusedUpdate> get_refused_update(const UpdateHost& host) {
  auto refusal = kept_refusal(*host.env, host.local_data);
  if (!refusal) return std::nullopt;
  return records::RefusedUpdate{refusal->version, refusal->reason};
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
  if (!host.installs->begin()) return std::unexpected(std::string("An update is already being installed."));
  auto result = guarded_install(host);
  if (!result || !*result) host.installs->end();
  return result;
}

records::LastUpdateResult get_last_update_result(const UpdateHost& host) {
  return take_last_update_result(*host.env, host.local_data, host.running_version);
}

}  // namespace kv::update
