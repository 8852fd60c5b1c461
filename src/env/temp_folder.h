// The program's own temporary folder, for the files a library must be given by name (FreeTDS's
// configuration, the trusted roots gathered from SSL_CERT_DIR): made on first use, for the user
// alone (0700, a name of its own holding the process number, created exclusively), under
// $XDG_RUNTIME_DIR when that is the user's private folder, else the system's temporary folder.
// Nothing of it outlives the process: the process's folder is removed by an exit handler, and by
// the program itself before it ends through `_exit` or starts an update in its place (which skip
// exit handlers); no write makes it again after that; and the next start removes the folders of
// runs that were killed (`sweep_leftover_temp_folders`). Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "env/env.h"
#include "env/leftovers.h"

namespace kv::env {

class TempFolder {
 public:
  // A folder to be made in `base` on the first write.
  TempFolder(Env& env, std::filesystem::path base);
  // Removes the folder, as `remove` does.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Puts `bytes` in the file `name` of the folder (made first when there is none yet), for the
  // user alone (0600), in place of an earlier file of that name; answers the file's path. Fails
  // once the folder has been removed.
  std::expected<std::filesystem::path, std::string> write(std::string_view name, std::string_view bytes);
  // Removes the folder and the files in it (the folder made, never another put under its name);
  // later writes fail. In a child forked from the process that made the folder only the writes
  // are refused: the folder stays its parent's.
  void remove();
  // The folder, once made and until removed.
  std::optional<std::filesystem::path> path() const;

 private:
  std::expected<void, std::string> make_locked();
  Env& env_;
  const std::filesystem::path base_;
  mutable std::mutex mu_;
  std::filesystem::path folder_;
  pid_t maker_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_;  // of the folder made (device, inode)
  bool removed_ = false;
};

// The process's own, made in `temp_folder_base()`.
TempFolder& process_temp_folder();

// Where the process's folder is made: $XDG_RUNTIME_DIR when it is an absolute path to a folder of
// this user that no one else may enter, else $TMPDIR, else "/tmp".
std::filesystem::path temp_folder_base(Env& env);

// "tabulo-<pid>-<16 hexadecimal digits>": the process number in a folder name of exactly that
// form, none for any other name.
std::optional<std::uint64_t> temp_folder_pid(std::string_view name);

// In `base`, removes the folders of exactly that form that belong to this user alone (not links),
// whose process no longer runs, with the files in them, each through its own descriptor
// (env/held_folders.h); a folder holding anything else stays. Answers how many folders were
// removed.
std::size_t sweep_leftover_temp_folders(Env& env, const std::filesystem::path& base, const SweepOptions& options);

}  // namespace kv::env
