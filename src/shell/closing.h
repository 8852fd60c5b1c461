// What closing the window does about work that is still running: the question put to the user
// first, stopping the work the way a failure stops it (no output committed under its final name,
// uploads paused before their next part), and the record "interrupted-work.json" in the local
// data folder from which the next start says what was stopped and what was kept. Texts and the
// record are pure; `stop_work_for_close` acts on the program's outputs and uploads (main thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/progress_events.h"
#include "shell/notices.h"
#include "shell/running_work.h"

namespace kv::env {
class Env;
}  // namespace kv::env

namespace kv::shell {

struct Services;

inline constexpr std::string_view kInterruptedWorkFile = "interrupted-work.json";

using WorkCounts = std::map<WorkKind, std::size_t>;

// Why running work is stopped: the window closes, or the program restarts into an update it has
// installed.
enum class StopFor { Close, UpdateRestart };

// The question asked before the window closes (`StopFor::Close`) or the program restarts into an
// installed update while `running` runs (none when nothing runs): one line per piece of work,
// saying what stops and what is kept if it happens now, and two answers that say what they do
// ("Keep working" / "Close anyway"; "Wait for the export" / "Stop it and restart now").
std::optional<records::CloseQuestion> close_question(const WorkSnapshot& running, StopFor stop_for);

// `running` with each upload marked resumable whose saved state is among `saved_states` (the
// states of the uploads the upload service has taken on; `UploadPauseRegistry::saved_states`),
// each marked completed whose state is among `completed_states` (those that completed while the
// program closed; `UploadPauseRegistry::completed_states`), and each marked finishing whose state
// is among `finishing_states` (its last part on its way; `UploadPauseRegistry::finishing_states`).
WorkSnapshot with_resumable_uploads(WorkSnapshot running, const std::vector<std::string>& saved_states,
                                    const std::vector<std::string>& completed_states = {},
                                    const std::vector<std::string>& finishing_states = {});
// What runs now, as closing stops it: the services' running work with the resumable uploads of
// their registry marked.
WorkSnapshot work_to_stop(Services& services);

// The lines of the next start's notice for what `running` was when the window closed: what was
// stopped, what was kept and what to do.
std::vector<std::string> interrupted_work_lines(const WorkSnapshot& running);

// What the next start tells the user: `when` is the closing time as the user reads it. Records of
// earlier versions carry only the counts of `work`, and are told from those.
std::string interrupted_work_notice(const WorkCounts& work, const std::vector<std::string>& lines,
                                    std::string_view when, StopFor stopped_for = StopFor::Close);

// What the reloaded page tells the user after its process ended while `running` ran.
std::string page_restart_notice(const WorkCounts& running);

// The record's text and its reading back (none when it is not one). `paused_uploads` are the
// saved states of the uploads the closing paused, kept here because the page may not get to keep
// them before the window goes; `ended_uploads` the ids of the uploads it stopped that cannot be
// resumed (they completed meanwhile, or their state cannot prove their archive), so that the page
// drops any state of them it kept, and lists what the notice says.
std::string interrupted_work_record(const WorkCounts& work, const std::vector<std::string>& lines,
                                    std::chrono::system_clock::time_point closed_at,
                                    StopFor stopped_for = StopFor::Close,
                                    const std::vector<std::string>& paused_uploads = {},
                                    const std::vector<std::string>& ended_uploads = {});
struct InterruptedWork {
  WorkCounts work;
  std::vector<std::string> lines;
  std::chrono::system_clock::time_point closed_at;
  StopFor stopped_for = StopFor::Close;
  std::vector<std::string> paused_uploads = {};
  std::vector<std::string> ended_uploads = {};
};
std::optional<InterruptedWork> read_interrupted_work_record(std::string_view text);

// Of `saved_states`, those a resume can use: an upload id of the backend's form and the archive's
// identity (its modification time and SHA-256) recorded. Only these are kept at a close.
std::vector<std::string> resumable_saved_uploads(const std::vector<std::string>& saved_states);

// What a close stopped, for the record it keeps.
struct StoppedWork {
  WorkSnapshot running;
  std::chrono::system_clock::time_point at;
  StopFor stopped_for = StopFor::Close;
};

// The user closes the window (or lets the update restart it) anyway: the services' outputs fail at
// their next write and are abandoned, their uploads pause, `work_interrupted` is logged and the
// record written (`keep_stopped_work`).
StoppedWork stop_work_for_close(Services& services, const std::filesystem::path& local_data,
                                const WorkSnapshot& running, std::chrono::system_clock::time_point now,
                                StopFor stopped_for = StopFor::Close);
// Writes the record of `stopped` (when `local_data` is known and something was stopped), keeping
// the saved states of the stopped uploads that can be resumed: those whose archive's fingerprint
// is known by now; the notice tells the others as uploads to start again, and an upload that
// completed as complete. Written when the work is stopped, and again once it has wound down (an
// upload's fingerprint, still being worked out when it was stopped, is waited for within the
// close's bounded wait): what it says then is what the next start tells and the page lists.
void keep_stopped_work(Services& services, const std::filesystem::path& local_data, const StoppedWork& stopped);

// Reads and removes the record of an earlier run (on `env`): the "interrupted_work" notice to show,
// with the paused uploads' saved states, or none. A record that cannot be read is removed and
// reported as nothing.
std::optional<Notice> take_interrupted_work_notice(env::Env& env, const std::filesystem::path& local_data);

}  // namespace kv::shell
