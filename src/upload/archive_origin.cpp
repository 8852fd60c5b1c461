#include "upload/archive_origin.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "records/schema_file.h"
#include "upload/dataset_archive.h"
#include "upload/gzip_writer.h"

namespace kv::upload {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint64_t kLongNameLimit = 4096;
constexpr std::string_view kSchemaName = "/schema.json";

std::uint64_t blocks_of(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// The start of the tar stream, inflated from the file as far as it is asked for.
class Inflated {
 public:
  explicit Inflated(const ReadAt& read_at) : read_at_(read_at) { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflated() { inflateEnd(&z_); }
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  // The first `n` bytes, or why there are not so many.
  std::expected<std::string_view, std::string> first(std::uint64_t n) {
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

 private:
  static constexpr std::size_t kStep = 1 << 16;
  const ReadAt& read_at_;
  z_stream z_{};
  bool ok_ = false, ended_ = false;
  std::vector<char> in_ = std::vector<char>(kStep);
  std::uint64_t read_ = 0;  // bytes of the file taken in
  std::string out_;
};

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

struct Header {
  std::string name;
  std::uint64_t size = 0;
  char type = '0';
};

// One header block as this program writes it (GNU's "ustar  " magic, its checksum right).
std::expected<Header, std::string> header_of(std::string_view block) {
  auto bad = [] { return std::unexpected(std::string("its first entry is not a tar header as this program writes")); };
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  const auto stored = octal(block.substr(148, 8));
  if (!stored || *stored != sum || block.substr(257, 8) != std::string_view("ustar  \0", 8)) return bad();
  const auto size = octal(block.substr(124, 12));
  if (!size) return bad();
  const std::string_view field = block.substr(0, 100);
  return Header{std::string(field.substr(0, field.find('\0'))), *size, block[156]};
}

}  // namespace

std::expected<std::string, std::string> made_archive_dataset(const ReadAt& read_at) {
  char head[sizeof kGzipHeader] = {};
  auto got = read_at(0, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  if (*got != sizeof head || std::memcmp(head, kGzipHeader, sizeof head) != 0)
    return std::unexpected(std::string("it does not start as this program's archives do"));
  Inflated tar(read_at);
  auto block = tar.first(kBlock);
  if (!block) return std::unexpected(block.error());
  auto header = header_of(*block);
  if (!header) return std::unexpected(header.error());
  std::uint64_t at = kBlock;
  if (header->type == 'L' && header->name == "././@LongLink") {  // the GNU long name of the entry after it
    if (header->size > kLongNameLimit) return std::unexpected(std::string("its first entry's name is too long"));
    auto named = tar.first(at + blocks_of(header->size) + kBlock);
    if (!named) return std::unexpected(named.error());
    const std::string_view name = named->substr(at, header->size);
    at += blocks_of(header->size);
    auto entry = header_of(named->substr(at, kBlock));
    if (!entry) return std::unexpected(entry.error());
    header = Header{std::string(name.substr(0, name.find('\0'))), entry->size, entry->type};
    at += kBlock;
  }
  const std::string& name = header->name;
  if ((header->type != '0' && header->type != '\0') || !name.ends_with(kSchemaName) ||
      !check_archive_name(std::string_view(name).substr(0, name.size() - kSchemaName.size())))
    return std::unexpected("its first entry is " + name + ", not a data set's schema.json");
  const std::string dataset = name.substr(0, name.size() - kSchemaName.size());
  if (header->size > kSchemaEntryLimit)
    return std::unexpected("its schema.json holds more than " + std::to_string(kSchemaEntryLimit >> 20) + " MiB");
  auto text = tar.first(at + header->size);
  if (!text) return std::unexpected(text.error());
  auto schema = rec::from_text<records::DatasetSchemaFile>(text->substr(at));
  if (!schema) return std::unexpected("its schema.json is not a data set description (" + schema.error() + ")");
  if (schema->dataset != dataset)
    return std::unexpected("its schema.json describes the data set \"" + schema->dataset + "\", not \"" + dataset +
                           "\" whose folder holds it");
  return dataset;
}

}  // namespace kv::upload
