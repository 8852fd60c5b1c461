#include "shell/startup.h"

#include <algorithm>
#include <string_view>

#include "env/atomic_write.h"
#include "env/leftovers.h"
#include "env/staged_output.h"
#include "env/temp_folder.h"
#include "files/path_text.h"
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

namespace {

// What the start did about appends an earlier run left unfinished, for the user: one line each.
std::optional<Notice> appends_cut_back_notice(const std::vector<env::AppendCutBack>& cut) {
  if (cut.empty()) return std::nullopt;
  std::string message;
  for (const auto& c : cut) {
    if (!message.empty()) message += "\n";
    const std::string file = files::quoted_path(c.append.file);
    const std::string before = std::to_string(c.append.length) + " bytes";
    if (!c.failure)
      message += "An export appending to " + file +
                 " did not finish (the program ended first): the file was cut back to its length before the "
                 "export, " +
                 before + ", removing the " + std::to_string(c.found - c.append.length) + " bytes it had added.";
    else
      message += "An export appending to " + file +
                 " did not finish (the program ended first), and the file could not be cut back to its length "
                 "before the export, " +
                 before + ": " + *c.failure +
                 ". Its last lines may be incomplete; this is tried again at the next start.";
  }
  return Notice{"appends_cut_back", std::move(message)};
}

// The unfinished files of earlier runs the start could not reach (their folder was moved away or
// replaced meanwhile), for the user: one line each.
std::optional<Notice> staging_out_of_reach_notice(const std::vector<env::StagingUnderWay>& left) {
  if (left.empty()) return std::nullopt;
  std::string message;
  for (const auto& s : left) {
    if (!message.empty()) message += "\n";
    const std::string name = files::quoted_path(s.name);
    message +=
        "A file the program was writing (an export, an archive) did not finish (the program ended first), "
        "and its unfinished copy " +
        name + " was left in the folder that was at " + files::quoted_path(s.folder) +
        ". That folder has been moved or replaced since, so the copy could not be removed. If you moved the "
        "folder, delete " +
        name + " from it: it may be as large as the file being written.";
  }
  return Notice{"staging_out_of_reach", std::move(message)};
}

}  // namespace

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
    // Appends a killed run left unfinished are cut back before the page can ask what happened.
    const auto cut = env::undo_interrupted_appends(app.services.env, app.paths.local_data, env::sweep_options());
    for (const auto& c : cut)
      telemetry::log_warning_message(c.failure
                                         ? "⚠️ An unfinished append to " + files::quoted_path(c.append.file) +
                                               " was not cut back: " + *c.failure
                                         : "🧹 Cut an unfinished append to " + files::quoted_path(c.append.file) +
                                               " back to " + std::to_string(c.append.length) + " bytes");
    if (auto notice = appends_cut_back_notice(cut)) app.services.notices.post(std::move(*notice));
    // New files a killed run was staging: where their folders still are, the sweep removes them;
    // those in a folder moved away meanwhile are told of.
    auto left = env::take_left_staging(app.services.env, app.paths.local_data, env::sweep_options());
    for (const auto& s : left.out_of_reach)
      telemetry::log_warning_message("⚠️ An unfinished file " + files::quoted_path(s.name) +
                                     " of an earlier run in " + files::quoted_path(s.folder) +
                                     " was not removed: that folder has been moved or replaced since");
    if (auto notice = staging_out_of_reach_notice(left.out_of_reach)) app.services.notices.post(std::move(*notice));
    auto list = folders->folders();
    for (auto& f : left.folders)
      if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(std::move(f));
    auto swept = app.services.tasks.spawn([&fs = app.services.env, list = std::move(list)] {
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
