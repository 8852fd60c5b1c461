#include "upload/tar_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::upload {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;
constexpr std::size_t kCopyBuffer = 1 << 20;

// Octal digits filling `width - 1` places and a NUL.
void put_octal(char* field, std::size_t width, std::uint64_t v) {
  field[width - 1] = '\0';
  for (std::size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
}

// Octal when it fits, else GNU's base-256 form (high bit of the first byte set).
void put_number(char* field, std::size_t width, std::uint64_t v) {
  if (width - 1 >= 22 || v < (std::uint64_t{1} << (3 * (width - 1)))) return put_octal(field, width, v);
  std::memset(field, 0, width);
  field[0] = static_cast<char>(0x80);
  for (std::size_t i = width; i-- > 1;) {
    field[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
}

}  // namespace

std::string tar_header(const TarEntry& e) {
  std::string h(kBlock, '\0');
  char* p = h.data();
  std::memcpy(p, e.name.data(), std::min(e.name.size(), kNameField));
  put_octal(p + 100, 8, e.mode & 07777);
  if (e.numeric_ids) {
    put_octal(p + 108, 8, 0);
    put_octal(p + 116, 8, 0);
  }
  put_number(p + 124, 12, e.size);
  put_number(p + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(0, e.mtime)));
  p[156] = e.type_flag;
  std::memcpy(p + 257, "ustar  ", 8);  // GNU magic and version: "ustar", two blanks, NUL
  std::memset(p + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put_octal(p + 148, 7, sum);  // six digits and a NUL, then the blank already there
  return h;
}

std::expected<void, std::string> TarWriter::write_header(const TarEntry& e) {
  if (e.name.size() > kNameField) {
    // GNU long name: a pseudo-entry whose content is the full name and a NUL.
    TarEntry longname;
    longname.name = "././@LongLink";
    longname.size = e.name.size() + 1;
    longname.mode = 0644;
    longname.type_flag = 'L';
    if (auto r = out_.write(tar_header(longname)); !r) return r;
    if (auto r = out_.write(std::string_view(e.name.c_str(), e.name.size() + 1)); !r) return r;
    if (auto r = pad(longname.size); !r) return r;
  }
  return out_.write(tar_header(e));
}

std::expected<void, std::string> TarWriter::pad(std::uint64_t size) {
  static const char zeros[kBlock] = {};
  std::size_t rest = static_cast<std::size_t>(size % kBlock);
  if (rest == 0) return {};
  return out_.write(std::string_view(zeros, kBlock - rest));
}

std::expected<void, std::string> TarWriter::append(TarEntry entry, std::string_view bytes) {
  entry.size = bytes.size();
  if (auto r = write_header(entry); !r) return r;
  if (auto r = out_.write(bytes); !r) return r;
  return pad(entry.size);
}

std::expected<void, std::string> TarWriter::append_file(const TarEntry& entry, env::ReadableFile& file) {
  if (auto r = write_header(entry); !r) return r;
  if (auto r = copy_file(entry.size, file); !r) return r;
  return pad(entry.size);
}

// `size` bytes of the file into the stream: read into the gzip writer's own block when there is
// one, else through a buffer.
std::expected<void, std::string> TarWriter::copy_file(std::uint64_t size, env::ReadableFile& file) {
  std::vector<char> buf;
  if (!gzip_)
    buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, std::max<std::uint64_t>(size, 1))));
  std::uint64_t left = size;
  while (left > 0) {
    std::span<char> room(buf);
    if (gzip_) {
      auto window = gzip_->input_window();
      if (!window) return std::unexpected(window.error());
      room = *window;
    }
    auto n = file.read(room.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, room.size())));
    if (!n) return std::unexpected(n.error().text());
    if (*n == 0)
      return std::unexpected("the file ended after " + std::to_string(size - left) + " of " + std::to_string(size) +
                             " bytes; it changed while it was being archived");
    auto r = gzip_ ? gzip_->commit(*n) : out_.write(std::string_view(room.data(), *n));
    if (!r) return r;
    left -= *n;
  }
  return {};
}

std::expected<void, std::string> TarWriter::finish() {
  static const char zeros[2 * kBlock] = {};
  return out_.write(std::string_view(zeros, sizeof zeros));
}

}  // namespace kv::upload
