// Removing and copying files in folders that others may touch, always through a folder held open
// (env::Folder): what was checked (a folder's owner and mode, a file's identity) is what is removed,
// a link swapped in meanwhile is never followed, and a copy is either whole and checked byte for
// byte or not there at all. The one owner of every removal of a folder's contents and of every
// copy the program makes of a file. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "env/env.h"

namespace kv::env {

// What a folder must be before anything in it is removed.
struct TreeRules {
  std::optional<std::uint32_t> owner;  // its owner must be this user
  bool private_only = false;           // no permission bits for group or others
  // It must be this very folder (device and inode, as `FileInfo` gives them).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  bool files_only = false;  // a folder holding a folder stays whole
  // Called once the folder passed these checks, before anything in it is removed (tests swap a
  // link in there).
  std::function<void()> checked;
};

// Removes the folder `name` of `parent` and everything in it, when it passes `rules`: opened once,
// never through a link (a link inside it is removed itself, never followed), emptied through that
// descriptor, and removed from `parent` only while `name` still names that folder. Answers whether
// it is gone.
bool remove_tree(Folder& parent, const std::string& name, const TreeRules& rules);
// The same for the folder at `path` (its parent reached as named, links too).
bool remove_tree(Env& env, const std::filesystem::path& path, const TreeRules& rules);

// Removes the file at `path` only while that name still holds the file `identity` describes (the
// same device and inode), through its folder's descriptor; anything else there is left as it is,
// with the reason ("another file has taken its name") or the system's text.
std::expected<void, std::string> remove_same_file(Env& env, const std::filesystem::path& path,
                                                  const FileInfo& identity);

// Why a copy was not made: the system's error where a call failed (none when the file changed
// while it was copied, or the copy did not read back as it), and which step failed, worded
// ("cannot read config.json: Input/output error (os error 5)").
struct CopyError {
  std::optional<IoError> io;
  std::string text;
};

// Copies the regular file `name` of `from` into a new file `copy_name` of `to` (never through a
// link, never over an existing name) with `mode` bits (none: the file's own): read to its end,
// checked to have stayed as it was while read, synced, then read back and compared with the file
// byte for byte. On any failure the copy is removed.
std::expected<void, CopyError> copy_whole_file(Folder& from, const std::string& name, Folder& to,
                                               const std::string& copy_name,
                                               std::optional<std::uint32_t> mode = std::nullopt);

}  // namespace kv::env
