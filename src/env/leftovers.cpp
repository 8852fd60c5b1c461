#include "env/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>

#include "env/atomic_write.h"

namespace kv::env {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".partial";

std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The list file: each folder's path ended by a NUL byte (a path can hold any other byte).
std::vector<fs::path> parse_list(std::string_view bytes) {
  std::vector<fs::path> out;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) break;  // a cut last entry is dropped
    if (end > at) out.emplace_back(std::string(bytes.substr(at, end - at)));
    at = end + 1;
  }
  if (out.size() > StagingFolders::kMaxFolders) out.resize(StagingFolders::kMaxFolders);
  return out;
}

}  // namespace

std::string staging_name(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return "." + target.filename().string().substr(0, 200) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + std::string(kSuffix);
}

std::optional<std::uint64_t> staging_name_pid(std::string_view name) {
  if (name.size() <= 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());  // "<name>.<pid>.<n>"
  const std::size_t last = rest.rfind('.');
  if (last == std::string_view::npos || !decimal(rest.substr(last + 1))) return std::nullopt;
  rest = rest.substr(0, last);
  const std::size_t mid = rest.rfind('.');
  if (mid == std::string_view::npos || mid == 0) return std::nullopt;  // the name part is not empty
  return decimal(rest.substr(mid + 1));
}

StagingFolders& StagingFolders::instance() {
  static StagingFolders folders;
  return folders;
}

void StagingFolders::keep_list_in(const fs::path& file, Env& env) {
  std::vector<fs::path> loaded;
  if (auto bytes = env.read_file(file)) loaded = parse_list(*bytes);
  std::lock_guard lk(mu_);
  env_ = &env;
  file_ = file;
  folders_ = std::move(loaded);
}

void StagingFolders::note(const fs::path& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
  if (ec) return;
  if (!at.has_filename() && at.has_parent_path() && at != at.root_path()) at = at.parent_path();  // no trailing "/"
  std::string bytes;
  Env* env = nullptr;
  fs::path file;
  {
    std::lock_guard lk(mu_);
    // The list's own folder is always swept; writing the list does not change it.
    if (!env_ || at == file_.parent_path()) return;
    if (std::find(folders_.begin(), folders_.end(), at) != folders_.end()) return;
    folders_.insert(folders_.begin(), at);
    if (folders_.size() > kMaxFolders) folders_.resize(kMaxFolders);
    for (const auto& f : folders_) bytes += f.string() + '\0';
    env = env_;
    file = file_;
  }
  // Written outside the list's lock: the write stages a file of its own, in the list's folder.
  std::lock_guard write(write_mu_);
  ReplaceOptions options;
  options.new_file_mode = 0600;
  (void)replace_file(*env, file, bytes, options);
}

std::vector<fs::path> StagingFolders::folders() const {
  std::lock_guard lk(mu_);
  std::vector<fs::path> out = folders_;
  if (!file_.empty()) out.push_back(file_.parent_path());
  return out;
}

SweepOptions sweep_options() {
  SweepOptions o;
  o.uid = static_cast<std::uint32_t>(::geteuid());
  o.running = [](std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // Another user's process answers EPERM: it runs.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  };
  return o;
}

std::size_t sweep_leftover_staging(Env& env, const std::vector<fs::path>& folders, const SweepOptions& options) {
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    auto names = env.list_folder(folder);
    if (!names) continue;
    for (const auto& name : *names) {
      auto pid = staging_name_pid(name);
      if (!pid || (options.running && options.running(*pid))) continue;
      const fs::path path = folder / name;
      auto info = env.stat_no_follow(path);
      if (!info || !info->regular || info->uid != options.uid) continue;
      if (env.remove(path)) ++removed;
    }
  }
  return removed;
}

}  // namespace kv::env
