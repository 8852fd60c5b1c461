// An Env that hands every call to another one (the real file system, or the in-memory one), for
// tests that change what one or two calls do (a folder taken away before a rename, something
// happening while a file syncs) and leave the rest as it is. Any thread, as the Env it forwards to.
#pragma once

#include "env/env.h"

namespace kv::test {

class ForwardingEnv : public env::Env {
 public:
  explicit ForwardingEnv(env::Env& inner = env::Env::posix()) : inner_(inner) {}

  env::IoResult<std::unique_ptr<env::WritableFile>> open_writable(const std::filesystem::path& p, env::OpenMode m,
                                                                  std::uint32_t bits) override {
    return inner_.open_writable(p, m, bits);
  }
  env::IoResult<std::unique_ptr<env::ReadableFile>> open_readable(const std::filesystem::path& p) override {
    return inner_.open_readable(p);
  }
  env::IoResult<std::string> read_file(const std::filesystem::path& p) override { return inner_.read_file(p); }
  env::IoResult<env::FileInfo> stat(const std::filesystem::path& p) override { return inner_.stat(p); }
  env::IoResult<env::FileInfo> stat_no_follow(const std::filesystem::path& p) override {
    return inner_.stat_no_follow(p);
  }
  env::IoResult<std::vector<std::string>> list_folder(const std::filesystem::path& p) override {
    return inner_.list_folder(p);
  }
  env::IoResult<> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return inner_.rename(a, b);
  }
  void sync_folder(const std::filesystem::path& p) override { inner_.sync_folder(p); }
  env::IoResult<> remove(const std::filesystem::path& p) override { return inner_.remove(p); }
  env::IoResult<> truncate(const std::filesystem::path& p, std::uint64_t n) override { return inner_.truncate(p, n); }
  env::IoResult<std::uint64_t> cut_back(const std::filesystem::path& p, const env::FileInfo& identity,
                                        std::uint64_t length) override {
    return inner_.cut_back(p, identity, length);
  }
  env::IoResult<> create_directories(const std::filesystem::path& p) override { return inner_.create_directories(p); }
  env::IoResult<> create_private_directories(const std::filesystem::path& p) override {
    return inner_.create_private_directories(p);
  }
  env::IoResult<> create_private_folder(const std::filesystem::path& p) override {
    return inner_.create_private_folder(p);
  }
  env::IoResult<> remove_folder(const std::filesystem::path& p) override { return inner_.remove_folder(p); }
  env::IoResult<std::unique_ptr<env::Folder>> open_folder(const std::filesystem::path& p, env::LastLink last) override {
    return inner_.open_folder(p, last);
  }
  std::filesystem::path resolve_links(const std::filesystem::path& p) override { return inner_.resolve_links(p); }
  bool writable(const std::filesystem::path& p) override { return inner_.writable(p); }
  env::StagingFolders* staging_folders() override { return inner_.staging_folders(); }

 protected:
  env::Env& inner_;
};

}  // namespace kv::test
