#include "shell/startup.h"

#include <string_view>

#include "env/atomic_write.h"
#include "env/leftovers.h"
#include "env/staged_output.h"
#include "env/temp_folder.h"
#include "net/network_settings.h"
#include "protect/placeholders.h"
#include "shell/closing.h"
#include "shell/notices.h"
#include "shell/services.h"
#include "shell/task_pool.h"
#include "telemetry/diagnostics.h"
#include "telemetry/log.h"
#include "update/installer.h"

namespace kv::shell {

bool is_readiness_probe(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == kReadinessProbeArg) return true;
  return false;
}

void run_setup_hook(App& app) {
  // Logging, diagnostics, network and placeholder settings are restored here as those
  // subsystems arrive.
  std::optional<std::filesystem::path> logs;
  if (!app.paths.local_data.empty()) logs = app.paths.local_data / "logs";
  telemetry::init_telemetry_log(logs, app.services.clock, app.services.env);
  std::optional<std::filesystem::path> config;
  if (!app.paths.roaming.empty()) config = app.paths.roaming;
  telemetry::log_app_start(app_version(), config);
  if (config) telemetry::restore_enhanced_logging(*config, app.services.env);
  if (config) net::load_network_settings(app.services.network.settings(), *config);
  if (config) app.services.placeholders.load(*config, app.services.env);
  // What an export, archive or bundle killed mid-way left in the folders it wrote to.
  // A file system that notes nowhere (a test's) has no list.
  if (auto* folders = app.services.env.staging_folders(); folders && !app.paths.local_data.empty()) {
    folders->keep_list_in(app.paths.local_data / kStagingFolderList, app.services.env);
    auto swept = app.services.tasks.spawn([&fs = app.services.env, list = folders->folders()] {
      const std::size_t removed = env::sweep_leftover_staging(fs, list, env::sweep_options());
      telemetry::debug_log(
          [&] { return "🧹 Removed " + std::to_string(removed) + " unfinished files of earlier runs"; });
    });
    // Left for the next start, which sweeps the same folders.
    if (!swept)
      telemetry::log_warning_message("⚠️ Unfinished files of earlier runs were not removed: " + swept.error());
  }
  // The temporary folders of earlier runs that were killed before they could remove them.
  auto swept_temp = app.services.tasks.spawn([&fs = app.services.env] {
    const std::size_t removed = env::sweep_leftover_temp_folders(fs, env::temp_folder_base(fs), env::sweep_options());
    if (removed)
      telemetry::debug_log(
          [&] { return "🧹 Removed " + std::to_string(removed) + " temporary folders of earlier runs"; });
  });
  // Left for the next start, which sweeps them too.
  if (!swept_temp)
    telemetry::log_warning_message("⚠️ Temporary folders of earlier runs were not removed: " + swept_temp.error());
  // Work that a closing of the last run interrupted is told once, when the page asks.
  if (auto notice = take_interrupted_work_notice(app.services.env, app.paths.local_data))
    app.services.notices.post(std::move(*notice));
  // This version has started: what an update left beside the installation can go.
  if (!app.paths.resources.empty()) update::remove_update_leftovers(app.services.env, app.paths.resources);
}

void run_exit_hook(App& app) {
  telemetry::log_app_exit();
  // Work stopped by closing the window that has not got back to its output by now never will:
  // what it was writing is undone, so that nothing half-written stays under a final name. A
  // commit still waiting for the closing question's answer fails rather than racing the exit.
  env::StagedOutputs& outputs = app.services.staged_outputs;
  outputs.stop("The program was closed before the file was complete");
  outputs.release_commits();
  outputs.abandon_open();
}

}  // namespace kv::shell
