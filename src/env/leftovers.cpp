#include "env/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>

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
  for (const auto& path : folders) {
    auto folder = env.open_folder(path, LastLink::Follow);
    if (!folder) continue;
    auto names = (*folder)->list();
    if (!names) continue;
    for (const auto& name : *names) {
      auto pid = staging_name_pid(name);
      if (!pid || (options.running && options.running(*pid))) continue;
      auto info = (*folder)->stat_entry(name);
      if (!info || !info->regular || info->uid != options.uid) continue;
      if (options.checked) options.checked(path / name);
      if ((*folder)->remove_entry(name)) ++removed;
    }
  }
  return removed;
}

}  // namespace kv::env
