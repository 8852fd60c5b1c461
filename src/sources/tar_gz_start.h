// The start of a gzip-compressed tar, inflated only as far as it is asked for: the one reader of a
// tar's first entry, under the file-kind check (the program's export archive chosen as a CSV file)
// and the resumed upload's check that its file is an archive this program made. A reader belongs
// to one thread at a time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/tar_header.h"

namespace kv::sources {

// Up to `max` bytes at `offset` of the compressed file (fewer only at its end), or the failure text.
using ReadAt = std::function<std::expected<std::size_t, std::string>(std::uint64_t offset, char* out, std::size_t max)>;

// The first entry of a tar, as its header says.
struct TarEntry {
  std::string name;                   // GNU's long name, where a long-name entry comes first
  char type = '\0';                   // the type flag: '0' or NUL for a regular file
  std::optional<std::uint64_t> size;  // none when the size field holds no number (sources/tar_header.h)
  // Every header of it is one as GNU tar (and this program) writes it: the "ustar  " magic and a
  // checksum that adds up.
  bool gnu = false;
  std::uint64_t contents_at = 0;  // where its contents start in the tar
};

// The data set an entry describes where it is a data set's description as the program's archives
// begin: a regular file "<data set>/schema.json", the data set's folder one name without "/". None
// for any other entry. The file-kind check and the resumed upload's check both ask it.
std::optional<std::string_view> schema_entry_dataset(const TarEntry& entry);

class TarGzStart {
 public:
  explicit TarGzStart(ReadAt read_at);
  ~TarGzStart();
  TarGzStart(const TarGzStart&) = delete;
  TarGzStart& operator=(const TarGzStart&) = delete;

  // The first `n` bytes of the tar, or why there are not so many ("it ends before its first entry
  // does", "it is not a complete gzip stream (...)").
  std::expected<std::string_view, std::string> first(std::uint64_t n);
  // The first entry, GNU's long name (at most 4 KiB) followed; or why the tar holds none.
  std::expected<TarEntry, std::string> first_entry();

 private:
  static constexpr std::size_t kStep = 1 << 16;
  ReadAt read_at_;
  z_stream z_{};
  bool ok_ = false, ended_ = false;
  std::vector<char> in_ = std::vector<char>(kStep);
  std::uint64_t read_ = 0;  // bytes of the file taken in
  std::string out_;
};

}  // namespace kv::sources
