// Installing a verified update package: the archive is unpacked into a private folder beside the
// installation, the new program is test-started from there, and the folder is swapped in for the
// installation in one step. The previous installation stays beside it until the new version has
// started (and removes it); if the new version cannot be started, the swap is undone. One
// installation of a folder at a time (across processes). Blocking; call from a task thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/update_records.h"

namespace kv::update {

struct InstallTarget {
  std::filesystem::path install_dir;  // the folder that holds the program
  std::string program_name;           // the program's file name in it
};

// The folder moves of an installation; tests replace it to make a step fail.
class FolderMoves {
 public:
  virtual ~FolderMoves() = default;
  // Exchanges two folders in one step; 0, or the system error number (EINVAL or ENOSYS when the
  // file system cannot exchange).
  virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The system's folder moves: the exchange its own, the renames through `env`.
class SystemFolderMoves final : public FolderMoves {
 public:
  explicit SystemFolderMoves(env::Env& env) : env_(env) {}
  int exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;

 private:
  env::Env& env_;
};

// The most an update package may be, downloaded and unpacked alike (less when the disk has less
// room).
inline constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

struct InstallOptions {
  std::chrono::milliseconds start_limit{20'000};  // how long the new program may take to answer its test start
  FolderMoves* moves = nullptr;                   // null: the system's, on the installation's file system
  std::uint64_t max_unpacked = kPackageLimit;     // the package is refused while unpacking past this
};

// What a swapped-in installation needs for the restart.
struct Handover {
  std::filesystem::path install_dir;
  std::string program_name;
  std::filesystem::path previous;  // the previous installation, beside the new one
  int lock_fd = -1;                // held until this process is replaced
};

// Refuses, with the reason, a folder shared with other programs (such as /usr/bin or the home
// folder), which an update must never replace as a whole.
std::expected<void, std::string> check_unshared_folder(const std::filesystem::path& dir);

// Unpacks (as it inflates, never more than `options.max_unpacked`), carries the installation's
// "config.json" over when the package has none (copied whole and checked, or the update stops),
// test-starts and swaps in the package. On failure the installation is left as it was and nothing
// of the attempt remains. The program is checked, the files carried over are copied, the unpacked
// folder of a failed attempt is removed and the plain renames are made through `env`.
std::expected<Handover, std::string> install_package(env::Env& env, std::string_view tar_gz,
                                                     const InstallTarget& target,
                                                     const InstallOptions& options = InstallOptions{});

// Replaces this process by the installed program, given this process's arguments. When it cannot
// be started, the previous installation is swapped back (through `moves`) and started instead;
// returns (with the reason) only when neither could be started.
std::string restart_installed(const Handover& h, std::vector<std::string> args, FolderMoves& moves);

// At the start of a new version: removes what an earlier installation left beside `install_dir`
// (the previous installation, unfinished unpack folders), unless an installation is running.
void remove_update_leftovers(env::Env& env, const std::filesystem::path& install_dir);

// The self-update's state in this process: whether an installation runs (one at a time) and the
// installation swapped in and not yet restarted into. Owned by the program's services; any thread.
class InstallState {
 public:
  // Marks an installation as running; false when one is running already.
  bool begin() { return !installing_.exchange(true); }
  // The installation marked by `begin` is over and another may run.
  void end() { installing_ = false; }
  void set_pending(Handover h);
  std::optional<Handover> pending() const;
  // The offer whose package the last check could not download intact (its version and why; none
  // when the last check got its package), not offered for installing until a later check.
  void set_not_downloaded(std::optional<records::RefusedUpdate> offer);
  std::optional<records::RefusedUpdate> not_downloaded() const;

 private:
  std::atomic<bool> installing_{false};
  mutable std::mutex mu_;
  std::optional<Handover> pending_;
  std::optional<records::RefusedUpdate> not_downloaded_;
};

// Replaces this process, with its own arguments (read through `env`), by the program of the
// installation `state` holds pending (or, with none pending, by its own executable again). Returns
// the reason only when that failed.
std::string restart_program(env::Env& env, const InstallState& state);

}  // namespace kv::update
