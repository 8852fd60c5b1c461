/*
 * Reads a gzip-compressed tar archive as a forward-only stream, inflating it as the caller asks.
 * `next` moves to the following entry, and for a file `read` then hands out the data in pieces.
 * Both draw on one `Inflater`, so neither can go back. Names and link targets are checked before
 * an entry is returned, but damage or excess size further on is found only when reached, so a
 * refusal can follow entries already handed out.
 */
#include "update/package.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "core/number.h"
#include "core/text.h"
#include "sources/tar_header.h"

namespace kv::update {

namespace {

using sources::kTarBlock;
using sources::TarHeader;

std::unexpected<std::string> refused(std::string why) {
  return std::unexpected("The update package cannot be installed: " + why);
}

// "len key=value\n" records of a pax extended header: the `path` and `linkpath` values.
void read_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link) {
  // The length counts the whole record, its own digits and line feed included: in "12 path=a/b\n"
  // the space is at 2, so the text is 12 - 2 - 2 = 8 characters. A malformed record ends the
  // reading; values found before it stay.
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos) return;
    std::size_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    // Keeps `len - space - 2` from wrapping below zero and the cut inside the data; a length of 0
    // would never advance the loop.
    if (len <= space + 1 || len > data.size()) return;
    auto record = data.substr(space + 1, len - space - 2);  // without the final line feed
    auto eq = record.find('=');
    if (eq != std::string_view::npos) {
      auto key = record.substr(0, eq);
      if (key == "path")
        path = std::string(record.substr(eq + 1));
      else if (key == "linkpath")
        link = std::string(record.substr(eq + 1));
    }
    data.remove_prefix(len);
  }
}

// Whether the link text, read from the link's own folder, names a place inside the package
// (taking every step as a real folder; links among the steps are checked once installed).
bool link_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The depth starts at the number of folders above the link. For "bin/tool" it is 1, so
  // "../lib/x" goes 0, 1, 2 and passes, while "../../x" reaches -1. The count needs a `link_path`
  // already cleaned by `relative_entry_path`.
  long depth = static_cast<long>(std::count(link_path.begin(), link_path.end(), '/'));
  for (std::string_view part : text::split(target, '/')) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

}  // namespace

// The 512 MiB in the text repeats `kPackageLimit`; the two must change together.
std::string beyond_limit_text(std::uint64_t limit) {
  return "more than " + number::size_text(limit) +
         ", more than this installation can take (at most 512 MiB, and no more than the free space on its disk)";
}

// Drops empty and "." steps, so "./a//b/" becomes "a/b". A name such as "./" gives an empty path,
// which the caller must handle; ".." is refused even where it would stay inside, as in "a/../b".
std::expected<std::string, std::string> relative_entry_path(std::string_view name) {
  if (name.empty()) return refused("an entry has no name");
  if (name.front() == '/') return refused("the entry " + std::string(name) + " has an absolute name");
  std::vector<std::string_view> parts;
  for (std::string_view part : text::split(name, '/')) {
    if (part == "..") return refused("the entry " + std::string(name) + " steps out of its folder");
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return text::join(parts, "/", [](std::string_view part) { return part; });
}

// Turns the compressed input into one continuous run of bytes, across gzip members. It keeps only
// a view of the input, which must outlive it.
struct PackageReader::Inflater {
  z_stream zs{};
  bool ready = false;
  bool stream_end = false;  // the last gzip member ended with the input
  std::string_view input;
  std::size_t fed = 0;  // input bytes handed to zlib so far
  std::uint64_t limit = 0, produced = 0;

  Inflater(std::string_view in, std::uint64_t max) : input(in), limit(max) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    ready = inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }

  bool input_left() const { return zs.avail_in > 0 || fed < input.size(); }

  // Up to `want` bytes; fewer only at the end of the last gzip member.
  std::expected<std::size_t, std::string> read(char* out, std::size_t want) {
    if (!ready) return refused("the decompressor could not start");
    std::size_t got = 0;
    while (got < want && !stream_end) {
      if (zs.avail_in == 0 && fed < input.size()) {
        // zlib's counters are narrower than `size_t`, so input and output are passed in pieces of
        // at most 1 GiB.
        const std::size_t n = std::min<std::size_t>(input.size() - fed, 1u << 30);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
        zs.avail_in = static_cast<uInt>(n);
        fed += n;
      }
      const std::size_t room = std::min<std::size_t>(want - got, 1u << 30);
      zs.next_out = reinterpret_cast<Bytef*>(out + got);
      zs.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&zs, Z_NO_FLUSH);
      const std::size_t n = room - zs.avail_out;
      got += n;
      produced += n;
      // `produced` runs over all members and also counts headers, padding and skipped data.
      if (produced > limit) return refused("it unpacks to " + beyond_limit_text(limit));
      if (rc == Z_STREAM_END) {
        if (input_left())
          inflateReset(&zs);  // another gzip member follows
        else
          stream_end = true;
        continue;
      }
      // Input that stops inside a member also ends here: with nothing left to feed, `inflate`
      // makes no progress and returns `Z_BUF_ERROR`.
      if (rc != Z_OK) {
        std::string msg = zs.msg ? zs.msg : "";
        return refused("it is not a complete gzip file" + (msg.empty() ? std::string() : " (" + msg + ")"));
      }
    }
    return got;
  }
};

PackageReader::PackageReader(std::string_view tar_gz, std::uint64_t max_unpacked)
    : inflater_(std::make_unique<Inflater>(tar_gz, max_unpacked)), buffer_(1 << 16) {}

// Defined here because destroying `inflater_` needs the complete `Inflater` type.
PackageReader::~PackageReader() = default;

std::expected<void, std::string> PackageReader::read_exact(char* out, std::size_t n) {
  auto got = inflater_->read(out, n);
  if (!got) return std::unexpected(got.error());
  if (*got != n) return refused("the archive is cut short");
  return {};
}

// The stream cannot seek, so skipped data is inflated into `buffer_` and dropped.
std::expected<void, std::string> PackageReader::skip(std::uint64_t n) {
  while (n > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer_.size()));
    if (auto r = read_exact(buffer_.data(), step); !r) return r;
    n -= step;
  }
  return {};
}

// An empty view means the file's data is finished. The view points into `buffer_`, so the next
// `read` or `next` overwrites it.
std::expected<std::string_view, std::string> PackageReader::read() {
  if (file_left_ == 0) return std::string_view();
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, buffer_.size()));
  if (auto r = read_exact(buffer_.data(), step); !r) return std::unexpected(r.error());
  file_left_ -= step;
  return std::string_view(buffer_.data(), step);
}

std::expected<std::optional<PackageEntry>, std::string> PackageReader::next() {
  if (archive_end_) return std::optional<PackageEntry>{};
  // Passes over whatever the caller left unread, so that the next read starts on a header block.
  if (auto s = skip(file_left_ + padding_); !s) return std::unexpected(s.error());
  file_left_ = padding_ = 0;

  // The data of an extended header or long name, held in memory: bounded well below any limit.
  constexpr std::uint64_t kMaxHeaderData = 1 << 20;
  std::optional<std::string> long_name, long_link;
  std::string block(kTarBlock, '\0');
  for (;;) {
    // Read without `read_exact`, because an input ending exactly between blocks is a valid end
    // here.
    auto got = inflater_->read(block.data(), kTarBlock);
    if (!got) return std::unexpected(got.error());
    const bool end_marker = *got == kTarBlock && block.find_first_not_of('\0') == std::string::npos;
    if (*got == 0 || end_marker) {
      // The end of the archive (some writers leave out the end marker): the rest of the stream
      // is read too, so a damaged or oversized gzip stream is still refused.
      while (true) {
        auto rest = inflater_->read(buffer_.data(), buffer_.size());
        if (!rest) return std::unexpected(rest.error());
        if (*rest < buffer_.size()) break;
      }
      archive_end_ = true;
      return std::optional<PackageEntry>{};
    }
    if (*got != kTarBlock) return refused("the archive is cut short");
    const TarHeader header(block);
    if (!header.checksum_adds_up()) return refused("an archive header is damaged");
    auto size = header.size();
    auto mode = header.mode();
    if (!size || !mode) return refused("an archive header is damaged");
    // Data is filled up to whole blocks: with 512-byte blocks, 700 bytes need 324 more and 1024
    // need none, thanks to the outer remainder.
    const std::uint64_t padding = (kTarBlock - *size % kTarBlock) % kTarBlock;

    const char type = header.type();
    // These entries only carry a name or link text for the entry after them, so the loop keeps the
    // values and goes on.
    if (type == 'L' || type == 'K' || type == 'x') {
      if (*size > kMaxHeaderData) return refused("an archive header is damaged");
      std::string data(static_cast<std::size_t>(*size), '\0');
      if (auto r = read_exact(data.data(), data.size()); !r) return std::unexpected(r.error());
      if (auto r = skip(padding); !r) return std::unexpected(r.error());
      if (type == 'L')
        long_name = data.substr(0, data.find('\0'));
      else if (type == 'K')
        long_link = data.substr(0, data.find('\0'));
      else
        read_pax(data, long_name, long_link);
      continue;
    }
    if (type == 'g') {  // global pax settings name nothing
      if (auto r = skip(*size + padding); !r) return std::unexpected(r.error());
      continue;
    }

    std::string name;
    if (long_name) {
      name = std::move(*long_name);
    } else {
      name = std::string(header.name());
      if (auto prefix = header.prefix(); !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    std::string link = long_link ? std::move(*long_link) : std::string(header.link());

    auto path = relative_entry_path(name);
    if (!path) return std::unexpected(path.error());
    PackageEntry e;
    e.path = std::move(*path);
    // Keeps the permission, set-id and sticky bits and drops the rest.
    e.mode = static_cast<unsigned>(*mode & 07777);
    // The zero byte is the old form of '0', and '7' is treated as a regular file too.
    if (type == '0' || type == '\0' || type == '7') {
      if (e.path.empty()) return refused("a file entry has no name");
      e.kind = PackageEntry::Kind::File;
      e.size = *size;
      file_left_ = *size;
      padding_ = padding;
      return std::optional(std::move(e));
    }
    padding_ = *size + padding;  // whatever data another kind of entry carries is not used
    if (type == '5') {
      if (e.path.empty()) {  // the archive's own root
        // The loop reads the next header itself, so the data is skipped here and `padding_`
        // cleared.
        if (auto r = skip(std::exchange(padding_, 0)); !r) return std::unexpected(r.error());
        // A moved-from optional still holds a value; without the reset the next entry would take
        // that leftover as its name.
        long_name.reset();
        long_link.reset();
        continue;
      }
      e.kind = PackageEntry::Kind::Directory;
    } else if (type == '2') {
      if (e.path.empty()) return refused("a link entry has no name");
      if (!link_stays_inside(e.path, link)) return refused("the link " + e.path + " points outside the package");
      e.kind = PackageEntry::Kind::Symlink;
      e.target = std::move(link);
    } else {
      // Hard links and device entries end up here and refuse the whole package.
      return refused("the entry " + e.path + " is of a kind that is not installed (type '" + std::string(1, type) +
                     "')");
    }
    return std::optional(std::move(e));
  }
}

}  // namespace kv::update
