// The one way a whole file is replaced: the bytes go to a temporary sibling that is synced, closed
// and renamed over the file, so that a failure at any step never leaves the file's name holding a
// partial file, and the earlier file stays as it was. Runs on an Env (env/env.h); any thread.
// Two writers of one file are not coordinated (the last rename wins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "env/leftovers.h"

namespace kv::env {

struct ReplaceOptions {
  // The temporary sibling, made afresh (whatever holds the name is removed first); none: a hidden
  // staging name beside the file (env/leftovers.h). Either is created exclusively, never
  // through a link.
  std::optional<std::filesystem::path> temp;
  // Permission bits of a file that did not exist yet (the umask applies). An existing file keeps
  // its own, unless `mode` is given.
  std::uint32_t new_file_mode = 0666;
  std::optional<std::uint32_t> mode;
  // When the folder refuses the temporary file but the file itself is readable and writable, write
  // the file in place (the only way such a file can be written at all): the new bytes go over the
  // old ones before the file is cut to length, and when a step fails the old bytes are put back,
  // so the file never stays partly written.
  bool in_place_when_folder_refuses = false;
  // Leave the written temporary file behind when the rename fails (settings whose temporary file
  // holds the user's last save).
  bool keep_temp_after_failed_rename = false;
};

// Which step failed: writing the temporary file (create, write, sync, close) or putting it in place.
struct ReplaceError {
  enum class Step { WriteTemp, Rename };
  Step step = Step::WriteTemp;
  IoError error;
  std::filesystem::path temp;
  // An in-place write failed and the earlier bytes could not be written back either.
  bool old_contents_lost = false;
  std::string text() const {
    return old_contents_lost ? error.text() + "; the earlier contents could not be put back" : error.text();
  }
};

// Creates or replaces `path` with exactly `bytes`. A symbolic link is followed and its target
// replaced. On failure the old file is untouched and (unless kept as asked) no temporary file remains.
std::expected<void, ReplaceError> replace_file(Env& env, const std::filesystem::path& path, std::string_view bytes,
                                               const ReplaceOptions& options = {});

// The page's whole-file writes: `replace_file` writing in place where only the file is writable;
// the error is the system's text.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes,
                                                       Env& env);

// The folders staged files were made in, most recent first, at most `kMaxFolders`: the list
// `sweep_leftover_staging` (env/leftovers.h) is given at the next start. The program's file system
// carries it (`Env::posix_noting`): every `replace_file` and staged output on that file system
// notes its folder here. The list is written through `replace_file` on the file system it is kept
// on.
class StagingFolders {
 public:
  static constexpr std::size_t kMaxFolders = 32;

  // Loads the list kept in `file` on `env` (a missing or unreadable list starts empty) and keeps it
  // there from now on. Until this is called, folders are not remembered.
  void keep_list_in(const std::filesystem::path& file, Env& env);
  // Remembers the folder of a staged file (made absolute); the list is written when it changes.
  void note(const std::filesystem::path& folder);
  // The remembered folders and the list's own folder.
  std::vector<std::filesystem::path> folders() const;

  // An append about to begin to `file` (which file it is, `identity`, and its length before the
  // append): kept in this process's record beside the list ("staging-appends.<pid>", written and
  // synced before this answers) until `end_append`, so that a start after this process ended
  // first cuts the file back (`undo_interrupted_appends`, env/leftovers.h). Answers the append's
  // number, or none while no list is kept; the error is the system's text.
  std::expected<std::optional<std::uint64_t>, std::string> begin_append(const std::filesystem::path& file,
                                                                        const FileInfo& identity, std::uint64_t length);
  // The append `id` is over (committed, or undone): it leaves the record, which goes once empty.
  void end_append(std::uint64_t id);

  // A new file about to be staged as `name` in `folder` (which folder it is: `identity`): kept in
  // this process's record beside the list ("staging-files.<pid>", written and synced before this
  // answers) until `end_staging`, so that a start after this process ended can tell of it where
  // its folder was moved away meanwhile (`take_left_staging`, env/leftovers.h). Answers the
  // entry's number, or none while no list is kept; the error is the system's text.
  std::expected<std::optional<std::uint64_t>, std::string> begin_staging(const std::filesystem::path& folder,
                                                                         const FileInfo& identity,
                                                                         const std::string& name);
  // The staged file `id` was put in place or removed: it leaves the record, which goes once empty.
  void end_staging(std::uint64_t id);

 private:
  // Writes this process's record of appends as `appends_` holds it (with `appends_mu_`).
  IoResult<> write_appends_locked();
  // Writes this process's record of staged files as `staged_` holds it (with `appends_mu_`).
  IoResult<> write_staged_locked();
  // Writes the record `name` beside the list with `bytes`, or removes it where they are empty.
  IoResult<> write_record(const std::string& name, const std::string& bytes);
  mutable std::mutex mu_;
  std::mutex write_mu_;
  Env* env_ = nullptr;
  std::filesystem::path file_;
  std::vector<std::filesystem::path> folders_;
  std::mutex appends_mu_;
  std::uint64_t next_append_ = 0;                    // with appends_mu_
  std::map<std::uint64_t, AppendUnderWay> appends_;  // with appends_mu_
  std::map<std::uint64_t, StagingUnderWay> staged_;  // with appends_mu_
};

}  // namespace kv::env
