#include "update/package.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kv::update {

namespace {

constexpr std::size_t kBlock = 512;

std::unexpected<std::string> refused(std::string why) { return std::unexpected("The update package cannot be installed: " + why); }

// A NUL- or blank-terminated field as text.
std::string_view field_text(std::string_view header, std::size_t at, std::size_t len) {
  auto f = header.substr(at, len);
  return f.substr(0, f.find('\0'));
}

// An octal number field, or the base-256 form (leading byte with its top bit set).
std::optional<std::uint64_t> field_number(std::string_view header, std::size_t at, std::size_t len) {
  auto f = header.substr(at, len);
  std::uint64_t v = 0;
  if (static_cast<unsigned char>(f[0]) & 0x80) {
    if (static_cast<unsigned char>(f[0]) != 0x80) return std::nullopt;  // negative or out of range
    for (std::size_t i = 1; i < f.size(); ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(f[i]);
    }
    return v;
  }
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool any = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(f[i] - '0');
    any = true;
  }
  if (i < f.size() && f[i] != ' ' && f[i] != '\0') return std::nullopt;
  if (!any) return 0;
  return v;
}

bool checksum_ok(std::string_view header) {
  auto stored = field_number(header, 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    char c = (i >= 148 && i < 156) ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// "len key=value\n" records of a pax extended header: the `path` and `linkpath` values.
void read_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link) {
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos) return;
    std::size_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    if (len <= space + 1 || len > data.size()) return;
    auto record = data.substr(space + 1, len - space - 2);  // without the final line feed
    auto eq = record.find('=');
    if (eq != std::string_view::npos) {
      auto key = record.substr(0, eq);
      if (key == "path") path = std::string(record.substr(eq + 1));
      else if (key == "linkpath") link = std::string(record.substr(eq + 1));
    }
    data.remove_prefix(len);
  }
}

// Whether the link text, read from the link's own folder, names a place inside the package
// (taking every step as a real folder; links among the steps are checked once installed).
bool link_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(std::count(link_path.begin(), link_path.end(), '/'));
  while (!target.empty()) {
    auto slash = target.find('/');
    auto part = target.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> gunzip(std::string_view gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return refused("the decompressor could not start");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  char buf[1 << 16];
  int rc = Z_OK;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);  // another gzip member follows
      continue;
    }
    if (rc != Z_OK) break;
  }
  std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return refused("it is not a complete gzip file" + (msg.empty() ? std::string() : " (" + msg + ")"));
  return out;
}

std::expected<std::string, std::string> relative_entry_path(std::string_view name) {
  if (name.empty()) return refused("an entry has no name");
  if (name.front() == '/') return refused("the entry " + std::string(name) + " has an absolute name");
  std::string out;
  for (std::string_view rest = name; !rest.empty();) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part == "..") return refused("the entry " + std::string(name) + " steps out of its folder");
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + std::string(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::expected<Package, std::string> read_package(std::string_view tar_gz) {
  auto tar = gunzip(tar_gz);
  if (!tar) return std::unexpected(tar.error());
  Package pkg;
  pkg.tar = std::move(*tar);
  const std::string_view all(pkg.tar);
  std::optional<std::string> long_name, long_link;
  for (std::size_t pos = 0;;) {
    if (pos == all.size()) break;  // some writers leave out the end marker
    if (pos + kBlock > all.size()) return refused("the archive is cut short");
    auto header = all.substr(pos, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // end of archive
    if (!checksum_ok(header)) return refused("an archive header is damaged");
    auto size = field_number(header, 124, 12);
    auto mode = field_number(header, 100, 8);
    if (!size || !mode || *size > all.size() - pos - kBlock) return refused("an archive header is damaged");
    const std::size_t data_at = pos + kBlock;
    const std::string_view data = all.substr(data_at, *size);
    pos = data_at + (*size + kBlock - 1) / kBlock * kBlock;

    const char type = header[156];
    if (type == 'L') {
      long_name = std::string(data.substr(0, data.find('\0')));
      continue;
    }
    if (type == 'K') {
      long_link = std::string(data.substr(0, data.find('\0')));
      continue;
    }
    if (type == 'x') {
      read_pax(data, long_name, long_link);
      continue;
    }
    if (type == 'g') continue;  // global pax settings name nothing

    std::string name;
    if (long_name) {
      name = std::move(*long_name);
    } else {
      name = std::string(field_text(header, 0, 100));
      auto prefix = field_text(header, 345, 155);
      if (field_text(header, 257, 6).starts_with("ustar") && !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    std::string link = long_link ? std::move(*long_link) : std::string(field_text(header, 157, 100));
    long_name.reset();
    long_link.reset();

    auto path = relative_entry_path(name);
    if (!path) return std::unexpected(path.error());
    PackageEntry e;
    e.path = std::move(*path);
    e.mode = static_cast<unsigned>(*mode & 07777);
    if (type == '0' || type == '\0' || type == '7') {
      if (e.path.empty()) return refused("a file entry has no name");
      e.kind = PackageEntry::Kind::File;
      e.offset = data_at;
      e.size = static_cast<std::size_t>(*size);
    } else if (type == '5') {
      if (e.path.empty()) continue;  // the archive's own root
      e.kind = PackageEntry::Kind::Directory;
    } else if (type == '2') {
      if (e.path.empty()) return refused("a link entry has no name");
      if (!link_stays_inside(e.path, link)) return refused("the link " + e.path + " points outside the package");
      e.kind = PackageEntry::Kind::Symlink;
      e.target = std::move(link);
    } else {
      return refused("the entry " + e.path + " is of a kind that is not installed (type '" + std::string(1, type) + "')");
    }
    pkg.entries.push_back(std::move(e));
  }
  return pkg;
}

}  // namespace kv::update
