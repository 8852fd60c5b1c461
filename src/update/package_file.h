// A downloaded update package, held in an unnamed file in a folder of the caller's choosing (the
// installation's parent, on the disk the package is unpacked to): the file has no name, so it is
// gone once closed, leaves nothing behind after a crash, and nobody can change it between the
// signature check and the unpacking. Written piece by piece as it arrives, then mapped read-only.
// The file is the system's own (O_TMPFILE, mmap), not an Env's: Env makes only named files.
// One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::update {

class PackageFile {
 public:
  static std::expected<PackageFile, std::string> create(const std::filesystem::path& folder);
  PackageFile(PackageFile&& other) noexcept;
  ~PackageFile();

  // Adds `piece` at the end; the error is the system's text.
  std::expected<void, std::string> append(std::string_view piece);
  std::uint64_t size() const { return size_; }
  // Everything written so far, mapped read-only; no more appends after this.
  std::expected<std::string_view, std::string> bytes();

 private:
  PackageFile() = default;
  void close();
  int fd_ = -1;
  std::uint64_t size_ = 0;
  void* map_ = nullptr;
};

}  // namespace kv::update
