// Streams of a compound document (the container of legacy binary workbooks),
// read from bytes in memory with every sector number, chain and size checked
// against the file: a damaged or crafted file gives an error, never a read
// outside the bytes, a loop or an allocation beyond the file's size.
// One thread at a time per object.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

namespace kv::workbook {

class CompoundFile {
 public:
  // Checks the header and reads the sector tables and the directory.
  static std::expected<CompoundFile, std::string> open(std::string bytes);
  // The file at `path`, read whole on `env` and opened ("cannot read the file" when it cannot be
  // read).
  static std::expected<CompoundFile, std::string> read(const std::filesystem::path& path, env::Env& env);

  // The first stream stored at top level under one of `names`, in that order of preference,
  // names compared without letter case; "no workbook stream" when none is there. A name that two
  // top-level streams share but for their letter case is refused: either could be meant. A stream
  // whose sectors cannot be read is refused naming it ("the stream Workbook cannot be read: ...").
  std::expected<std::string, std::string> stream(const std::vector<std::string>& names) const;
  // Whether a top-level stream has this name (letter case aside).
  bool has_stream(std::string_view name) const;
  // The size the directory states for the top-level stream of this name (0 when there is none),
  // known before the stream is read.
  std::uint64_t stated_size(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    std::uint32_t left = 0, right = 0, child = 0;  // directory tree links
  };
  CompoundFile() = default;
  std::expected<std::string, std::string> chain(std::uint32_t start, std::uint64_t size, bool mini) const;
  // The top-level streams whose name is `name` (letter case aside).
  std::vector<const Entry*> top_level(std::string_view name) const;

  std::string bytes_;
  unsigned shift_ = 9;
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, minifat_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> top_;  // the streams directly under the root, in directory order
  std::string mini_stream_;
  std::string mini_error_;  // why the mini stream cannot be read, when it cannot
};

}  // namespace kv::workbook
