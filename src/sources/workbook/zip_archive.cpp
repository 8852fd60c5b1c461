/*
 * Reads the members of a zip package held in a file or in memory. While opening, minizip walks the
 * central directory through callbacks over a shared Source, and index parses each record into
 * members_ and by_name_. Later lookups go through find, and inflate checks a member's local header
 * before it hands out an Inflater. The Inflater shares the Source but keeps its own position; its
 * size and checksum tests run when the data ends, so a caller has to read until 0 comes back.
 */
#include "sources/workbook/zip_archive.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "env/env.h"

namespace kv::workbook {

namespace {

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  // Little-endian: the last byte is taken first and ends up highest, so the bytes 34 12 give
  // 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Bytes come from file_ or, when that is null, from bytes_. A read gives all n bytes or fails.
class ZipArchive::Source {
 public:
  Source(std::unique_ptr<env::ReadableFile> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  explicit Source(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)), size_(bytes_->size()) {}

  std::uint64_t size() const { return size_; }
  bool read_at(std::uint64_t at, void* out, std::size_t n) const {
    // Subtracting avoids the overflow that at + n could have. With size 100, at 90 and n 20, only
    // 10 bytes are left and the read is refused.
    if (at > size_ || size_ - at < n) return false;
    if (!file_) {
      std::memcpy(out, bytes_->data() + at, n);
      return true;
    }
    auto got = file_->read_at(at, static_cast<char*>(out), n);
    return got && *got == n;
  }

 private:
  std::unique_ptr<env::ReadableFile> file_;  // read at offsets from any thread
  std::shared_ptr<const std::string> bytes_;
  std::uint64_t size_ = 0;
};

namespace {

// minizip reads the directory through these, from the archive's source.
struct Cursor {
  // Borrowed from io.opaque; the archive's source_ keeps it alive.
  const void* source;
  std::uint64_t pos = 0;
};

}  // namespace

ZipArchive::ZipArchive(std::shared_ptr<const Source> source)
    : source_(std::move(source)), file_size_(source_->size()) {}

std::expected<ZipArchive, std::string> ZipArchive::open_source(std::shared_ptr<const Source> source) {
  using Src = const Source;
  zlib_filefunc64_def io{};
  io.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return new Cursor{opaque}; };
  io.zread_file = [](voidpf, voidpf stream, void* buf, uLong size) -> uLong {
    auto* c = static_cast<Cursor*>(stream);
    const auto* src = static_cast<Src*>(c->source);
    // A read that crosses the end is shortened, not refused, and pos moves only after the bytes
    // have arrived.
    const std::uint64_t left = src->size() > c->pos ? src->size() - c->pos : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (n > 0 && !src->read_at(c->pos, buf, n)) return 0;
    c->pos += n;
    return static_cast<uLong>(n);
  };
  io.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
  io.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T { return static_cast<Cursor*>(stream)->pos; };
  io.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T offset, int origin) -> long {
    auto* c = static_cast<Cursor*>(stream);
    const std::uint64_t size = static_cast<Src*>(c->source)->size();
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? c->pos : origin == ZLIB_FILEFUNC_SEEK_END ? size : 0;
    // The offset is unsigned, so a seek goes forward from its base, and from the end only 0
    // passes. With size 100 and base 90, an offset of 20 fails because 90 is more than 80.
    if (offset > size || base > size - offset) return -1;
    c->pos = base + offset;
    return 0;
  };
  io.zclose_file = [](voidpf, voidpf stream) -> int {
    delete static_cast<Cursor*>(stream);
    return 0;
  };
  io.zerror_file = [](voidpf, voidpf) -> int { return 0; };
  // Taken before source is moved on the next line. The move hands over ownership but leaves the
  // Source at the same address.
  io.opaque = const_cast<Source*>(source.get());
  // Built before the handle is opened, so that the destructor closes the handle if index fails.
  ZipArchive zip(std::move(source));
  zip.handle_ = unzOpen2_64("", &io);
  if (!zip.handle_ || !zip.index()) return std::unexpected(std::string("not a zip archive"));
  return zip;
}

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path, env::Env& env) {
  auto file = env.open_readable(path);
  if (!file) return std::unexpected(std::string("not a zip archive"));
  const auto info = (*file)->stat();
  // The size is taken before the file is moved into the Source. If it cannot be had it counts as
  // 0, and the bounds check then refuses any read of one byte or more.
  return open_source(std::make_shared<const Source>(std::move(*file), info ? info->size : 0));
}

std::expected<ZipArchive, std::string> ZipArchive::open_bytes(std::shared_ptr<const std::string> bytes) {
  return open_source(std::make_shared<const Source>(std::move(bytes)));
}

// The directory once, so that names are looked up without letter case. Each entry is read
// from its own bytes: a size or offset of all ones stands in the entry's Zip64 extra field.
bool ZipArchive::index() {
  auto zf = static_cast<unzFile>(handle_);
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    unz64_file_pos pos{};
    if (unzGetFilePos64(zf, &pos) != UNZ_OK) return false;
    unsigned char head[46];
    // The fixed part of a directory record is 46 bytes and starts with this signature. The name
    // follows it and then the extra field, so both are read in one go as tail.
    if (!source_->read_at(pos.pos_in_zip_directory, head, sizeof head) || le(head, 4) != 0x02014b50) return false;
    const std::size_t name_size = le(head + 28, 2), extra_size = le(head + 30, 2);
    std::string tail(name_size + extra_size, '\0');
    if (!source_->read_at(pos.pos_in_zip_directory + sizeof head, tail.data(), tail.size())) return false;
    Member m;
    m.name = tail.substr(0, name_size);
    m.flags = static_cast<std::uint16_t>(le(head + 8, 2));
    m.method = static_cast<std::uint16_t>(le(head + 10, 2));
    m.crc = static_cast<std::uint32_t>(le(head + 16, 4));
    m.compressed_size = le(head + 20, 4);
    m.size = le(head + 24, 4);
    m.local_offset = le(head + 42, 4);
    const auto* extra = reinterpret_cast<const unsigned char*>(tail.data() + name_size);
    // The extra field is a run of blocks: a two-byte id, a two-byte length, then the data. A block
    // that claims to reach past the end stops the walk, and the entry keeps what it has.
    for (std::size_t at = 0; at + 4 <= extra_size;) {
      const std::uint64_t id = le(extra + at, 2), len = le(extra + at + 2, 2);
      if (at + 4 + len > extra_size) break;
      if (id == 0x0001) {
        // Only the fields whose place in the entry holds all ones, in this order.
        std::size_t f = at + 4;
        const std::size_t end = at + 4 + len;
        // If size and local_offset are all ones but compressed_size is not, the first 8 bytes go
        // to size and the next 8 to local_offset. A block too short for a field it must supply
        // fails the whole archive.
        for (std::uint64_t* field : {&m.size, &m.compressed_size, &m.local_offset}) {
          if (*field != 0xFFFFFFFFu) continue;
          if (f + 8 > end) return false;
          *field = le(extra + f, 8);
          f += 8;
        }
      }
      at += 4 + len;
    }
    // Must come before the push_back: the current count is the index this member is about to get.
    // Indexes stay right while the vector grows, where pointers would not.
    by_name_[text::ascii_lower(m.name)].push_back(members_.size());
    members_.push_back(std::move(m));
  }
  return true;
}

ZipArchive::ZipArchive(ZipArchive&& o) noexcept
    : handle_(o.handle_),
      source_(std::move(o.source_)),
      file_size_(o.file_size_),
      part_cap_(o.part_cap_),
      members_(std::move(o.members_)),
      by_name_(std::move(o.by_name_)) {
  // Only one object may close the handle. The Source that minizip's cursor points to has not
  // moved, so the handle goes on working in the new archive.
  o.handle_ = nullptr;
}
ZipArchive::~ZipArchive() {
  if (handle_) unzClose(static_cast<unzFile>(handle_));
}

// The pointer it returns leads into members_ and is good only as long as they are. Members with
// the same name after lowering are refused, not picked by order.
std::expected<const ZipArchive::Member*, std::string> ZipArchive::find(std::string_view member) const {
  auto it = by_name_.find(text::ascii_lower(member));
  if (it == by_name_.end()) return std::unexpected("missing part " + std::string(member));
  if (it->second.size() > 1)
    return std::unexpected("the package holds " + std::to_string(it->second.size()) + " parts named " +
                           std::string(member) + " but for their letter case (" + members_[it->second[0]].name + ", " +
                           members_[it->second[1]].name + "); it is not clear which one to read");
  return &members_[it->second.front()];
}

// Also true for a name that find refuses as ambiguous.
bool ZipArchive::has(std::string_view member) const { return by_name_.contains(text::ascii_lower(member)); }

std::uint64_t ZipArchive::stated_size(std::string_view member) const {
  auto m = find(member);
  // The size the directory claims, not yet compared with the data. 0 can mean an empty member, a
  // missing one or an ambiguous name.
  return m ? (*m)->size : 0;
}

struct ZipArchive::Inflater::State {
  // Shared ownership, together with the copied name and limits, lets an Inflater outlive its
  // archive.
  std::shared_ptr<const Source> source;
  std::string name;
  bool deflated = false;
  bool finished = false;
  std::uint64_t expected_size = 0, cap = 0;
  std::uint64_t next_at = 0, stored_left = 0;  // where the member's next stored bytes are, how many are left
  std::uint32_t expected_crc = 0, crc = 0;
  inflate_state inflater{};
  std::unique_ptr<unsigned char[]> in;  // compressed bytes read ahead (not cleared first)
  std::size_t in_size = 0;
  // The bytes of in from in_pos up to in_len are read but not yet inflated.
  std::size_t in_pos = 0, in_len = 0;
  bool input_done = false;

  // Up to `cap` of the member's stored bytes into `out`; -1 when the file cannot be read.
  long long take(void* out, std::size_t cap) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, stored_left));
    // On failure the position stays where it was. A result of 0 for a nonzero cap means that the
    // stored bytes are used up.
    if (n > 0 && !source->read_at(next_at, out, n)) return -1;
    next_at += n;
    stored_left -= n;
    return static_cast<long long>(n);
  }
};

ZipArchive::Inflater::Inflater(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The moved-from Inflater has no state left and must not be read again.
ZipArchive::Inflater::Inflater(Inflater&& o) noexcept : s_(std::move(o.s_)), total_(o.total_) {}
ZipArchive::Inflater::~Inflater() = default;

std::expected<ZipArchive::Inflater, std::string> ZipArchive::inflate(std::string_view member) const {
  auto found = find(member);
  if (!found) return std::unexpected(found.error());
  const Member& m = **found;
  // Plain members only: deflated or stored, not encrypted.
  if ((m.flags & 1) != 0 || (m.method != 8 && m.method != 0)) return std::unexpected("cannot open part " + m.name);
  // The local header: its name and extra field stand before the member's bytes.
  unsigned char head[30];
  if (!source_->read_at(m.local_offset, head, sizeof head) || le(head, 4) != 0x04034b50)
    return std::unexpected("cannot open part " + m.name);
  // The lengths come from the local header, since its extra field may differ from the directory's.
  // An offset of 100, a name of 8 and an extra field of 4 put the data at 100 + 30 + 8 + 4 = 142.
  const std::uint64_t data_at = m.local_offset + sizeof head + le(head + 26, 2) + le(head + 28, 2);
  if (data_at > file_size_ || file_size_ - data_at < m.compressed_size)
    return std::unexpected("damaged part " + m.name);
  auto s = std::make_unique<Inflater::State>();
  s->source = source_;
  s->name = m.name;
  s->cap = part_cap_;
  s->expected_size = m.size;
  s->expected_crc = m.crc;
  s->deflated = m.method == 8;
  s->next_at = data_at;
  s->stored_left = m.compressed_size;
  // Stored members need no inflater or input buffer: take writes straight into the caller's.
  if (s->deflated) {
    isal_inflate_init(&s->inflater);
    s->inflater.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept
    s->in_size = 256 * 1024;
    s->in.reset(new unsigned char[s->in_size]);
  }
  return Inflater(std::move(s));
}

std::expected<std::size_t, std::string> ZipArchive::Inflater::read_deflated(char* out, std::size_t cap) {
  State& s = *s_;
  auto& st = s.inflater;
  auto damaged = [&] { return std::unexpected("damaged part " + s.name); };
  st.next_out = reinterpret_cast<std::uint8_t*>(out);
  // avail_out has 32 bits, so a larger cap is cut to 1 GiB and the caller gets the rest from later
  // calls.
  st.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(cap, 1u << 30));
  while (st.avail_out > 0 && st.block_state != ISAL_BLOCK_FINISH) {
    // Refills only once the buffer is used up, or unread input would be overwritten.
    if (s.in_pos == s.in_len && !s.input_done) {
      const long long n = s.take(s.in.get(), s.in_size);
      if (n < 0) return damaged();
      s.in_pos = 0;
      s.in_len = static_cast<std::size_t>(n);
      if (n == 0) s.input_done = true;
    }
    st.next_in = s.in.get() + s.in_pos;
    st.avail_in = static_cast<std::uint32_t>(s.in_len - s.in_pos);
    const std::uint32_t room = st.avail_out;
    const int rc = isal_inflate(&st);
    // What isal left over stays for the next round: with in_len 1000 and avail_in 200, in_pos
    // becomes 800.
    s.in_pos = s.in_len - st.avail_in;
    if (rc != ISAL_DECOMP_OK) return damaged();
    // The input ran out before the final block ended: the member is cut short.
    if (s.input_done && s.in_pos == s.in_len && st.avail_out == room && st.block_state != ISAL_BLOCK_FINISH)
      return damaged();
  }
  const auto got = static_cast<std::size_t>(reinterpret_cast<char*>(st.next_out) - out);
  // The call that delivers the last bytes returns them as usual. The next one skips the loop, gets
  // 0 and marks the end, so the checks in read run on an empty result.
  if (st.block_state == ISAL_BLOCK_FINISH && got == 0) {
    s.finished = true;
    s.crc = st.crc;
  }
  return got;
}

std::expected<std::size_t, std::string> ZipArchive::Inflater::read(char* out, std::size_t cap) {
  State& s = *s_;
  // A cap of 0 also answers 0, which then says nothing about the end of the member.
  if (s.finished || cap == 0) return 0;
  std::size_t got = 0;
  if (s.deflated) {
    auto n = read_deflated(out, cap);
    if (!n) return n;
    got = *n;
  } else {
    const long long n = s.take(out, std::min<std::size_t>(cap, 1u << 30));
    if (n < 0) return std::unexpected("damaged part " + s.name);
    got = static_cast<std::size_t>(n);
    // The checksum is carried from piece to piece; the deflated path takes it from isal at the end
    // instead.
    s.crc = crc32_gzip_refl(s.crc, reinterpret_cast<const unsigned char*>(out), got);
    if (n == 0) s.finished = true;
  }
  total_ += got;
  // Tested after each piece, so the output can pass the cap by at most one read before the error.
  if (total_ > s.cap)
    return std::unexpected("part " + s.name + " inflates to more than " + std::to_string(s.cap) + " bytes");
  if (s.finished) {
    if (s.crc != s.expected_crc) return std::unexpected("checksum mismatch in part " + s.name);
    if (total_ != s.expected_size) return std::unexpected("damaged part " + s.name);
  }
  return got;
}

// Reads and drops what is left, so that a caller who needs no more data still gets the checksum
// and size tests.
std::expected<void, std::string> ZipArchive::Inflater::finish() {
  std::unique_ptr<char[]> buf(new char[256 * 1024]);
  for (;;) {
    auto n = read(buf.get(), 256 * 1024);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
  }
}

std::expected<std::string, std::string> ZipArchive::read(std::string_view member, std::uint64_t limit) const {
  auto in = inflate(member);
  if (!in) return std::unexpected(in.error());
  std::string out;
  for (;;) {
    const std::size_t at = out.size();
    const std::size_t room = 64 * 1024;
    std::expected<std::size_t, std::string> n;
    // Grows the string without clearing the new room first. The callback returns the length really
    // filled, and after an error that is the old length. The outcome leaves through n.
    out.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
      n = in->read(p + at, room);
      return at + (n ? *n : 0);
    });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Comes after the test for the end, and a part of exactly limit bytes passes: with a limit of
    // 100, 100 bytes are returned and 101 are refused.
    if (out.size() > limit)
      return std::unexpected("part " + std::string(member) + " is larger than " + std::to_string(limit) + " bytes");
  }
}

// Resolves target against the folder of base_part: "a/b/c.xml" with "../d/e.xml" gives
// "a/d/e.xml". A leading slash starts from the package root instead, and the result has no leading
// slash.
std::string resolve_part(std::string_view base_part, std::string_view target) {
  std::vector<std::string> parts;
  auto push_path = [&](std::string_view p) {
    for (std::string_view seg : text::split(p, '/')) {
      if (seg == "..") {
        // A ".." at the root is dropped, so the path cannot climb out of the package.
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.emplace_back(seg);
      }
    }
  };
  if (!target.empty() && target.front() == '/') {
    push_path(target.substr(1));
  } else {
    auto slash = base_part.rfind('/');
    // A base without a slash lies at the root and adds no folder.
    if (slash != std::string_view::npos) push_path(base_part.substr(0, slash));
    push_path(target);
  }
  return text::join(parts, "/");
}

}  // namespace kv::workbook
