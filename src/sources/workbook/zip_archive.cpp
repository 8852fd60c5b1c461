#include "sources/workbook/zip_archive.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace kv::workbook {

namespace {
std::atomic<std::uint64_t> g_fuzzing_cap{UINT64_MAX};
}  // namespace

void ZipArchive::cap_parts_for_fuzzing(std::uint64_t bytes) { g_fuzzing_cap.store(bytes); }

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return std::unexpected(std::string("not a zip archive"));
  return ZipArchive(zf, ec ? 0 : static_cast<std::uint64_t>(size));
}

ZipArchive::ZipArchive(ZipArchive&& o) noexcept : handle_(o.handle_), file_size_(o.file_size_) { o.handle_ = nullptr; }
ZipArchive& ZipArchive::operator=(ZipArchive&& o) noexcept {
  if (this != &o) {
    if (handle_) unzClose(static_cast<unzFile>(handle_));
    handle_ = o.handle_;
    file_size_ = o.file_size_;
    o.handle_ = nullptr;
  }
  return *this;
}
ZipArchive::~ZipArchive() {
  if (handle_) unzClose(static_cast<unzFile>(handle_));
}

bool ZipArchive::has(std::string_view member) const {
  std::string name(member);
  return unzLocateFile(static_cast<unzFile>(handle_), name.c_str(), 0) == UNZ_OK;
}

std::expected<void, std::string> ZipArchive::stream(std::string_view member,
                                                    const std::function<bool(std::string_view)>& sink) const {
  auto zf = static_cast<unzFile>(handle_);
  std::string name(member);
  if (unzLocateFile(zf, name.c_str(), 0) != UNZ_OK) return std::unexpected("missing part " + name);
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::unexpected("cannot open part " + name);
  // The stored size is the archive's claim; no part can take more of the file than the file.
  const std::uint64_t stored = std::max<std::uint64_t>(1, std::min<std::uint64_t>(info.compressed_size, file_size_));
  const std::uint64_t allowed = std::min(g_fuzzing_cap.load(), std::max(kInflateGrace, stored * kMaxInflateRatio));
  if (unzOpenCurrentFile(zf) != UNZ_OK) return std::unexpected("cannot open part " + name);
  std::vector<char> buf(64 * 1024);
  std::expected<void, std::string> result;
  std::uint64_t total = 0;
  for (;;) {
    int n = unzReadCurrentFile(zf, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      result = std::unexpected("damaged part " + name);
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > allowed) {
      result = std::unexpected("part " + name + " inflates to more than " + std::to_string(kMaxInflateRatio) +
                               " times its compressed size; the file looks like a decompression bomb");
      break;
    }
    if (!sink(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
  }
  int rc = unzCloseCurrentFile(zf);
  if (result && rc == UNZ_CRCERROR) result = std::unexpected("checksum mismatch in part " + name);
  return result;
}

std::expected<std::string, std::string> ZipArchive::read(std::string_view member, std::uint64_t limit) const {
  std::string out;
  bool too_large = false;
  auto r = stream(member, [&](std::string_view chunk) {
    if (out.size() + chunk.size() > limit) {
      too_large = true;
      return false;
    }
    out.append(chunk);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  if (too_large) return std::unexpected("part " + std::string(member) + " is larger than " + std::to_string(limit) + " bytes");
  return out;
}

struct ZipArchive::Inflater::State {
  unzFile zf = nullptr;
  bool deflated = false;
  bool finished = false;
  std::uint64_t expected_size = 0, allowed = 0;
  std::uint32_t expected_crc = 0, crc = 0;
  inflate_state inflater{};
  std::unique_ptr<unsigned char[]> in;  // compressed bytes read ahead (not cleared first)
  std::size_t in_size = 0;
  std::size_t in_pos = 0, in_len = 0;
  bool input_done = false;
};

ZipArchive::Inflater::Inflater(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipArchive::Inflater::Inflater(Inflater&& o) noexcept : s_(std::move(o.s_)), total_(o.total_) {}
ZipArchive::Inflater::~Inflater() {
  if (s_ && s_->zf) unzCloseCurrentFile(s_->zf);
}

std::expected<ZipArchive::Inflater, ZipArchive::Inflater::Trouble> ZipArchive::inflate(std::string_view member) const {
  auto zf = static_cast<unzFile>(handle_);
  std::string name(member);
  if (unzLocateFile(zf, name.c_str(), 0) != UNZ_OK) return std::unexpected(Inflater::Trouble{});
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::unexpected(Inflater::Trouble{});
  // Only plain members: deflated or stored, not encrypted.
  if ((info.flag & 1) != 0 || (info.compression_method != 8 && info.compression_method != 0))
    return std::unexpected(Inflater::Trouble{});
  auto s = std::make_unique<Inflater::State>();
  const std::uint64_t stored = std::max<std::uint64_t>(1, std::min<std::uint64_t>(info.compressed_size, file_size_));
  s->allowed = std::min(g_fuzzing_cap.load(), std::max(kInflateGrace, stored * kMaxInflateRatio));
  s->expected_size = info.uncompressed_size;
  s->expected_crc = static_cast<std::uint32_t>(info.crc);
  s->deflated = info.compression_method == 8;
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(zf, &method, &level, 1) != UNZ_OK) return std::unexpected(Inflater::Trouble{});
  s->zf = zf;
  if (s->deflated) {
    isal_inflate_init(&s->inflater);
    s->inflater.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept
    s->in_size = 256 * 1024;
    s->in.reset(new unsigned char[s->in_size]);
  }
  return Inflater(std::move(s));
}

std::expected<bool, ZipArchive::Inflater::Trouble> ZipArchive::Inflater::refill() {
  State& s = *s_;
  const int n = unzReadCurrentFile(s.zf, s.in.get(), static_cast<unsigned>(s.in_size));
  if (n < 0) return std::unexpected(Trouble{});
  s.in_pos = 0;
  s.in_len = static_cast<std::size_t>(n);
  if (n == 0) s.input_done = true;
  return n > 0;
}

std::expected<std::size_t, ZipArchive::Inflater::Trouble> ZipArchive::Inflater::read(char* out, std::size_t cap) {
  State& s = *s_;
  if (s.finished || cap == 0) return 0;
  std::size_t got = 0;
  if (!s.deflated) {
    const int n = unzReadCurrentFile(s.zf, out, static_cast<unsigned>(std::min<std::size_t>(cap, 1u << 30)));
    if (n < 0) return std::unexpected(Trouble{});
    got = static_cast<std::size_t>(n);
    s.crc = crc32_gzip_refl(s.crc, reinterpret_cast<const unsigned char*>(out), got);
    if (n == 0) s.finished = true;
  } else {
    auto& st = s.inflater;
    st.next_out = reinterpret_cast<std::uint8_t*>(out);
    st.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(cap, 1u << 30));
    while (st.avail_out > 0 && st.block_state != ISAL_BLOCK_FINISH) {
      if (s.in_pos == s.in_len && !s.input_done) {
        auto more = refill();
        if (!more) return std::unexpected(more.error());
      }
      st.next_in = s.in.get() + s.in_pos;
      st.avail_in = static_cast<std::uint32_t>(s.in_len - s.in_pos);
      const std::uint32_t room = st.avail_out;
      const int rc = isal_inflate(&st);
      s.in_pos = s.in_len - st.avail_in;
      if (rc != ISAL_DECOMP_OK) return std::unexpected(Trouble{});
      // The input ran out before the final block ended: the member is cut short.
      if (s.input_done && s.in_pos == s.in_len && st.avail_out == room && st.block_state != ISAL_BLOCK_FINISH)
        return std::unexpected(Trouble{});
    }
    got = static_cast<std::size_t>(reinterpret_cast<char*>(st.next_out) - out);
    if (st.block_state == ISAL_BLOCK_FINISH && got == 0) {
      s.finished = true;
      s.crc = st.crc;
    }
  }
  total_ += got;
  if (total_ > s.allowed) return std::unexpected(Trouble{});
  if (s.finished && (total_ != s.expected_size || s.crc != s.expected_crc)) return std::unexpected(Trouble{});
  return got;
}

std::string resolve_part(std::string_view base_part, std::string_view target) {
  std::vector<std::string> parts;
  auto push_path = [&](std::string_view p) {
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      std::string_view seg = p.substr(i, j - i);
      if (seg == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.emplace_back(seg);
      }
      i = j + 1;
    }
  };
  if (!target.empty() && target.front() == '/') {
    push_path(target.substr(1));
  } else {
    auto slash = base_part.rfind('/');
    if (slash != std::string_view::npos) push_path(base_part.substr(0, slash));
    push_path(target);
  }
  std::string out;
  for (const auto& s : parts) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace kv::workbook
