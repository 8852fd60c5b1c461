// Reading an update package, a gzip-compressed tar archive, entry by entry as it inflates:
// regular files, folders and symbolic links with relative names that stay inside the
// installation folder. Any other kind of entry, an absolute name or a ".." step is refused, and
// so is a package that inflates to more than its limit (checked while inflating, so a small
// package that would fill the disk is stopped early). Memory stays at a few buffers whatever the
// package holds. One reader serves one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::update {

struct PackageEntry {
  enum class Kind { File, Directory, Symlink };
  Kind kind = Kind::File;
  std::string path;        // relative, "/"-separated, without "." or ".." steps
  unsigned mode = 0;       // permission bits as archived
  std::string target;      // symbolic links: the link text
  std::uint64_t size = 0;  // files: the length of their contents
};

class PackageReader {
 public:
  // `tar_gz` must outlive the reader; `max_unpacked` bounds the inflated bytes.
  PackageReader(std::string_view tar_gz, std::uint64_t max_unpacked);
  ~PackageReader();
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  // The next entry; none once the archive ended (and the gzip stream with it); else the refusal.
  std::expected<std::optional<PackageEntry>, std::string> next();
  // The contents of the file entry `next` gave, piece by piece: an empty piece once it is all read.
  // A piece stays valid until the next call.
  std::expected<std::string_view, std::string> read();

 private:
  std::expected<void, std::string> read_exact(char* out, std::size_t n);
  std::expected<void, std::string> skip(std::uint64_t n);

  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  bool archive_end_ = false;
  std::uint64_t file_left_ = 0;  // contents of the current file not yet read
  std::uint64_t padding_ = 0;    // block padding after the current file's contents
  std::vector<char> buffer_;
};

// "more than 300 MiB, more than this installation can take (...)": why a package too large to
// download or to unpack is refused.
std::string beyond_limit_text(std::uint64_t limit);

// `name` as a relative path without "." steps; refused when absolute or when it has a ".." step.
// The archive's own root ("." or "./") gives the empty text.
std::expected<std::string, std::string> relative_entry_path(std::string_view name);

}  // namespace kv::update
