#include "env/atomic_write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "env/leftovers.h"

namespace kv::env {

namespace {

namespace fs = std::filesystem;

std::unexpected<ReplaceError> failed(ReplaceError::Step step, IoError e, const fs::path& temp) {
  return std::unexpected(ReplaceError{step, e, temp});
}

std::expected<void, ReplaceError> write_whole(WritableFile& f, std::string_view bytes, const fs::path& at) {
  if (auto r = f.append(bytes); !r) return failed(ReplaceError::Step::WriteTemp, r.error(), at);
  if (auto r = f.sync(); !r) return failed(ReplaceError::Step::WriteTemp, r.error(), at);
  if (auto r = f.close(); !r) return failed(ReplaceError::Step::WriteTemp, r.error(), at);
  return {};
}

// Writes `bytes` over the file from its start (an Overwrite open) and cuts it to their length.
IoResult<> write_over(Env& env, WritableFile& f, const fs::path& target, std::string_view bytes) {
  if (auto r = f.append(bytes); !r) return r;
  return env.truncate(target, bytes.size());
}

// The file written in place, for a folder that refuses the temporary file. The old bytes are kept
// to put back if the new ones cannot all be written: writing them again over the blocks they
// already hold needs no new space, so a full disk cannot stop the repair.
std::expected<void, ReplaceError> replace_in_place(Env& env, const fs::path& target, std::string_view bytes,
                                                   const std::string& old) {
  auto f = env.open_writable(target, OpenMode::Overwrite);
  if (!f) return failed(ReplaceError::Step::WriteTemp, f.error(), target);
  IoResult<> done = write_over(env, **f, target, bytes);
  if (done) done = (*f)->sync();
  if (!done) {
    f->reset();
    ReplaceError e{ReplaceError::Step::WriteTemp, done.error(), target};
    auto again = env.open_writable(target, OpenMode::Overwrite);
    e.old_contents_lost = !again || !write_over(env, **again, target, old);
    if (!e.old_contents_lost) (void)(*again)->sync();
    return std::unexpected(e);
  }
  if (auto r = (*f)->close(); !r) return failed(ReplaceError::Step::WriteTemp, r.error(), target);
  return {};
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

std::expected<void, ReplaceError> replace_file(Env& env, const fs::path& path, std::string_view bytes,
                                               const ReplaceOptions& options) {
  if (path.empty()) return failed(ReplaceError::Step::WriteTemp, IoError{ENOENT}, {});
  const fs::path target = env.resolve_links(path);
  // A link that is not followed is replaced itself: nothing of its target is copied.
  auto old = env.stat_no_follow(target);
  if (old && old->link) old = std::unexpected(IoError{ENOENT});
  if (old && old->directory) old = std::unexpected(IoError{EISDIR});  // refused by the rename
  // A named pipe or a device would be replaced by a regular file: refused in words, as reads are.
  if (old && !old->link && !old->regular && !old->directory)
    return failed(ReplaceError::Step::WriteTemp, IoError{0, old->type}, {});
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  fs::path temp;
  IoResult<std::unique_ptr<WritableFile>> file = std::unexpected(IoError{EEXIST});
  if (options.temp) {
    // A named temporary file is made afresh: whatever holds the name (an earlier run's file, or a
    // link) is removed, never written through.
    temp = *options.temp;
    if (auto gone = env.remove(temp); !gone && gone.error().code != ENOENT)
      file = std::unexpected(gone.error());
    else
      file = env.open_writable(temp, OpenMode::CreateNew, options.new_file_mode);
  } else {
    if (auto* folders = env.staging_folders()) folders->note(dir);
    for (int attempt = 0; attempt < 100 && !file && file.error().code == EEXIST; ++attempt) {
      temp = dir / staging_name(target);
      file = env.open_writable(temp, OpenMode::CreateNew, options.new_file_mode);
    }
  }
  if (!file) {
    const int err = file.error().code;
    if (options.in_place_when_folder_refuses && (err == EACCES || err == EPERM) && old && env.writable(target)) {
      if (auto previous = env.read_file(target)) return replace_in_place(env, target, bytes, *previous);
    }
    return failed(ReplaceError::Step::WriteTemp, file.error(), temp);
  }

  if (old) (*file)->copy_access(*old);
  if (options.mode) (*file)->copy_access(FileInfo{false, *options.mode, old ? old->uid : 0, old ? old->gid : 0, 0});
  if (auto w = write_whole(**file, bytes, temp); !w) {
    file->reset();
    (void)env.remove(temp);
    return w;
  }
  if (auto r = env.rename(temp, target); !r) {
    if (!options.keep_temp_after_failed_rename) (void)env.remove(temp);
    return failed(ReplaceError::Step::Rename, r.error(), temp);
  }
  return {};
}

std::expected<void, std::string> replace_file_contents(const fs::path& path, std::string_view bytes, Env& env) {
  ReplaceOptions options;
  options.in_place_when_folder_refuses = true;
  if (auto r = replace_file(env, path, bytes, options); !r) return std::unexpected(r.error().text());
  return {};
}

void StagingFolders::keep_list_in(const fs::path& file, Env& env) {
  std::vector<fs::path> loaded;
  if (auto bytes = read_settings_file(env, file)) loaded = parse_list(*bytes);
  // Made absolute as the folders noted are: the list's own folder must be known as itself, or
  // writing the list would note that folder again, under the write's lock.
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec).lexically_normal();
  std::lock_guard lk(mu_);
  env_ = &env;
  file_ = ec ? file : std::move(absolute);
  folders_ = std::move(loaded);
}

void StagingFolders::note(const fs::path& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
  if (ec) return;
  if (!at.has_filename() && at.has_parent_path() && at != at.root_path()) at = at.parent_path();  // no trailing "/"
  {
    std::lock_guard lk(mu_);
    // The list's own folder is always swept; writing the list does not change it.
    if (!env_ || at == file_.parent_path()) return;
    if (std::find(folders_.begin(), folders_.end(), at) != folders_.end()) return;
    folders_.insert(folders_.begin(), at);
    if (folders_.size() > kMaxFolders) folders_.resize(kMaxFolders);
  }
  // Written outside the list's lock (the write stages a file of its own, in the list's folder), and
  // taken as it stands once this write's turn comes: a note that wrote before would otherwise be
  // overwritten by a list without it.
  std::lock_guard write(write_mu_);
  std::string bytes;
  Env* env = nullptr;
  fs::path file;
  {
    std::lock_guard lk(mu_);
    for (const auto& f : folders_) bytes += f.string() + '\0';
    env = env_;
    file = file_;
  }
  ReplaceOptions options;
  options.new_file_mode = 0600;
  (void)replace_file(*env, file, bytes, options);
}

std::expected<std::optional<std::uint64_t>, std::string> StagingFolders::begin_append(const fs::path& file,
                                                                                      const FileInfo& identity,
                                                                                      std::uint64_t length) {
  {
    std::lock_guard lk(mu_);
    if (!env_) return std::nullopt;
  }
  std::error_code ec;
  fs::path at = fs::absolute(file, ec).lexically_normal();
  if (ec) return std::unexpected(IoError{ec.value()}.text());
  std::lock_guard lk(appends_mu_);
  const std::uint64_t id = next_append_++;
  appends_[id] = AppendUnderWay{std::move(at), identity.device, identity.inode, length};
  if (auto w = write_appends_locked(); !w) {
    appends_.erase(id);
    (void)write_appends_locked();
    return std::unexpected(w.error().text());
  }
  return id;
}

void StagingFolders::end_append(std::uint64_t id) {
  std::lock_guard lk(appends_mu_);
  if (appends_.erase(id)) (void)write_appends_locked();
}

std::expected<std::optional<std::uint64_t>, std::string> StagingFolders::begin_staging(const fs::path& folder,
                                                                                       const FileInfo& identity,
                                                                                       const std::string& name) {
  {
    std::lock_guard lk(mu_);
    if (!env_) return std::nullopt;
  }
  std::error_code ec;
  fs::path at = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
  if (ec) return std::unexpected(IoError{ec.value()}.text());
  std::lock_guard lk(appends_mu_);
  const std::uint64_t id = next_append_++;
  staged_[id] = StagingUnderWay{std::move(at), identity.device, identity.inode, name};
  if (auto w = write_staged_locked(); !w) {
    staged_.erase(id);
    (void)write_staged_locked();
    return std::unexpected(w.error().text());
  }
  return id;
}

void StagingFolders::end_staging(std::uint64_t id) {
  std::lock_guard lk(appends_mu_);
  if (staged_.erase(id)) (void)write_staged_locked();
}

IoResult<> StagingFolders::write_appends_locked() {
  std::vector<AppendUnderWay> all;
  for (const auto& [id, a] : appends_) all.push_back(a);
  return write_record(append_record_name(static_cast<std::uint64_t>(::getpid())), append_record_text(all));
}

IoResult<> StagingFolders::write_staged_locked() {
  std::vector<StagingUnderWay> all;
  for (const auto& [id, s] : staged_) all.push_back(s);
  return write_record(staging_record_name(static_cast<std::uint64_t>(::getpid())), staging_record_text(all));
}

IoResult<> StagingFolders::write_record(const std::string& name, const std::string& bytes) {
  Env* env = nullptr;
  fs::path folder;
  {
    std::lock_guard lk(mu_);
    env = env_;
    folder = file_.parent_path();
  }
  if (!env) return {};
  const fs::path record = folder / name;
  if (bytes.empty()) {
    if (auto gone = env->remove(record); !gone && gone.error().code != ENOENT) return gone;
  } else {
    ReplaceOptions options;
    options.new_file_mode = 0600;
    if (auto w = replace_file(*env, record, bytes, options); !w) return std::unexpected(w.error().error);
  }
  // The record's name must outlast a power cut as the bytes appended after it do.
  env->sync_folder(folder);
  return {};
}

std::vector<fs::path> StagingFolders::folders() const {
  std::lock_guard lk(mu_);
  std::vector<fs::path> out = folders_;
  if (!file_.empty()) out.push_back(file_.parent_path());
  return out;
}

}  // namespace kv::env
