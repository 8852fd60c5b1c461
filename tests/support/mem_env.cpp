/*
 * Keeps files as shared nodes and folders as permission bits, in maps keyed by normalized path,
 * and hands out file and folder objects that work on them. Open files share the node itself, so
 * they go on working after a rename or removal, while folder objects look their entries up by path
 * at each call. Operations that can be made to fail first ask the fault table, which counts the
 * call down. One non-recursive mutex guards the maps, bytes, clock and faults: code already
 * holding it must use the `_locked` helpers, and `take_fault` must be called before `bytes_lock`
 * is taken.
 */
#include "support/mem_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace kv::env {

namespace {

namespace fs = std::filesystem;

std::unexpected<IoError> fail(int err) { return std::unexpected(IoError{err}); }
// Works on the text of the path alone, so "a/./b" and "a/x/../b" both give "a/b", whether or not
// "a/x" exists.
std::string key(const fs::path& p) { return p.lexically_normal().string(); }

// A file open for writing. Closing drops the node, after which writes, syncs, `size`, `stat` and a
// second close report EBADF. The environment is held by reference and must outlive the file.
class MemFile final : public WritableFile {
 public:
  // `at`: where writes go over the old bytes (an Overwrite open); none: at the end.
  MemFile(MemEnv& env, std::string key, std::shared_ptr<MemEnv::Node> node, std::optional<std::size_t> at)
      : env_(env), key_(std::move(key)), node_(std::move(node)), at_(at) {}
  IoResult<> append(std::string_view data) override {
    if (!node_) return fail(EBADF);
    // The fault is taken before `put`, since both lock the environment's mutex. A failing append
    // of 5 bytes stores 2, the half rounded down.
    if (auto err = env_.take_fault(MemEnv::Op::Write)) {
      put(data.substr(0, data.size() / 2));
      return fail(*err);
    }
    put(data);
    return {};
  }
  IoResult<> write_at(std::uint64_t offset, std::string_view data) override {
    if (!node_) return fail(EBADF);
    // A reserved range had its fate decided when it was reserved.
    std::optional<int> err;
    bool reserved = false;
    {
      // The entry is matched by exact offset and used once; another write at the same offset
      // counts as a new Write. This lock is released before `take_fault`, so the file's mutex and
      // the environment's are never held together.
      std::lock_guard lk(mu_);
      if (auto it = reserved_.find(offset); it != reserved_.end()) {
        reserved = true;
        err = it->second;
        reserved_.erase(it);
      }
    }
    if (!reserved) err = env_.take_fault(MemEnv::Op::Write);
    std::lock_guard lk(env_.bytes_lock());
    std::string& d = node_->data;
    // A failing write still puts its first half in place and moves the modification time.
    const std::string_view kept = err ? data.substr(0, data.size() / 2) : data;
    node_->mtime = env_.tick();
    // A write past the end fills the gap with zero bytes: 2 bytes at offset 5 of a 3-byte file
    // make it 7 long, with zeros at 3 and 4.
    if (d.size() < offset + kept.size()) d.resize(static_cast<std::size_t>(offset + kept.size()), '\0');
    d.replace(static_cast<std::size_t>(offset), kept.size(), kept);
    if (err) return fail(*err);
    return {};
  }
  // Counts the Write now and keeps the outcome for the `write_at` that starts at this offset. With
  // the second Write set to fail, reserving 0 and then 4 makes the write at 4 fail, even if its
  // thread runs first. The length plays no part.
  void reserve(std::uint64_t offset, std::uint64_t) override {
    auto err = env_.take_fault(MemEnv::Op::Write);
    std::lock_guard lk(mu_);
    reserved_[offset] = err;
  }
  IoResult<> sync() override {
    if (!node_) return fail(EBADF);
    if (auto err = env_.take_fault(MemEnv::Op::Sync)) return fail(*err);
    return {};
  }
  IoResult<> sync_data() override { return sync(); }
  IoResult<> close() override {
    if (!node_) return fail(EBADF);
    // The node goes before the fault is asked for, so a close that fails still leaves the file
    // closed.
    node_.reset();
    if (auto err = env_.take_fault(MemEnv::Op::Close)) return fail(*err);
    return {};
  }
  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    std::lock_guard lk(env_.bytes_lock());
    // Nothing is flushed; the range is just recorded for `writebacks` to report.
    if (node_) node_->writebacks.emplace_back(offset, length);
  }
  void copy_access(const FileInfo& like) override {
    if (node_) node_->mode = like.mode;
  }
  IoResult<std::uint64_t> size() override {
    if (!node_) return fail(EBADF);
    std::lock_guard lk(env_.bytes_lock());
    return node_->data.size();
  }
  // Counts no Stat call, so a fault set for Stat stays pending for a stat by name or through a
  // reader.
  IoResult<FileInfo> stat() override {
    if (!node_) return fail(EBADF);
    std::lock_guard lk(env_.bytes_lock());
    return MemEnv::info_of(key_, *node_);
  }

 private:
  // Writes at the end, or at the cursor of an Overwrite open, and takes the environment's lock
  // itself, so the caller must not hold it.
  void put(std::string_view data) {
    std::lock_guard lk(env_.bytes_lock());
    node_->mtime = env_.tick();
    if (!at_) {
      node_->data.append(data);
      return;
    }
    // The cursor is first pulled back to the end if the file has shrunk, as `replace` throws on a
    // position beyond the size.
    std::string& d = node_->data;
    *at_ = std::min(*at_, d.size());
    // Replaces what overlaps and lets the rest extend the file: "XYZ" at 4 over "abcdef" replaces
    // 2 bytes and gives "abcdXYZ", with the cursor then at 7.
    d.replace(*at_, std::min(data.size(), d.size() - *at_), data);
    *at_ += data.size();
  }

  MemEnv& env_;
  std::string key_;
  std::shared_ptr<MemEnv::Node> node_;
  std::optional<std::size_t> at_;
  // Guards `reserved_` alone; the bytes are under the environment's lock.
  std::mutex mu_;
  std::map<std::uint64_t, std::optional<int>> reserved_;  // offset → the error its write will fail with
};

// Reads the bytes of the node as they are at each call.
class MemReadable final : public ReadableFile {
 public:
  MemReadable(MemEnv& env, std::string key, std::shared_ptr<MemEnv::Node> node)
      : env_(env), key_(std::move(key)), node_(std::move(node)) {}
  IoResult<std::size_t> read(char* dst, std::size_t cap) override {
    auto n = read_at(at_, dst, cap);
    // A failed read leaves the position where it was, so the same bytes can be read again.
    if (n) at_ += *n;
    return n;
  }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t cap) override {
    if (auto err = env_.take_fault(MemEnv::Op::Read)) return fail(*err);
    std::lock_guard lk(env_.bytes_lock());
    const std::string& d = node_->data;
    // An offset at or past the end reads 0 bytes and is no error, which also covers a file cut
    // short after it was opened. Near the end the count shrinks: offset 8 of 10 bytes with room
    // for 4 gives 2.
    if (offset >= d.size()) return 0;
    const std::size_t n = std::min<std::size_t>(cap, d.size() - static_cast<std::size_t>(offset));
    std::memcpy(dst, d.data() + offset, n);
    return n;
  }
  IoResult<> seek(std::uint64_t offset) override {
    at_ = offset;
    return {};
  }
  IoResult<FileInfo> stat() override {
    if (auto err = env_.take_fault(MemEnv::Op::Stat)) return fail(*err);
    std::lock_guard lk(env_.bytes_lock());
    return MemEnv::info_of(key_, *node_);
  }

 private:
  MemEnv& env_;
  std::string key_;
  std::shared_ptr<MemEnv::Node> node_;
  std::uint64_t at_ = 0;
};

}  // namespace

FileInfo MemEnv::info_of(const std::string& key, const Node& node) {
  FileInfo info;
  info.device = 1;
  // The number comes from the path, so a path keeps its inode when the file there is removed and
  // made again, and `cut_back` can compare it.
  info.inode = std::hash<std::string>{}(key);
  info.regular = true;
  info.type = 0100000;  // S_IFREG
  info.mode = node.mode;
  info.size = node.data.size();
  info.mtime_sec = node.mtime;
  return info;
}

void MemEnv::fail_nth(Op op, int nth, int err) {
  std::lock_guard lk(mu_);
  // One fault is kept per operation; setting another replaces the one still pending.
  faults_[op] = {nth, err};
}

std::optional<int> MemEnv::take_fault(Op op) {
  std::lock_guard lk(mu_);
  return take_fault_locked(op);
}

std::optional<int> MemEnv::take_fault_locked(Op op) {
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  // Counts down and fires at zero: with `nth` 3 the first two calls leave 2 and 1 and pass, and
  // the third fails. The entry is then erased, so later calls succeed until a new fault is set.
  if (--it->second.first > 0) return std::nullopt;
  int err = it->second.second;
  faults_.erase(it);
  return err;
}

bool MemEnv::folder_exists_locked(const fs::path& folder) const {
  const std::string k = key(folder);
  // The root and the current folder exist without an entry, so "a.txt", whose parent path is
  // empty, can be created in a new environment.
  return k.empty() || k == "/" || k == "." || folders_.contains(k);
}

void MemEnv::put(const fs::path& path, std::string contents, std::uint32_t mode) {
  (void)create_directories(path.parent_path());
  std::lock_guard lk(mu_);
  auto& node = files_[key(path)];
  if (!node) node = std::make_shared<Node>();
  node->data = std::move(contents);
  node->mode = mode;
  node->mtime = tick();
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> MemEnv::writebacks(const fs::path& path) const {
  std::lock_guard lk(mu_);
  auto it = files_.find(key(path));
  if (it == files_.end()) return {};
  return it->second->writebacks;
}

std::optional<std::string> MemEnv::contents(const fs::path& path) const {
  std::lock_guard lk(mu_);
  auto it = files_.find(key(path));
  if (it == files_.end()) return std::nullopt;
  return it->second->data;
}

std::optional<std::uint32_t> MemEnv::mode(const fs::path& path) const {
  std::lock_guard lk(mu_);
  if (auto folder = folders_.find(key(path)); folder != folders_.end()) return folder->second;
  auto it = files_.find(key(path));
  if (it == files_.end()) return std::nullopt;
  return it->second->mode;
}

std::vector<std::string> MemEnv::files() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [name, node] : files_) out.push_back(name);
  return out;
}

IoResult<std::unique_ptr<WritableFile>> MemEnv::open_writable(const fs::path& path, OpenMode mode,
                                                              std::uint32_t mode_bits) {
  std::lock_guard lk(mu_);
  const std::string k = key(path);
  if (folders_.contains(k)) return fail(EISDIR);
  if (!folder_exists_locked(path.parent_path())) return fail(ENOENT);
  auto it = files_.find(k);
  std::shared_ptr<Node> node;
  switch (mode) {
    case OpenMode::CreateNew:
      if (it != files_.end()) return fail(EEXIST);
      break;
    case OpenMode::Overwrite:
      if (it == files_.end()) return fail(ENOENT);
      // Starts at offset 0 without cutting the file, so old bytes beyond those written remain.
      return std::make_unique<MemFile>(*this, k, it->second, 0);
    case OpenMode::Append:
    case OpenMode::Extend:
      if (it != files_.end()) node = it->second;
      break;
  }
  if (!node) {
    // Reached when a new file is about to be made, so opening an existing file or failing an
    // earlier check uses up no Create fault.
    if (auto err = take_fault_locked(Op::Create)) return fail(*err);
    node = std::make_shared<Node>(Node{{}, mode_bits & 0777});
    files_[k] = node;
  }
  return std::make_unique<MemFile>(*this, k, node, std::nullopt);
}

IoResult<std::shared_ptr<MemEnv::Node>> MemEnv::open_locked(const std::string& k) {
  // Counted before the lookup, so an attempt on a missing path or a folder uses up an Open as
  // well.
  if (auto err = take_fault_locked(Op::Open)) return fail(*err);
  if (folders_.contains(k)) return fail(EISDIR);
  auto it = files_.find(k);
  if (it == files_.end()) return fail(ENOENT);
  return it->second;
}

IoResult<std::unique_ptr<ReadableFile>> MemEnv::open_readable(const fs::path& path) {
  std::lock_guard lk(mu_);
  const std::string k = key(path);
  auto node = open_locked(k);
  if (!node) return std::unexpected(node.error());
  return std::make_unique<MemReadable>(*this, k, std::move(*node));
}

IoResult<std::string> MemEnv::read_file(const fs::path& path) {
  std::lock_guard lk(mu_);
  auto node = open_locked(key(path));
  if (!node) return std::unexpected(node.error());
  // One `read_file` counts as an Open and then a Read, so a fault on either can stop it.
  if (auto err = take_fault_locked(Op::Read)) return fail(*err);
  return (*node)->data;
}

IoResult<FileInfo> MemEnv::stat(const fs::path& path) {
  std::lock_guard lk(mu_);
  if (auto err = take_fault_locked(Op::Stat)) return fail(*err);
  const std::string k = key(path);
  if (auto folder = folders_.find(k); folder != folders_.end()) {
    FileInfo info;
    info.device = 1;
    info.inode = std::hash<std::string>{}(k);
    info.directory = true;
    info.type = 0040000;  // S_IFDIR
    info.mode = folder->second;
    return info;
  }
  auto it = files_.find(k);
  if (it == files_.end()) return fail(ENOENT);
  return info_of(k, *it->second);
}

IoResult<std::vector<std::string>> MemEnv::list_folder(const fs::path& path) {
  std::lock_guard lk(mu_);
  const std::string k = key(path);
  if (!folder_exists_locked(path)) return fail(files_.contains(k) ? ENOTDIR : ENOENT);
  std::vector<std::string> names;
  auto collect = [&](const std::string& entry) {
    const fs::path p(entry);
    // Takes direct children: for "/a" the entry "/a/b" is listed and "/a/b/c" is not. Files come
    // first, then folders, each group in path order.
    if (key(p.parent_path()) == k) names.push_back(p.filename().string());
  };
  for (const auto& [name, node] : files_) collect(name);
  for (const auto& [name, mode] : folders_) collect(name);
  return names;
}

IoResult<> MemEnv::rename(const fs::path& from, const fs::path& to) {
  // Uses the locking form, so it stands before the lock. A rename that then finds no source has
  // still been counted.
  if (auto err = take_fault(Op::Rename)) return fail(*err);
  std::lock_guard lk(mu_);
  auto it = files_.find(key(from));
  if (it == files_.end()) return fail(ENOENT);
  if (folders_.contains(key(to))) return fail(EISDIR);
  if (!folder_exists_locked(to.parent_path())) return fail(ENOENT);
  // The node is held before the erase, and the checks are done by then, so a refused rename
  // changes nothing and renaming a file to its own path keeps it. An existing target is replaced;
  // files already open on it keep the old node.
  auto node = it->second;
  files_.erase(it);
  files_[key(to)] = std::move(node);
  return {};
}

IoResult<> MemEnv::remove(const fs::path& path) {
  std::lock_guard lk(mu_);
  // Drops the name; open readers and writers still share the node and keep its bytes.
  if (files_.erase(key(path)) == 0) return fail(ENOENT);
  return {};
}

IoResult<> MemEnv::truncate(const fs::path& path, std::uint64_t size) {
  std::lock_guard lk(mu_);
  auto it = files_.find(key(path));
  if (it == files_.end()) return fail(ENOENT);
  // A larger size extends the file with zero bytes.
  it->second->data.resize(static_cast<std::size_t>(size));
  it->second->mtime = tick();
  return {};
}

// Shortens but never extends, and returns the size from before the cut. With length 6, a 10-byte
// file is cut to 6 and gives 10; a 4-byte file stays as it is, modification time included, and
// gives 4. An `identity` taken from another path is refused with ESTALE.
IoResult<std::uint64_t> MemEnv::cut_back(const fs::path& path, const FileInfo& identity, std::uint64_t length) {
  std::lock_guard lk(mu_);
  auto it = files_.find(key(path));
  if (it == files_.end()) return fail(ENOENT);
  const FileInfo info = info_of(it->first, *it->second);
  if (info.device != identity.device || info.inode != identity.inode) return fail(ESTALE);
  if (info.size > length) {
    it->second->data.resize(static_cast<std::size_t>(length));
    it->second->mtime = tick();
  }
  return info.size;
}

IoResult<> MemEnv::create_directories(const fs::path& path) { return make_folders(path, 0755); }

IoResult<> MemEnv::create_private_directories(const fs::path& path) { return make_folders(path, 0700); }

IoResult<> MemEnv::create_private_folder(const fs::path& path) {
  std::lock_guard lk(mu_);
  const std::string k = key(path);
  // Unlike the two calls above, this one refuses a folder that already exists and makes no
  // parents, so success means the caller created it.
  if (files_.contains(k) || folders_.contains(k)) return fail(EEXIST);
  if (!folder_exists_locked(path.parent_path())) return fail(ENOENT);
  folders_.emplace(k, 0700);
  return {};
}

IoResult<> MemEnv::remove_folder(const fs::path& path) {
  std::lock_guard lk(mu_);
  const std::string k = key(path);
  auto it = folders_.find(k);
  if (it == folders_.end()) return fail(files_.contains(k) ? ENOTDIR : ENOENT);
  // Checks the direct parent of each file and folder; one match is enough to refuse the removal.
  auto inside = [&](const std::string& entry) { return key(fs::path(entry).parent_path()) == k; };
  for (const auto& [name, node] : files_)
    if (inside(name)) return fail(ENOTEMPTY);
  for (const auto& [name, mode] : folders_)
    if (inside(name)) return fail(ENOTEMPTY);
  folders_.erase(it);
  return {};
}

namespace {

// A folder of the in-memory file system: its entries by their paths (nothing moves a folder here).
class MemFolder final : public Folder {
 public:
  MemFolder(MemEnv& env, fs::path path) : env_(env), path_(std::move(path)) {}
  IoResult<FileInfo> stat() override { return env_.stat(path_); }
  IoResult<std::vector<std::string>> list() override { return env_.list_folder(path_); }
  IoResult<FileInfo> stat_entry(const std::string& name) override {
    if (!single(name)) return fail(EINVAL);
    return env_.stat(path_ / name);
  }
  IoResult<std::unique_ptr<Folder>> open_folder(const std::string& name) override {
    if (!single(name)) return fail(EINVAL);
    return env_.open_folder(path_ / name, LastLink::Refuse);
  }
  IoResult<std::unique_ptr<ReadableFile>> open_file(const std::string& name) override {
    if (!single(name)) return fail(EINVAL);
    return env_.open_readable(path_ / name);
  }
  IoResult<std::unique_ptr<WritableFile>> create_file(const std::string& name, std::uint32_t mode_bits) override {
    if (!single(name)) return fail(EINVAL);
    return env_.open_writable(path_ / name, OpenMode::CreateNew, mode_bits);
  }
  IoResult<> remove_entry(const std::string& name) override {
    if (!single(name)) return fail(EINVAL);
    // This look-up counts as a Stat. If it fails, the removal is still tried and its result is
    // what the caller gets.
    if (auto info = env_.stat(path_ / name); info && info->directory) return fail(EISDIR);
    return env_.remove(path_ / name);
  }
  IoResult<> remove_folder(const std::string& name) override {
    if (!single(name)) return fail(EINVAL);
    return env_.remove_folder(path_ / name);
  }

 private:
  // Keeps an entry name to one component, so "", "..", or "a/b" cannot lead out of the folder or
  // deeper into it.
  static bool single(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  }
  MemEnv& env_;
  fs::path path_;
};

}  // namespace

// The link choice is ignored because there are no symbolic links here.
IoResult<std::unique_ptr<Folder>> MemEnv::open_folder(const fs::path& path, LastLink) {
  {
    std::lock_guard lk(mu_);
    if (!folder_exists_locked(path)) return fail(files_.contains(key(path)) ? ENOTDIR : ENOENT);
  }
  return std::make_unique<MemFolder>(*this, path);
}

IoResult<> MemEnv::make_folders(const fs::path& path, std::uint32_t mode) {
  std::lock_guard lk(mu_);
  fs::path at;
  for (const auto& part : path.lexically_normal()) {
    at /= part;
    const std::string k = key(at);
    if (k.empty() || k == "/") continue;
    if (files_.contains(k)) return fail(ENOTDIR);
    // An existing folder keeps its bits: making "/a/b" with 0700 under a 0755 "/a" gives 0700 to
    // "/a/b" alone. If a file stands in the way, folders made before reaching it remain.
    folders_.try_emplace(k, mode);
  }
  return {};
}

bool MemEnv::writable(const fs::path& path) {
  std::lock_guard lk(mu_);
  // Tells whether a file has this path; its permission bits are not consulted, and a folder gives
  // false.
  return files_.contains(key(path));
}

}  // namespace kv::env
