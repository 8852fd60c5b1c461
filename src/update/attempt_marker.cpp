/*
 * Keeps a small JSON marker across a restart so that an update attempt can be judged afterwards.
 * Writing stores the target version and the current time; taking reads the text, removes the file,
 * parses it, compares the target with the running version and logs the verdict. Each operation
 * gets its path from the same helper, which also creates the folder.
 */
#include "update/attempt_marker.h"

#include <chrono>

#include "core/fd_write.h"
#include "env/atomic_write.h"
#include "files/plain_files.h"
#include "telemetry/log.h"
#include "update/version.h"

namespace kv::update {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> update_attempt_path(env::Env& env, const fs::path& local_data) {
  if (local_data.empty()) return std::unexpected(std::string("could not resolve the local application-data folder"));
  // Even deleting or reading the marker comes through here, so those calls can create the folder
  // too.
  if (auto made = env.create_directories(local_data); !made) return std::unexpected(made.error().text());
  return local_data / kAttemptMarkerName;
}

void write_update_marker(env::Env& env, const fs::path& local_data, std::string_view version) {
  auto path = update_attempt_path(env, local_data);
  if (!path) return;
  using namespace std::chrono;
  auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 is stored as 0, because the field is unsigned and a negative count
  // would wrap to a huge value.
  records::UpdateMarker marker{std::string(version), since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0};
  (void)env::replace_file_contents(*path, rec::to_json(marker), env);
}

void delete_update_marker(env::Env& env, const fs::path& local_data) {
  auto path = update_attempt_path(env, local_data);
  if (!path) return;
  (void)env.remove(*path);
}

records::LastUpdateResult take_last_update_result(env::Env& env, const fs::path& local_data,
                                                  std::string_view running_version) {
  const records::LastUpdateResult none{"none", std::nullopt, std::nullopt};
  auto path = update_attempt_path(env, local_data);
  if (!path) return none;
  auto text =
      files::read_text_file(path->string(), files::kTextReadLimit, env);  // unreadable or not UTF-8: left in place
  if (!text) return none;
  // Deleted before it is parsed, so a marker is reported at most once, valid or not.
  (void)env.remove(*path);
  auto marker = records::read_update_marker_json(*text);
  // A marker that does not parse gives "none" and is not logged, though its file has already been
  // removed.
  if (!marker) return none;
  records::LastUpdateResult r{std::string(attempt_status(marker->target_version, running_version)),
                              marker->target_version, std::string(running_version)};
  // Any status other than "success" is logged as a warning. `current_version` was set just above,
  // so it can be dereferenced.
  telemetry::log_event(r.status == "success" ? telemetry::Level::Info : telemetry::Level::Warn, "update_result",
                       {{"status", r.status}, {"attempted", marker->target_version}, {"current", *r.current_version}});
  return r;
}

}  // namespace kv::update
