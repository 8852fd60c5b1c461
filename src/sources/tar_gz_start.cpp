#include "sources/tar_gz_start.h"

#include <utility>

namespace kv::sources {

namespace {

constexpr std::uint64_t kLongNameLimit = 4096;

std::uint64_t blocks_of(std::uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// A header's octal number field: spaces, digits, then the field's end, a NUL or a space.
std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const std::size_t digits = i;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i)
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
  if (i == digits || (i < field.size() && field[i] != '\0' && field[i] != ' ')) return std::nullopt;
  return v;
}

// A text field: its bytes up to the first NUL.
std::string_view text_of(std::string_view field) { return field.substr(0, field.find('\0')); }

// GNU's magic and a checksum that adds up (the checksum field counted as spaces).
bool gnu_header(std::string_view block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  const auto stored = octal(block.substr(148, 8));
  return stored && *stored == sum && block.substr(257, 8) == std::string_view("ustar  \0", 8);
}

TarEntry entry_of(std::string_view header, std::string_view name) {
  return TarEntry{std::string(name), header[156], octal(header.substr(124, 12)), gnu_header(header), 0};
}

}  // namespace

bool tar_header(std::string_view block) { return block.size() >= 262 && block.substr(257, 5) == "ustar"; }

TarGzStart::TarGzStart(ReadAt read_at) : read_at_(std::move(read_at)) {
  ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

TarGzStart::~TarGzStart() { inflateEnd(&z_); }

std::expected<std::string_view, std::string> TarGzStart::first(std::uint64_t n) {
  if (!ok_) return std::unexpected(std::string("the decompressor could not be set up"));
  while (out_.size() < n) {
    if (ended_) return std::unexpected(std::string("it ends before its first entry does"));
    if (z_.avail_in == 0) {
      auto got = read_at_(read_, in_.data(), in_.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::unexpected(std::string("it ends before its first entry does"));
      read_ += *got;
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(*got);
    }
    const std::size_t had = out_.size();
    out_.resize(had + kStep);
    z_.next_out = reinterpret_cast<Bytef*>(out_.data() + had);
    z_.avail_out = static_cast<uInt>(kStep);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    out_.resize(had + kStep - z_.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return std::unexpected("it is not a complete gzip stream (" + std::string(z_.msg ? z_.msg : "damaged") + ")");
    ended_ = rc == Z_STREAM_END;
  }
  return std::string_view(out_).substr(0, n);
}

std::expected<TarEntry, std::string> TarGzStart::first_entry() {
  auto block = first(kTarBlock);
  if (!block) return std::unexpected(block.error());
  if (!tar_header(*block)) return std::unexpected(std::string("it holds no tar header"));
  TarEntry entry = entry_of(*block, text_of(block->substr(0, 100)));
  std::uint64_t at = kTarBlock;
  if (entry.type == 'L' && entry.name == "././@LongLink") {  // the GNU long name of the entry after it
    if (!entry.size) return std::unexpected(std::string("its long name has no size"));
    if (*entry.size > kLongNameLimit) return std::unexpected(std::string("its first entry's name is too long"));
    auto named = first(at + blocks_of(*entry.size) + kTarBlock);
    if (!named) return std::unexpected(named.error());
    const std::string_view name = text_of(named->substr(at, *entry.size));
    at += blocks_of(*entry.size);
    const std::string_view header = named->substr(at, kTarBlock);
    if (!tar_header(header)) return std::unexpected(std::string("its long name is followed by no tar header"));
    const bool gnu = entry.gnu;
    entry = entry_of(header, name);
    entry.gnu = entry.gnu && gnu;
    at += kTarBlock;
  }
  entry.contents_at = at;
  return entry;
}

}  // namespace kv::sources
