/*
 * Names staging files and records after the process that made them, and settles what processes no
 * longer running left behind. The three cleaning functions share one gate: the pid is parsed from
 * an entry's name, `options.running` is asked about it, and the entry must be a regular file of
 * `options.uid`. take_left_staging turns staging records into a list of folders and drops those
 * records, so its result has to be passed on to sweep_leftover_staging for the files themselves to
 * go. undo_interrupted_appends works from the append records and keeps one that it could not
 * settle.
 */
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
constexpr std::string_view kAppendRecord = "staging-appends.";
constexpr std::string_view kStagingRecord = "staging-files.";

// Accepts digits only, to the last character: "12a", "-1" and "" give none. Nineteen digits always
// fit in 64 bits; a longer string is refused without being parsed.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// For "/d/config.json" in process 812 the first name is ".config.json.812.0.partial". The counter
// is atomic and shared by the whole process, so two threads staging the same target get different
// names. Cutting the target's name to 200 bytes leaves room for the additions within the usual
// 255-byte limit on a file name.
std::string staging_name(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return "." + target.filename().string().substr(0, 200) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + std::string(kSuffix);
}

std::optional<std::uint64_t> staging_name_pid(std::string_view name) {
  if (name.size() <= 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());  // "<name>.<pid>.<n>"
  // Split from the right, because the target's own name may hold dots: "config.json.812.0" gives
  // "0", then "812", and the rest is the name.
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
    // kill takes 0 as the caller's own process group, and a number too large for pid_t could turn
    // negative and mean a group as well, so neither is passed on; both count as not running.
    // Signal 0 sends nothing and only asks whether the process exists.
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
      // A matching name alone is not enough: a folder, a link or another user's file that bears it
      // stays.
      if (!info || !info->regular || info->uid != options.uid) continue;
      if (options.checked) options.checked(path / name);
      if ((*folder)->remove_entry(name)) ++removed;
    }
  }
  return removed;
}

// Without a leading dot, a record's name is refused by staging_name_pid, so the sweep passes
// records by.
std::string append_record_name(std::uint64_t pid) { return std::string(kAppendRecord) + std::to_string(pid); }

std::optional<std::uint64_t> append_record_pid(std::string_view name) {
  if (!name.starts_with(kAppendRecord)) return std::nullopt;
  return decimal(name.substr(kAppendRecord.size()));
}

std::string append_record_text(const std::vector<AppendUnderWay>& appends) {
  std::string out;
  for (const auto& a : appends) {
    for (const std::string& field :
         {a.file.string(), std::to_string(a.device), std::to_string(a.inode), std::to_string(a.length)}) {
      out += field;
      out += '\0';
    }
  }
  return out;
}

std::vector<AppendUnderWay> read_append_record(std::string_view bytes) {
  std::vector<std::string_view> fields;
  // Each field ends with a NUL, which a path cannot contain. Bytes after the last NUL are dropped,
  // so a record cut off in the middle of a length, "10" of "1024", loses that entry instead of
  // yielding a wrong length.
  for (std::size_t at = 0, end; (end = bytes.find('\0', at)) != std::string_view::npos; at = end + 1)
    fields.push_back(bytes.substr(at, end - at));
  std::vector<AppendUnderWay> out;
  for (std::size_t i = 0; i + 4 <= fields.size(); i += 4) {
    auto device = decimal(fields[i + 1]), inode = decimal(fields[i + 2]), length = decimal(fields[i + 3]);
    const fs::path file{std::string(fields[i])};
    if (!device || !inode || !length || !file.is_absolute()) continue;
    out.push_back({file, *device, *inode, *length});
  }
  return out;
}

namespace {

// The whole record `name` of `folder`, read through it (never through a link); none when it is not
// a regular file of this user.
std::optional<std::string> read_record(Folder& folder, const std::string& name, std::uint32_t uid) {
  auto info = folder.stat_entry(name);
  if (!info || !info->regular || info->uid != uid) return std::nullopt;
  auto file = folder.open_file(name);
  if (!file) return std::nullopt;
  auto opened = (*file)->stat();
  // The owner was checked by name; the same device and inode carry that check over to the file
  // actually opened.
  if (!opened || !opened->regular || opened->inode != info->inode || opened->device != info->device)
    return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (;;) {
    auto n = (*file)->read(buf, sizeof buf);
    if (!n) return std::nullopt;
    if (*n == 0) return bytes;
    bytes.append(buf, *n);
  }
}

}  // namespace

std::string staging_record_name(std::uint64_t pid) { return std::string(kStagingRecord) + std::to_string(pid); }

std::optional<std::uint64_t> staging_record_pid(std::string_view name) {
  if (!name.starts_with(kStagingRecord)) return std::nullopt;
  return decimal(name.substr(kStagingRecord.size()));
}

std::string staging_record_text(const std::vector<StagingUnderWay>& staged) {
  std::string out;
  for (const auto& s : staged) {
    for (const std::string& field : {s.folder.string(), std::to_string(s.device), std::to_string(s.inode), s.name}) {
      out += field;
      out += '\0';
    }
  }
  return out;
}

std::vector<StagingUnderWay> read_staging_record(std::string_view bytes) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0, end; (end = bytes.find('\0', at)) != std::string_view::npos; at = end + 1)
    fields.push_back(bytes.substr(at, end - at));
  std::vector<StagingUnderWay> out;
  for (std::size_t i = 0; i + 4 <= fields.size(); i += 4) {
    auto device = decimal(fields[i + 1]), inode = decimal(fields[i + 2]);
    const fs::path folder{std::string(fields[i])};
    const std::string name(fields[i + 3]);
    // The slash is checked separately because ".a/b.812.0.partial" parses as a staging name, yet
    // would lead out of the recorded folder.
    if (!device || !inode || !folder.is_absolute() || !staging_name_pid(name) || name.find('/') != std::string::npos)
      continue;
    out.push_back({folder, *device, *inode, name});
  }
  return out;
}

LeftStaging take_left_staging(Env& env, const fs::path& path, const SweepOptions& options) {
  LeftStaging out;
  auto folder = env.open_folder(path, LastLink::Follow);
  if (!folder) return out;
  auto names = (*folder)->list();
  if (!names) return out;
  for (const auto& name : *names) {
    auto pid = staging_record_pid(name);
    if (!pid || (options.running && options.running(*pid))) continue;
    auto bytes = read_record(**folder, name, options.uid);
    if (!bytes) continue;
    for (const auto& s : read_staging_record(*bytes)) {
      // Reached as the sweep reaches it: the folder now at the path, a link to one followed.
      auto there = env.open_folder(s.folder, LastLink::Follow);
      // Only the absence of a value matters here; the error code is not looked at.
      auto same = there ? (*there)->stat() : IoResult<FileInfo>(std::unexpected(IoError{ENOENT}));
      const bool made_there = same && same->device == s.device && same->inode == s.inode;
      // The folder it was made in (the file is there, or was put in place or removed), or one that
      // holds it under its name (the folder was copied there): the sweep decides.
      if (made_there || (there && (*there)->stat_entry(s.name))) {
        if (std::find(out.folders.begin(), out.folders.end(), s.folder) == out.folders.end())
          out.folders.push_back(s.folder);
        continue;
      }
      // The record is removed after this loop even so, which makes the returned entry the last
      // trace of that file.
      out.out_of_reach.push_back(s);
    }
    (void)(*folder)->remove_entry(name);
  }
  return out;
}

std::vector<AppendCutBack> undo_interrupted_appends(Env& env, const fs::path& path, const SweepOptions& options) {
  std::vector<AppendCutBack> out;
  auto folder = env.open_folder(path, LastLink::Follow);
  if (!folder) return out;
  auto names = (*folder)->list();
  if (!names) return out;
  for (const auto& name : *names) {
    auto pid = append_record_pid(name);
    if (!pid || (options.running && options.running(*pid))) continue;
    auto bytes = read_record(**folder, name, options.uid);
    if (!bytes) continue;
    bool settled = true;
    for (const auto& a : read_append_record(*bytes)) {
      FileInfo identity;
      identity.device = a.device;
      identity.inode = a.inode;
      // With a recorded length of 100, a result of 130 is reported and a result of 100 is not.
      // ENOENT and ESTALE count as settled without a report; another error is reported with its
      // text and keeps the whole record, so its other entries are gone through again as well.
      auto cut = env.cut_back(a.file, identity, a.length);
      if (cut && *cut > a.length) {
        out.push_back({a, *cut, std::nullopt});
      } else if (!cut && cut.error().code != ENOENT && cut.error().code != ESTALE) {
        out.push_back({a, 0, cut.error().text()});
        settled = false;
      }
    }
    // A file that could not be cut back now is tried again at the next start.
    if (settled) (void)(*folder)->remove_entry(name);
  }
  return out;
}

}  // namespace kv::env
