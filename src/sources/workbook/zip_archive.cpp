#include "sources/workbook/zip_archive.h"

#include <minizip/unzip.h>

#include <vector>

namespace kv::workbook {

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path) {
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return std::unexpected(std::string("not a zip archive"));
  return ZipArchive(zf);
}

ZipArchive::ZipArchive(ZipArchive&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
ZipArchive& ZipArchive::operator=(ZipArchive&& o) noexcept {
  if (this != &o) {
    if (handle_) unzClose(static_cast<unzFile>(handle_));
    handle_ = o.handle_;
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
  if (unzOpenCurrentFile(zf) != UNZ_OK) return std::unexpected("cannot open part " + name);
  std::vector<char> buf(64 * 1024);
  std::expected<void, std::string> result;
  for (;;) {
    int n = unzReadCurrentFile(zf, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      result = std::unexpected("damaged part " + name);
      break;
    }
    if (n == 0) break;
    if (!sink(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
  }
  int rc = unzCloseCurrentFile(zf);
  if (result && rc == UNZ_CRCERROR) result = std::unexpected("checksum mismatch in part " + name);
  return result;
}

std::expected<std::string, std::string> ZipArchive::read(std::string_view member) const {
  std::string out;
  auto r = stream(member, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  if (!r) return std::unexpected(r.error());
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
