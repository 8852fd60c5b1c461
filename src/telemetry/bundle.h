// The diagnostics bundle: a zip holding a summary of the program's state ("diagnostics.txt")
// and "app.log" with its backups. Any thread; holds the log-file lock while copying the logs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "env/env.h"
#include "records/telemetry_views.h"

namespace kv::telemetry {

// The "key: value" lines of "diagnostics.txt"; the files it looks at are read on `files`.
std::string diagnostics_summary(std::string_view app_version, env::Env& files);

// Builds the bundle in memory from the logs (read where the log writes them), puts it at `dest` through the one
// whole-file replace (a staged sibling, so an earlier file survives a failure) and logs the outcome. Fails with the
// message the user sees.
std::expected<records::DiagnosticBundleResult, std::string> export_diagnostics_bundle(std::string_view app_version,
                                                                                      const std::string& dest,
                                                                                      env::Env& env);

}  // namespace kv::telemetry
