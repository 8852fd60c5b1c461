#include "sources/workbook/zip_archive.h"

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
