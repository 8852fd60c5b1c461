/*
 * Tests a folder by acting in it: measures free space, writes and deletes a small file, then
 * copies a program there and runs it. assess_readiness drives the three checks in order and
 * gathers their results into one report; a failed check is a result in that report, not an error
 * of the call. The two probes use fixed names, so two runs in the same folder at the same time
 * would delete each other's files.
 */
#include "update/readiness.h"

#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "core/text.h"
#include "env/atomic_write.h"
#include "env/held_folders.h"
#include "files/path_text.h"
#include "platform/process_spawner.h"
#include "telemetry/log.h"

namespace kv::update {

namespace fs = std::filesystem;
using records::PreflightCheck;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

void remove_quietly(env::Env& env, const fs::path& p) { (void)env.remove(p); }

// Both figures are whole MiB, rounded down: one byte short of the 250 needed shows as 249, so a
// failed check does not read as if there were enough.
std::string disk_detail(const Volume& v) {
  return std::to_string(v.free_bytes / kMiB) + " MB free on " + utf8::lossy(v.mount_point) + " (need " +
         std::to_string(kNeededFreeBytes / kMiB) + " MB)";
}

// Copies the program file to `to` (created afresh, owner-only, executable), whole and checked; the
// error is the system's text where a call failed.
std::expected<void, std::string> copy_program(env::Env& env, const fs::path& from, const fs::path& to) {
  auto source = env.open_folder(from.parent_path(), env::LastLink::Follow);
  if (!source) return std::unexpected(source.error().text());
  auto folder = env.open_folder(to.parent_path(), env::LastLink::Follow);
  if (!folder) return std::unexpected(folder.error().text());
  auto copied = env::copy_whole_file(**source, from.filename().string(), **folder, to.filename().string(), 0700);
  if (!copied) return std::unexpected(copied.error().io ? copied.error().io->text() : copied.error().text);
  return {};
}

// Whole seconds, rounded down, from one second up: 20000 ms gives "20 seconds", 1500 ms gives "1
// second", 999 ms stays "999 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s >= 1 ? std::to_string(s) + (s == 1 ? " second" : " seconds") : std::to_string(d.count()) + " ms";
}

// Whether a test program runs from `dir`, or the problem that kept it from running.
std::expected<void, std::string> check_executable(env::Env& env, const fs::path& dir, const ProbeProgram& program) {
  const std::string shown = files::path_text(dir);
  // The source may already hold the error of locating the running executable; it is passed on
  // before the folder is touched.
  if (!program.source) return std::unexpected(program.source.error());
  const fs::path copy = dir / kProbeProgramName;
  remove_quietly(env, copy);
  if (auto c = copy_program(env, *program.source, copy); !c) {
    // A copy that failed midway may have left part of the file behind.
    remove_quietly(env, copy);
    return std::unexpected("could not write a test program to " + shown + " (" + c.error() + ")");
  }
  // Blocks until the copy exits or the limit passes. The copy is deleted before the outcome is
  // looked at, so the returns below need no cleanup of their own.
  auto run = platform::run_to_exit({copy.string(), "--update-readiness-probe"}, program.limit);
  remove_quietly(env, copy);
  if (!run) return std::unexpected("a test program in " + shown + " could not be started (" + run.error() + ")");
  if (run->how == platform::ExitStatus::How::TimedOut)
    return std::unexpected("a test program in " + shown + " did not finish within " + seconds_text(program.limit));
  // Both an end other than a normal exit and a nonzero exit code count as blocked; a timeout was
  // told apart above.
  if (run->how != platform::ExitStatus::How::Exited || run->code != 0)
    return std::unexpected("a test program in " + shown + " was blocked from running");
  return {};
}

}  // namespace

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  // The kernel's link names the program file itself, whatever the working directory or the name it
  // was started by.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot locate the running executable: " + os_error_text(ec.value()));
  return exe;
}

std::expected<fs::path, std::string> running_executable_dir() {
  auto exe = running_executable();
  if (!exe) return exe;
  if (!exe->has_parent_path()) return std::unexpected(std::string("the running executable has no parent directory"));
  return exe->parent_path();
}

void remove_readiness_probe_leftovers(env::Env& env, const fs::path& dir) {
  remove_quietly(env, dir / kWriteProbeName);
  remove_quietly(env, dir / kProbeProgramName);
}

PreflightCheck disk_space_check(const std::optional<Volume>& volume) {
  // Starts as passed, which is also the answer when the volume is unknown: a missing measurement
  // does not hold up an update.
  PreflightCheck c{"disk_space", "Enough free disk space", true, "", std::nullopt};
  if (!volume) {
    c.detail = "Could not determine free space for the install volume; skipped this check.";
    return c;
  }
  c.detail = disk_detail(*volume);
  // Exactly the needed amount passes.
  if (volume->free_bytes < kNeededFreeBytes) {
    c.passed = false;
    c.it_action = "Free up disk space on the install volume.";
  }
  return c;
}

PreflightCheck check_install_dir_writable(env::Env& env, const fs::path& dir) {
  const std::string shown = files::path_text(dir);
  const fs::path probe = dir / kWriteProbeName;
  std::optional<std::string> failure;
  remove_quietly(env, probe);  // a probe an earlier run left
  // CreateNew refuses an existing name, so success shows that the folder takes a new file, not
  // just that an old one can be written.
  auto f = env.open_writable(probe, env::OpenMode::CreateNew, 0600);
  if (!f) {
    // A name still taken after the leftover was removed is a folder: say so, as a write to it would.
    auto error = f.error();
    if (error.code == EEXIST)
      if (auto info = env.stat(probe); info && info->directory) error.code = EISDIR;
    failure = error.text();
  } else {
    auto w = (*f)->append("probe");
    // Closing can report a write error that append did not. The first failure is kept: a close
    // error counts only when the append succeeded.
    if (auto closed = (*f)->close(); !closed && w) w = closed;
    if (!w)
      failure = w.error().text();
    else if (auto removed = env.remove(probe); !removed)
      failure = removed.error().text();
  }
  if (!failure)
    return {"install_dir_writable", "Install folder is writable", true, "Wrote and removed a test file in " + shown,
            std::nullopt};
  // A failed write or close may have left the probe in place; when it was never created this does
  // nothing.
  remove_quietly(env, probe);
  return {"install_dir_writable", "Install folder is writable", false,
          "Could not write to " + shown + " (" + *failure + ")",
          "Grant the signed-in user write access to " + shown +
              ", or check folder redirection / roaming-profile locks on this machine."};
}

PreflightCheck check_install_dir_executable(env::Env& env, const fs::path& dir, const ProbeProgram& program) {
  PreflightCheck c{"install_dir_executable", "Programs can run from the install folder", true,
                   "A copy of this application ran successfully from the install folder.", std::nullopt};
  // Any error on the way, from locating the source to the exit code, fails the check, and its text
  // becomes the detail after "Blocked: ".
  if (auto ran = check_executable(env, dir, program); !ran) {
    c.passed = false;
    c.detail = "Blocked: " + ran.error() + ".";
    c.it_action =
        "This machine's security policy (AppLocker / WDAC / Software Restriction Policies) or its antivirus appears to "
        "block this application from running in the per-user install folder. IT needs to allow Kestrow Vantel Tabulo "
        "(by publisher, or by path for %LOCALAPPDATA%\\Kestrow Vantel Tabulo) so the auto-update can run.";
  }
  return c;
}

records::PreflightReport run_readiness_checks(env::Env& env, const fs::path& dir, const ProbeProgram& program) {
  return assess_readiness(env, dir, program).report;
}

std::vector<std::string_view> failed_check_ids(std::span<const PreflightCheck> checks) {
  std::vector<std::string_view> out;
  for (const auto& c : checks)
    if (!c.passed) out.push_back(c.id);
  return out;
}

// Unlike the ids, the names are copied, so they may outlive the checks.
std::vector<std::string> failed_check_names(std::span<const PreflightCheck> checks) {
  std::vector<std::string> out;
  for (const auto& c : checks)
    if (!c.passed) out.push_back(c.name);
  return out;
}

Readiness assess_readiness(env::Env& env, const fs::path& dir, const ProbeProgram& program) {
  // Comes before the volume is measured, so that a program copy left by an interrupted run is gone
  // by then.
  remove_readiness_probe_leftovers(env, dir);
  Readiness found;
  found.volume = volume_of(env, dir);
  records::PreflightReport& report = found.report;
  // Each check runs even when an earlier one failed, so a single report names all the problems.
  report.checks.push_back(disk_space_check(found.volume));
  report.checks.push_back(check_install_dir_writable(env, dir));
  report.checks.push_back(check_install_dir_executable(env, dir, program));
  // With the disk and executable checks failed this is "disk_space,install_dir_executable"; with
  // none failed it is empty, and that decides ok.
  const std::string failed = text::join(failed_check_ids(report.checks), ",", [](std::string_view id) { return id; });
  report.ok = failed.empty();
  telemetry::log_event(report.ok ? telemetry::Level::Info : telemetry::Level::Warn, "update_preflight",
                       {{"ok", report.ok ? "true" : "false"}, {"failed", failed}});
  return found;
}

std::expected<records::PreflightReport, std::string> check_update_preflight(env::Env& env) {
  auto dir = running_executable_dir();
  if (!dir) return std::unexpected(dir.error());
  // A report with failed checks is still returned as a value, so callers must look at its ok.
  return run_readiness_checks(env, *dir);
}

}  // namespace kv::update
