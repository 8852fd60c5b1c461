/*
 * Makes a private folder under a random name on the first write, puts files in it, and removes it
 * when the process ends or, failing that, in a sweep at a later start. Writing and removing hold
 * the same mutex, and `removed_` is not unset once set, so a late write cannot bring the folder
 * back. The sweep picks its candidates by name, so the name built in `make_locked` and the form
 * `temp_folder_pid` accepts must change together.
 */
#include "env/temp_folder.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <random>

#include "env/atomic_write.h"
#include "env/held_folders.h"

namespace kv::env {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "tabulo-";
// Sixteen digits of four bits use up the 64 random bits; more would only append zeros.
constexpr std::size_t kRandomDigits = 16;

// Unpredictable where the system gives random bytes; else a clock and a count make it unique.
std::string random_digits() {
  static constexpr char kHex[] = "0123456789abcdef";
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t bits = 0;
  try {
    std::random_device device;
    bits = (std::uint64_t{device()} << 32) | device();
  } catch (const std::exception&) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
               0x9E3779B97F4A7C15ull +
           count++;
  }
  std::string out;
  for (std::size_t i = 0; i < kRandomDigits; ++i, bits >>= 4) out.push_back(kHex[bits & 0xF]);
  return out;
}

// Mode 0700 passes; 0750 leaves 050 after the mask and is refused, as is a link, even one to such
// a folder.
bool private_folder_of_mine(const FileInfo& info) {
  return info.directory && !info.link && info.uid == static_cast<std::uint32_t>(::geteuid()) && (info.mode & 077) == 0;
}

}  // namespace

TempFolder::TempFolder(Env& env, fs::path base) : env_(env), base_(std::move(base)) {}

TempFolder::~TempFolder() { remove(); }

std::expected<void, std::string> TempFolder::make_locked() {
  const std::string stem = std::string(kPrefix) + std::to_string(::getpid()) + "-";
  IoError last;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder = base_ / (stem + random_digits());
    auto made = env_.create_private_folder(folder);
    if (made) {
      folder_ = folder;
      maker_ = ::getpid();
      // What is removed at the end is this very folder, whatever takes its name meanwhile.
      if (auto info = env_.stat_no_follow(folder)) identity_ = std::pair(info->device, info->inode);
      return {};
    }
    last = made.error();
    // Only a taken name is worth another try with fresh digits; any other error, such as a missing
    // base, would meet the next name too.
    if (last.code != EEXIST) break;
  }
  return std::unexpected("cannot create a private folder in " + base_.string() + ": " + last.message());
}

std::expected<fs::path, std::string> TempFolder::write(std::string_view name, std::string_view bytes) {
  std::lock_guard lk(mu_);
  // Asked before `folder_`: `remove` empties that, so a removed folder would otherwise look like
  // one not made yet and be made again.
  if (removed_)
    return std::unexpected(std::string("the program's temporary folder is already removed: the program is ending"));
  if (folder_.empty())
    if (auto r = make_locked(); !r) return std::unexpected(r.error());
  const fs::path target = folder_ / std::string(name);
  ReplaceOptions options;
  options.temp = folder_ / ("." + std::string(name) + ".new");
  options.new_file_mode = 0600;
  options.mode = 0600;
  if (auto r = replace_file(env_, target, bytes, options); !r) {
    const auto& e = r.error();
    const bool temp = e.step == ReplaceError::Step::WriteTemp && !e.temp.empty();
    return std::unexpected("cannot write " + (temp ? e.temp : target).string() + ": " + e.error.message());
  }
  return target;
}

void TempFolder::remove() {
  std::lock_guard lk(mu_);
  // Set before the early return, so that later writes are refused even where there is nothing to
  // remove here.
  removed_ = true;
  // A child forked from the process that made the folder leaves it to its parent.
  if (folder_.empty() || maker_ != ::getpid()) return;
  // With no identity recorded the folder stays on disk, as nothing would tell it from another
  // under its name.
  if (identity_) (void)remove_tree(env_, folder_, {.identity = identity_, .files_only = true});
  folder_.clear();
}

std::optional<fs::path> TempFolder::path() const {
  std::lock_guard lk(mu_);
  if (folder_.empty()) return std::nullopt;
  return folder_;
}

TempFolder& process_temp_folder() {
  // Never destroyed, so that work still running while the process exits finds it (removed, so
  // that it makes nothing new) rather than an object that is gone.
  static TempFolder* const folder = [] {
    auto* f = new TempFolder(Env::posix(), temp_folder_base(Env::posix()));
    std::atexit([] { process_temp_folder().remove(); });
    return f;
  }();
  return *folder;
}

fs::path temp_folder_base(Env& env) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
    if (auto info = env.stat_no_follow(run); info && private_folder_of_mine(*info)) return run;
  }
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

std::optional<std::uint64_t> temp_folder_pid(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.find('-');
  // Nineteen digits fit 64 bits whatever they are; twenty might overflow. For `tabulo-412-` and
  // sixteen digits, `dash` is 3.
  if (dash == 0 || dash == std::string_view::npos || dash > 19) return std::nullopt;
  const std::string_view digits = name.substr(dash + 1);
  if (digits.size() != kRandomDigits || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  // `from_chars` stops at the first character that is no digit, so `41x` ends short of the dash
  // and is refused.
  if (ec != std::errc() || end != name.data() + dash) return std::nullopt;
  return pid;
}

std::size_t sweep_leftover_temp_folders(Env& env, const fs::path& base, const SweepOptions& options) {
  auto folder = env.open_folder(base, LastLink::Follow);
  if (!folder) return 0;
  auto names = (*folder)->list();
  if (!names) return 0;
  std::size_t removed = 0;
  for (const auto& name : *names) {
    auto pid = temp_folder_pid(name);
    // Without a `running` callback, each name of the right form is taken for a leftover.
    if (!pid || (options.running && options.running(*pid))) continue;
    TreeRules rules{.owner = options.uid, .private_only = true, .files_only = true};
    if (options.checked) rules.checked = [&] { options.checked(base / name); };
    if (remove_tree(**folder, name, rules)) ++removed;
  }
  return removed;
}

}  // namespace kv::env
