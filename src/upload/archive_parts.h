// The archive of a multipart upload, cut into parts of 10 MiB (the last one shorter). Parts are
// read straight from the file while they are sent, so no part is held in memory. The file must
// keep exactly the length and the modification time it had when it was opened: a part the file
// no longer fills, bytes past that length or a file written over are errors, never a shorter or
// different upload. One thread uses an archive, except that its SHA-256 may be worked out on
// another thread meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "env/env.h"

namespace kv::upload {

// The bytes of one part as a PUT reads them.
class PartBytes {
 public:
  virtual ~PartBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to `max` bytes from `offset` into `out`; answers the count (more than 0 while
  // `offset` is below `size()`), or the failure text.
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out, std::size_t max) = 0;
};

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Opens `path`, expected to hold `length` bytes; the error is the system's text.
  std::expected<void, std::string> open(const std::string& path, std::uint64_t length, env::Env& env);
  // The open file as it was when opened: its size, modification time and kind.
  const env::FileInfo& opened() const { return opened_; }
  std::int64_t opened_mtime_ns() const { return opened_.mtime_sec * 1'000'000'000 + opened_.mtime_nsec; }
  std::uint32_t part_count() const;
  std::uint64_t part_size(std::uint32_t part_number) const;
  // Confirms that the file ends where it should, after the last part, and was not written since
  // it was opened.
  std::expected<void, std::string> check_end() const;
  // Up to `max` bytes at `offset` of the open file (fewer only at its end); the error is the
  // system's text.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out, std::size_t max) const;
  // The SHA-256 of the `length` bytes, as lower-case hexadecimal digits; read in 1 MiB pieces
  // through the open file (any thread), given up as soon as `stop` is set.
  std::expected<std::string, std::string> sha256(const std::atomic<bool>* stop = nullptr) const;

  class Part final : public PartBytes {
   public:
    Part(const ArchiveFile& file, std::uint32_t part_number);
    std::uint64_t size() const override { return size_; }
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out, std::size_t max) override;

   private:
    const ArchiveFile& file_;
    std::uint64_t start_, size_;
  };
  Part part(std::uint32_t part_number) const { return Part(*this, part_number); }

 private:
  std::unique_ptr<env::ReadableFile> file_;
  std::uint64_t length_ = 0;
  env::FileInfo opened_;
};

}  // namespace kv::upload
