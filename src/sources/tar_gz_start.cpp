/*
 * Inflates a gzip stream piece by piece into one growing buffer and reads the first tar entry from
 * its front. The entry reader asks for a number of bytes from the start of the tar, and the buffer
 * is extended only when it holds fewer. Compressed input, zlib state and output persist between
 * calls, so a larger request continues where the last one stopped.
 */
#include "sources/tar_gz_start.h"

#include <utility>

namespace kv::sources {

namespace {

constexpr std::uint64_t kLongNameLimit = 4096;

// Contents fill whole blocks: with tar's 512 bytes, 13 becomes 512 and 513 becomes 1024, while 0
// stays 0.
std::uint64_t blocks_of(std::uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// The contents position is left at 0 here; first_entry sets it once all headers are passed.
TarEntry entry_of(const TarHeader& header, std::string_view name) {
  return TarEntry{std::string(name), header.type(), header.size(), header.gnu_magic() && header.checksum_adds_up(), 0};
}

}  // namespace

// "sales/schema.json" gives "sales"; "a/b/schema.json" and "/schema.json" give none. The result
// points into the entry's name, so the entry must outlive it.
std::optional<std::string_view> schema_entry_dataset(const TarEntry& entry) {
  constexpr std::string_view kSchema = "/schema.json";
  const std::string_view name = entry.name;
  if ((entry.type != '\0' && entry.type != '0') || !name.ends_with(kSchema)) return std::nullopt;
  const std::string_view dataset = name.substr(0, name.size() - kSchema.size());
  if (dataset.empty() || dataset.find('/') != std::string_view::npos) return std::nullopt;
  return dataset;
}

TarGzStart::TarGzStart(ReadAt read_at) : read_at_(std::move(read_at)) {
  // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
  ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

TarGzStart::~TarGzStart() { inflateEnd(&z_); }

// The view points into the output buffer, so a later call that inflates more may invalidate it.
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
    // Set anew each round, because the resize may have moved the buffer.
    z_.next_out = reinterpret_cast<Bytef*>(out_.data() + had);
    z_.avail_out = static_cast<uInt>(kStep);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    out_.resize(had + kStep - z_.avail_out);
    // Z_BUF_ERROR only means that no progress was possible; the loop goes on with more input.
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
  const TarHeader first_header(*block);
  TarEntry entry = entry_of(first_header, first_header.name());
  std::uint64_t at = kTarBlock;
  if (entry.type == 'L' && entry.name == "././@LongLink") {  // the GNU long name of the entry after it
    if (!entry.size) return std::unexpected(std::string("its long name has no size"));
    if (*entry.size > kLongNameLimit) return std::unexpected(std::string("its first entry's name is too long"));
    // Covers the padded name and the header after it: a 150-byte name needs 512 + 512 + 512 = 1536
    // bytes. The earlier block must not be used past this call.
    auto named = first(at + blocks_of(*entry.size) + kTarBlock);
    if (!named) return std::unexpected(named.error());
    const std::string_view name = tar_text(named->substr(at, *entry.size));
    at += blocks_of(*entry.size);
    const std::string_view header = named->substr(at, kTarBlock);
    if (!tar_header(header)) return std::unexpected(std::string("its long name is followed by no tar header"));
    const bool gnu = entry.gnu;
    entry = entry_of(TarHeader(header), name);
    // The real header replaces the entry, so the long-name header's result is merged back in: both
    // must be GNU.
    entry.gnu = entry.gnu && gnu;
    at += kTarBlock;
  }
  entry.contents_at = at;
  return entry;
}

}  // namespace kv::sources
