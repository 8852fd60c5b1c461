// Reads an archive in the 10 MiB parts of a multipart upload: every part but the last is filled
// to exactly 10 MiB however many reads that takes, and the file must hold exactly the length it
// had when the upload began (a file that shrinks or grows meanwhile is an error, never a shorter
// or different upload). One buffer is allocated once and reused. One thread uses a reader.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::upload {

class ArchiveParts {
 public:
  ArchiveParts() = default;
  ~ArchiveParts();
  ArchiveParts(const ArchiveParts&) = delete;
  ArchiveParts& operator=(const ArchiveParts&) = delete;

  // Opens `path`, expected to hold `length` bytes; the error is the system's text.
  std::expected<void, std::string> open(const std::string& path, std::uint64_t length);
  // The next part (valid until the next call), or an empty view once all `length` bytes were
  // read and the file was found to end there.
  std::expected<std::string_view, std::string> next();

 private:
  int fd_ = -1;
  std::uint64_t length_ = 0;
  std::uint64_t consumed_ = 0;
  std::vector<char> buffer_;
};

}  // namespace kv::upload
