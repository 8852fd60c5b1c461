// Per-test temporary folder and the committed fixture folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kv::testing {

// Finds the fixtures under KV_SOURCE_DIR, or the working directory when that is unset, and gives a
// test a scratch folder that lasts as long as its TempDir object.
inline std::filesystem::path fixture_dir() {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "tests" / "workbook" / "fixtures";
}

class TempDir {
 public:
  TempDir() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "x";
    // Parameterized test names contain slashes: "Reads/0" becomes "Reads_0", so the folder stays
    // one path component.
    for (char& c : name) if (c == '/') c = '_';
    // The process id separates test processes running at once; a second TempDir in the same test
    // gets the same path and empties it.
    path_ = std::filesystem::temp_directory_path() / ("kv-wb-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name, std::ios::binary) << text; }

 private:
  std::filesystem::path path_;
};

}  // namespace kv::testing
