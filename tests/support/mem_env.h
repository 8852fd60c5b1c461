// An in-memory file system behind the Env seam, for tests: files and folders live in a map, and
// the Nth open, read, stat, create, write, sync, rename or close from a chosen moment can be made
// to fail, so a test can show what a failure at each step leaves behind; a file open for reading
// sees the bytes as they change (as a real file does under a reader); a write reserved ahead (`reserve`) is counted
// when it is reserved, so writes made by several threads count in file order. No symbolic links; a
// folder held open (`open_folder`) reaches its entries by their paths, with the same faults.
// Any thread (one lock).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "env/env.h"

namespace kv::env {

class MemEnv final : public Env {
 public:
  // Create: an open that would make a new file (a folder that refuses new files fails it with EACCES).
  // Open: an open for reading (also `read_file`); Read: a read from a file open for reading (also
  // `read_file`); Stat: a stat of a name or of an open file.
  enum class Op { Create, Write, Sync, Rename, Close, Open, Read, Stat };

  // The `nth` call of `op` counted from now (1 is the next one) fails with `err`. A failing write
  // first stores half of its bytes, as a disk that fills up does.
  void fail_nth(Op op, int nth, int err = 28 /* ENOSPC */);

  // Test set-up and inspection. Parent folders of `put` are created; an existing file is written
  // over where it is (its readers see the new bytes, and its modification time moves).
  void put(const std::filesystem::path& path, std::string contents, std::uint32_t mode = 0644);
  std::optional<std::string> contents(const std::filesystem::path& path) const;
  // The permission bits of a file or folder.
  std::optional<std::uint32_t> mode(const std::filesystem::path& path) const;
  // Every file name, in order.
  std::vector<std::string> files() const;

  IoResult<std::unique_ptr<WritableFile>> open_writable(const std::filesystem::path& path, OpenMode mode,
                                                        std::uint32_t mode_bits = 0666) override;
  IoResult<std::unique_ptr<ReadableFile>> open_readable(const std::filesystem::path& path) override;
  IoResult<std::string> read_file(const std::filesystem::path& path) override;
  IoResult<FileInfo> stat(const std::filesystem::path& path) override;
  IoResult<FileInfo> stat_no_follow(const std::filesystem::path& path) override { return stat(path); }
  IoResult<std::vector<std::string>> list_folder(const std::filesystem::path& path) override;
  IoResult<> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void sync_folder(const std::filesystem::path&) override {}
  IoResult<> remove(const std::filesystem::path& path) override;
  IoResult<> truncate(const std::filesystem::path& path, std::uint64_t size) override;
  IoResult<std::uint64_t> cut_back(const std::filesystem::path& path, const FileInfo& identity,
                                   std::uint64_t length) override;
  IoResult<> create_directories(const std::filesystem::path& path) override;
  IoResult<> create_private_directories(const std::filesystem::path& path) override;
  IoResult<> create_private_folder(const std::filesystem::path& path) override;
  IoResult<> remove_folder(const std::filesystem::path& path) override;
  IoResult<std::unique_ptr<Folder>> open_folder(const std::filesystem::path& path, LastLink last) override;
  std::filesystem::path resolve_links(const std::filesystem::path& path) override { return path; }
  bool writable(const std::filesystem::path& path) override;

  struct Node {
    std::string data;
    std::uint32_t mode = 0644;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> writebacks;  // (offset, length) of each one started
    std::int64_t mtime = 0;                                           // moves on every change of the bytes
  };
  // A file's description (under `bytes_lock`).
  static FileInfo info_of(const std::string& key, const Node& node);
  // The next modification time (under `bytes_lock`).
  std::int64_t tick() { return ++clock_; }
  // The write-backs started on a file, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writebacks(const std::filesystem::path& path) const;
  // Whether the next call of `op` fails, and with which error (counts the call). Used by files.
  std::optional<int> take_fault(Op op);
  // Held by files while they change their bytes (several threads may write one file at once).
  std::mutex& bytes_lock() { return mu_; }

 private:
  bool folder_exists_locked(const std::filesystem::path& folder) const;
  // The file under `key` opened for reading (an Open counted).
  IoResult<std::shared_ptr<Node>> open_locked(const std::string& key);
  std::optional<int> take_fault_locked(Op op);
  IoResult<> make_folders(const std::filesystem::path& path, std::uint32_t mode);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::uint32_t> folders_;  // folder → permission bits
  std::map<Op, std::pair<int, int>> faults_;      // op → (calls left before the failing one, error)
  std::int64_t clock_ = 0;
};

}  // namespace kv::env
