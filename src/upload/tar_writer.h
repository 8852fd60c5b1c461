// The tar stream of the data set archive, in GNU format ("ustar  " magic): regular-file entries
// only, names longer than the 100-byte header field through the GNU long-name entry, sizes beyond
// the octal field in GNU's base-256 form, and the two zero blocks that end the archive.
// One thread drives a writer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/byte_sink.h"
#include "env/env.h"
#include "upload/gzip_writer.h"

namespace kv::upload {

struct TarEntry {
  std::string name;  // path inside the archive
  std::uint64_t size = 0;
  std::uint32_t mode = 0644;
  std::int64_t mtime = 0;   // seconds since 1970; earlier times are written as 0
  bool numeric_ids = true;  // owner and group written as 0; false leaves both fields zero bytes
  char type_flag = '0';     // '0' regular file; '\0' is read as one too
};

// The 512-byte header block of `entry` (its name cut to the field; see `TarWriter` for longer).
std::string tar_header(const TarEntry& entry);

class TarWriter {
 public:
  explicit TarWriter(ByteSink& out) : out_(out) {}
  // Into a gzip stream: file contents are read straight into its blocks.
  explicit TarWriter(GzipWriter& out) : out_(out), gzip_(&out) {}

  // An entry whose content is `bytes` (entry.size is taken from them).
  std::expected<void, std::string> append(TarEntry entry, std::string_view bytes);
  // An entry whose content is read from the open file: exactly `entry.size` bytes from its
  // current position. A file that ends early is an error.
  std::expected<void, std::string> append_file(const TarEntry& entry, env::ReadableFile& file);
  // The end-of-archive marker.
  std::expected<void, std::string> finish();

 private:
  std::expected<void, std::string> write_header(const TarEntry& entry);
  std::expected<void, std::string> pad(std::uint64_t size);
  std::expected<void, std::string> copy_file(std::uint64_t size, env::ReadableFile& file);
  ByteSink& out_;
  GzipWriter* gzip_ = nullptr;
};

}  // namespace kv::upload
