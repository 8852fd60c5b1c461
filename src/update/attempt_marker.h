// The note the program leaves itself before it installs an update, "update-attempt.json" in the
// local application-data folder, and how the next start reads it back once to tell whether the
// update reached the running version. Any thread; the file itself is not locked (two readers at
// the same moment may both report the attempt).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "env/env.h"
#include "records/update_records.h"

namespace kv::update {

inline constexpr std::string_view kAttemptMarkerName = "update-attempt.json";

// The marker's path in `local_data` (created with its parents), or why it cannot be had.
std::expected<std::filesystem::path, std::string> update_attempt_path(env::Env& env,
                                                                      const std::filesystem::path& local_data);

// Records that `version` is about to be installed; a failure leaves no marker and is ignored.
void write_update_marker(env::Env& env, const std::filesystem::path& local_data, std::string_view version);

// Deletes the marker; a missing file or any error is ignored.
void delete_update_marker(env::Env& env, const std::filesystem::path& local_data);

// Reads and deletes the marker and judges the attempt against `running_version`; "none" when
// there is no readable marker. Records `update_result` unless the answer is "none".
records::LastUpdateResult take_last_update_result(env::Env& env, const std::filesystem::path& local_data,
                                                  std::string_view running_version);

}  // namespace kv::update
