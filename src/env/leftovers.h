// Staged files and what a killed run leaves of them. Every file the program writes whole is first
// written under a hidden staging name beside it, ".<name>.<pid>.<n>.partial", created exclusively
// (never through a link). A run that is killed mid-way leaves that file behind; the folders staged
// files were made in are remembered in a short list in the program's private data folder
// (`StagingFolders`, env/atomic_write.h, carried by the program's file system), and the next
// start removes such leftovers there. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

namespace kv::env {

// ".<name>.<pid>.<n>.partial" for `target`, n counting up in this process. The name is cut so that
// the staging name stays within the 255 bytes a file name may have.
std::string staging_name(const std::filesystem::path& target);

// The process number in a name of exactly the staging form, or none for any other name.
std::optional<std::uint64_t> staging_name_pid(std::string_view name);

struct SweepOptions {
  // Whether a process with this number runs on this machine (its staging files may be in use).
  std::function<bool(std::uint64_t pid)> running;
  // Only files of this user are removed.
  std::uint32_t uid = 0;
  // Told the path of each folder or file that passed the checks, just before it is removed (tests
  // swap a link in there).
  std::function<void(const std::filesystem::path&)> checked;
};
// The options of this process: the system's process table and user.
SweepOptions sweep_options();

// In each folder (held open: what is listed and checked there is what is removed there), removes
// the regular files of this user whose names have exactly the staging form and whose process no
// longer runs; nothing else is touched, and nothing below the folders. Answers how many were
// removed.
std::size_t sweep_leftover_staging(Env& env, const std::vector<std::filesystem::path>& folders,
                                   const SweepOptions& options);

// An append under way: the file appended to (its path with links resolved, absolute), which file
// it is (device and inode) and its length before the append. A process keeps those of its appends
// in its record "staging-appends.<pid>" beside the list of staging folders
// (`StagingFolders::begin_append`) until each is committed or undone.
struct AppendUnderWay {
  std::filesystem::path file;
  std::uint64_t device = 0, inode = 0;
  std::uint64_t length = 0;
  bool operator==(const AppendUnderWay&) const = default;
};
// The record's name for process `pid`, and the process number in a name of exactly that form.
std::string append_record_name(std::uint64_t pid);
std::optional<std::uint64_t> append_record_pid(std::string_view name);
// The record's bytes: each entry's path, device, inode and length, each ended by a NUL byte (a path
// can hold any other byte). Reading drops an entry that is cut short or not of that form.
std::string append_record_text(const std::vector<AppendUnderWay>& appends);
std::vector<AppendUnderWay> read_append_record(std::string_view bytes);

// What the start did about an append a process left unfinished when it ended.
struct AppendCutBack {
  AppendUnderWay append;
  std::uint64_t found = 0;             // the file's length at the start
  std::optional<std::string> failure;  // why it could not be cut back (the system's text)
};
// In `folder` (the list's own folder, held open), the records of processes that no longer run:
// each file appended to is cut back to its length before the append (`Env::cut_back`: through one
// descriptor, only while it is the very file appended to), and the record is removed. Answers the
// files cut back and those that could not be; a file already at its length, gone, or another file
// under its name now is left out (and as it is).
std::vector<AppendCutBack> undo_interrupted_appends(Env& env, const std::filesystem::path& folder,
                                                    const SweepOptions& options);

// A new file being staged: the folder it is made in (its path, absolute, as noted, and which folder
// it is: device and inode) and the staging file's name there. A process keeps those of its staged
// files in its record "staging-files.<pid>" beside the list of staging folders
// (`StagingFolders::begin_staging`) until each is put in place or removed, so that a start after
// the process ended knows where each was left, even when its folder was moved away meanwhile.
struct StagingUnderWay {
  std::filesystem::path folder;
  std::uint64_t device = 0, inode = 0;
  std::string name;
  bool operator==(const StagingUnderWay&) const = default;
};
// The record's name for process `pid`, and the process number in a name of exactly that form.
std::string staging_record_name(std::uint64_t pid);
std::optional<std::uint64_t> staging_record_pid(std::string_view name);
// The record's bytes: each entry's folder, device, inode and name, each ended by a NUL byte.
// Reading drops an entry that is cut short or not of that form (a name of the staging form).
std::string staging_record_text(const std::vector<StagingUnderWay>& staged);
std::vector<StagingUnderWay> read_staging_record(std::string_view bytes);

// What the start found in the records of staged files of processes that no longer run.
struct LeftStaging {
  // The folders where such a file may still be, reached at their paths: for the sweep.
  std::vector<std::filesystem::path> folders;
  // The files the start cannot reach: not in the folder at their folder's path, which is not
  // the folder they were made in (moved away, another or a link in its place) or is gone. Finding
  // the folder they are in now would mean searching the disk; the user is told instead.
  std::vector<StagingUnderWay> out_of_reach;
};
// In `folder` (the list's own folder, held open), reads the records of processes that no longer run
// and removes them (each is told of once).
LeftStaging take_left_staging(Env& env, const std::filesystem::path& folder, const SweepOptions& options);

}  // namespace kv::env
