// Process start-up pieces shared by the windowed program and the headless harness: the
// readiness-probe switch and the setup hook that runs once before any command is served.
// Main thread only.
#pragma once

#include "shell/app.h"

namespace kv::shell {

inline constexpr std::string_view kReadinessProbeArg = "--update-readiness-probe";
// In the local data folder: the folders that staged files were written in (env/leftovers.h).
inline constexpr std::string_view kStagingFolderList = "staging-folders";

// True when any argument after the program name is the readiness-probe switch.
bool is_readiness_probe(int argc, char** argv);

// Opens logging, restores the saved settings, removes what an installed update left beside the
// installation and (on the task pool) what a killed run left of its staged files. Never fails.
void run_setup_hook(App& app);

// Records the end of the run; called once when the event loop is about to end.
void run_exit_hook(App& app);

}  // namespace kv::shell
