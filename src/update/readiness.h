// Readiness checks of the installation before an update: enough free space on its volume, a
// folder that takes new files, and a folder from which programs may run (a copy of this program
// started with the readiness-probe switch), each through the file system it is handed. The checks
// block the calling thread (the executable check waits for the test program, bounded by a time
// limit); call them from a task, not the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/update_records.h"
#include "update/volumes.h"

namespace kv::update {

inline constexpr std::string_view kWriteProbeName = ".update-write-probe.tmp";
inline constexpr std::string_view kProbeProgramName = "update-readiness-probe.exe";
inline constexpr std::uint64_t kNeededFreeBytes = 250ull * 1024 * 1024;

// The running executable and its folder (the installation folder).
std::expected<std::filesystem::path, std::string> running_executable();
std::expected<std::filesystem::path, std::string> running_executable_dir();

// Deletes the files of an earlier, interrupted readiness run; errors are ignored.
void remove_readiness_probe_leftovers(env::Env& env, const std::filesystem::path& dir);

// The disk check from the volume that holds the folder (none: the check is skipped and passes).
records::PreflightCheck disk_space_check(const std::optional<Volume>& volume);
records::PreflightCheck check_install_dir_writable(env::Env& env, const std::filesystem::path& dir);

// The program copied into the folder for the executable check, and how long it may run.
struct ProbeProgram {
  std::expected<std::filesystem::path, std::string> source = running_executable();
  std::chrono::milliseconds limit{20'000};
};
records::PreflightCheck check_install_dir_executable(env::Env& env, const std::filesystem::path& dir,
                                                     const ProbeProgram& program = ProbeProgram{});

// Removes leftovers, runs the three checks in order on `dir` and records `update_preflight`.
records::PreflightReport run_readiness_checks(env::Env& env, const std::filesystem::path& dir,
                                              const ProbeProgram& program = ProbeProgram{});
// The same, with the volume the disk check measured (none when it could not tell), whose free
// space bounds what an update may then download and unpack.
struct Readiness {
  records::PreflightReport report;
  std::optional<Volume> volume;
};
Readiness assess_readiness(env::Env& env, const std::filesystem::path& dir,
                           const ProbeProgram& program = ProbeProgram{});

// The failed checks of a report, in their order: their ids (views into the checks), as the
// `update_preflight` record lists them, and their names, as an installation refused for them
// names them.
std::vector<std::string_view> failed_check_ids(std::span<const records::PreflightCheck> checks);
std::vector<std::string> failed_check_names(std::span<const records::PreflightCheck> checks);

// The whole readiness sequence on the running executable's folder; fails only when that folder
// cannot be determined.
std::expected<records::PreflightReport, std::string> check_update_preflight(env::Env& env);

}  // namespace kv::update
