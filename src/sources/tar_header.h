// One tar header block read field by field, as POSIX (ustar) and GNU tar write them: the one reader
// of tar headers, under the first entry of a tar.gz (sources/tar_gz_start.h) and the update
// package's entries (update/package.h). Plain functions of the block; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::sources {

inline constexpr std::size_t kTarBlock = 512;

// Whether a block holds a tar header's "ustar" magic (POSIX and GNU headers alike).
bool tar_header(std::string_view block);

// A number field: octal digits after leading spaces, ending at the field's end, a NUL or a space
// (a field without digits reads as 0), or GNU's base-256 form (a first byte 0x80, the number in
// the bytes after it). None when the field is neither, or its number does not fit in 64 bits.
std::optional<std::uint64_t> tar_number(std::string_view field);

// A text field: its bytes up to the first NUL.
std::string_view tar_text(std::string_view field);

// The fields of one header block of kTarBlock bytes (the caller makes sure of its length).
class TarHeader {
 public:
  explicit TarHeader(std::string_view block) : b_(block) {}

  std::string_view name() const { return tar_text(b_.substr(0, 100)); }
  std::optional<std::uint64_t> mode() const { return tar_number(b_.substr(100, 8)); }
  std::optional<std::uint64_t> size() const { return tar_number(b_.substr(124, 12)); }
  char type() const { return b_[156]; }  // '0' or NUL for a regular file
  std::string_view link() const { return tar_text(b_.substr(157, 100)); }
  // The POSIX name prefix, put before the name with a "/" (empty in other headers).
  std::string_view prefix() const { return tar_header(b_) ? tar_text(b_.substr(345, 155)) : std::string_view(); }
  // GNU's "ustar  " magic, as GNU tar (and this program) writes it.
  bool gnu_magic() const { return b_.substr(257, 8) == std::string_view("ustar  \0", 8); }
  // The stored checksum is the sum of the block's bytes, its own field counted as spaces: as
  // unsigned bytes, as POSIX says, or as signed ones, as some old writers added them.
  bool checksum_adds_up() const;

 private:
  std::string_view b_;
};

}  // namespace kv::sources
