// How this copy of the program is installed: IT-managed (a "managed-deployment.json" file beside
// the program), for all users (under /usr or /opt), or for the current user (anywhere else).
// Only IT-managed installations refuse to update themselves. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "env/env.h"
#include "records/update_records.h"

namespace kv::update {

inline constexpr std::string_view kManagedMarkerName = "managed-deployment.json";

// The comparison form of a path: lexically normal, without trailing separators.
std::string normalize_path_for_compare(const std::filesystem::path& p);

// `exe_dir` is the running executable's folder (or why it is unknown); `resources` the program's
// resource folder (empty when unresolved: the marker test is skipped), whose marker is looked for
// through `env`. Never fails.
records::InstallKind install_kind_of(env::Env& env, const std::expected<std::filesystem::path, std::string>& exe_dir,
                                     const std::filesystem::path& resources);

// The same for the running program.
records::InstallKind detect_install_kind(env::Env& env, const std::filesystem::path& resources);

}  // namespace kv::update
