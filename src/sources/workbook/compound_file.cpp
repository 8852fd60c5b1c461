#include "sources/workbook/compound_file.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "core/utf8.h"
#include "env/env.h"

namespace kv::workbook {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::size_t kHeaderDifat = 109;

std::uint32_t rd16(std::string_view b, std::size_t p) {
  return p + 2 <= b.size() ? static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8) : 0;
}
std::uint32_t rd32(std::string_view b, std::size_t p) { return rd16(b, p) | (rd16(b, p + 2) << 16); }
std::uint64_t rd64(std::string_view b, std::size_t p) { return rd32(b, p) | (std::uint64_t{rd32(b, p + 4)} << 32); }

}  // namespace

std::expected<CompoundFile, std::string> CompoundFile::open(std::string bytes) {
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() < 512 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return std::unexpected("not a compound document");
  CompoundFile cf;
  cf.shift_ = rd16(bytes, 0x1E);
  if (cf.shift_ != 9 && cf.shift_ != 12) return std::unexpected("bad sector size");
  if (rd16(bytes, 0x20) != 6) return std::unexpected("bad mini sector size");
  cf.cutoff_ = rd32(bytes, 0x38);
  const std::size_t ssz = std::size_t{1} << cf.shift_;
  // A last sector cut short reads as if padded with zeros.
  if (bytes.size() % ssz) bytes.resize(bytes.size() + ssz - bytes.size() % ssz, '\0');
  cf.bytes_ = std::move(bytes);
  const std::string_view f = cf.bytes_;
  const std::uint64_t sectors = f.size() / ssz - 1;  // the header fills sector "-1"
  const std::size_t per_sector = ssz / 4;

  // FAT sectors: the first 109 in the header, the rest in the DIFAT chain, as many as the header
  // counts (0x2C). Slots past the count mean nothing, whatever they hold: writers leave them at
  // FREESECT or at 0. A file that counts none (no FAT could then give its directory) is read by
  // every slot that is not free. Each sector of the file can hold at most one FAT sector, so
  // neither list outgrows the file.
  const std::uint32_t stated_fat = rd32(f, 0x2C);
  if (stated_fat > sectors) return std::unexpected("more FAT sectors than the file holds");
  const std::uint64_t slots = stated_fat ? stated_fat : UINT64_MAX;
  std::uint64_t slots_read = 0;
  std::vector<std::uint32_t> fat_sectors;
  auto add_fat_sector = [&](std::uint32_t s) -> std::expected<bool, std::string> {
    ++slots_read;
    if (s == kFreeSector || s == kEndOfChain) return true;
    if (s >= sectors) return std::unexpected("FAT beyond the end of the file");
    if (fat_sectors.size() >= sectors) return std::unexpected("more FAT sectors than the file holds");
    fat_sectors.push_back(s);
    return true;
  };
  for (std::size_t i = 0; i < kHeaderDifat && slots_read < slots; ++i)
    if (auto r = add_fat_sector(rd32(f, 0x4C + 4 * i)); !r) return std::unexpected(r.error());
  std::vector<bool> seen_difat(sectors, false);
  for (std::uint32_t d = rd32(f, 0x44); slots_read < slots && d != kEndOfChain && d != kFreeSector;) {
    if (d >= sectors) return std::unexpected("DIFAT beyond the end of the file");
    if (seen_difat[d]) return std::unexpected("the DIFAT chain loops");
    seen_difat[d] = true;
    const std::size_t base = (std::size_t{d} + 1) << cf.shift_;
    for (std::size_t i = 0; i + 1 < per_sector && slots_read < slots; ++i)
      if (auto r = add_fat_sector(rd32(f, base + 4 * i)); !r) return std::unexpected(r.error());
    d = rd32(f, base + ssz - 4);
  }
  // Entries past the file's last sector could only name sectors that do not exist.
  cf.fat_.reserve(std::min<std::uint64_t>(sectors, fat_sectors.size() * per_sector));
  for (std::uint32_t s : fat_sectors) {
    const std::size_t base = (std::size_t{s} + 1) << cf.shift_;
    for (std::size_t i = 0; i < per_sector && cf.fat_.size() < sectors; ++i) cf.fat_.push_back(rd32(f, base + 4 * i));
  }

  auto dir = cf.chain(rd32(f, 0x30), UINT64_MAX, false);
  if (!dir) return std::unexpected("directory: " + dir.error());
  for (std::size_t e = 0; e + 128 <= dir->size(); e += 128) {
    Entry entry;
    const std::size_t name_len = std::min<std::size_t>(rd16(*dir, e + 0x40), 64);
    for (std::size_t i = 0; i + 2 <= name_len; i += 2) {
      std::uint32_t u = rd16(*dir, e + i);
      if (u == 0) break;
      utf8::append(entry.name, u);
    }
    entry.type = static_cast<std::uint8_t>((*dir)[e + 0x42]);
    entry.left = rd32(*dir, e + 0x44);
    entry.right = rd32(*dir, e + 0x48);
    entry.child = rd32(*dir, e + 0x4C);
    entry.start = rd32(*dir, e + 0x74);
    // Version 3 files keep only the low 32 bits of a size; the high ones may hold anything.
    entry.size = cf.shift_ == 9 ? rd32(*dir, e + 0x78) : rd64(*dir, e + 0x78);
    cf.entries_.push_back(std::move(entry));
  }
  if (cf.entries_.empty() || cf.entries_.front().type != 5) return std::unexpected("no root entry in the directory");
  // The streams at top level: the tree of the root's children, each entry visited once.
  {
    std::vector<bool> seen(cf.entries_.size(), false);
    std::vector<std::uint32_t> stack{cf.entries_.front().child};
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      stack.pop_back();
      if (i >= cf.entries_.size() || seen[i]) continue;
      seen[i] = true;
      if (cf.entries_[i].type == 2) cf.top_.push_back(i);
      stack.push_back(cf.entries_[i].right);
      stack.push_back(cf.entries_[i].left);
    }
    // A tree too damaged to lead anywhere: every stream counts as top level.
    if (cf.top_.empty())
      for (std::uint32_t i = 0; i < cf.entries_.size(); ++i)
        if (cf.entries_[i].type == 2) cf.top_.push_back(i);
    std::sort(cf.top_.begin(), cf.top_.end());
  }
  const Entry& root = cf.entries_.front();
  if (root.size > 0) {
    // The mini stream is the root's whole sector chain, whatever size the root states for it (a
    // stream's last mini sector may run past a smaller size; writers state larger ones too). Only
    // the streams kept in it need it: one that it or the mini FAT cannot give is refused by name
    // when it is read, and the other streams read as usual.
    auto mini = cf.chain(root.start, UINT64_MAX, false);
    auto mf = cf.chain(rd32(f, 0x3C), UINT64_MAX, false);
    if (!mini) {
      cf.mini_error_ = "the mini stream (the root entry's sectors): " + mini.error();
    } else if (!mf) {
      cf.mini_error_ = "the mini FAT: " + mf.error();
    } else {
      cf.mini_stream_ = std::move(*mini);
      const std::uint64_t mini_sectors = cf.mini_stream_.size() / 64;
      for (std::size_t i = 0; i + 4 <= mf->size() && cf.minifat_.size() < mini_sectors; i += 4)
        cf.minifat_.push_back(rd32(*mf, i));
    }
  }
  return cf;
}

std::expected<CompoundFile, std::string> CompoundFile::read(const std::filesystem::path& path, env::Env& env) {
  auto bytes = env.read_file(path);
  if (!bytes) return std::unexpected(std::string("cannot read the file"));
  return open(std::move(*bytes));
}

// Follows a sector chain from `start`, gathering `size` bytes (the whole chain when the size is
// unknown), in the file or in the mini stream. A chain may visit each sector once; one that comes
// back, leaves the file (or the mini stream) or ends before `size` bytes is damaged. The stream is
// cut to `size`.
std::expected<std::string, std::string> CompoundFile::chain(std::uint32_t start, std::uint64_t size, bool mini) const {
  const std::vector<std::uint32_t>& table = mini ? minifat_ : fat_;
  const std::string_view data = mini ? std::string_view(mini_stream_) : std::string_view(bytes_);
  const std::size_t sector_size = mini ? 64 : std::size_t{1} << shift_;
  const std::string where = mini ? "the mini stream" : "the file";
  const bool sized = size != UINT64_MAX;
  if (sized && size > data.size())
    return std::unexpected("it is larger than " + where + " (" + std::to_string(size) + " bytes stated, " +
                           std::to_string(data.size()) + " held)");
  std::string out;
  if (sized) out.reserve(size);
  std::vector<bool> seen(table.size(), false);
  std::uint32_t s = start;
  while (!sized || out.size() < size) {
    if (s == kEndOfChain || (!sized && s == kFreeSector)) break;
    if (s >= table.size()) return std::unexpected("sector chain leaves " + where);
    if (seen[s]) return std::unexpected("sector chain loops");
    seen[s] = true;
    const std::size_t off = mini ? std::size_t{s} * 64 : (std::size_t{s} + 1) << shift_;
    if (off + sector_size > data.size()) return std::unexpected("sector chain leaves " + where);
    out.append(data.substr(off, sector_size));
    s = table[s];
  }
  if (sized) {
    if (out.size() < size) return std::unexpected("stream shorter than its directory entry");
    out.resize(size);
  }
  return out;
}

std::vector<const CompoundFile::Entry*> CompoundFile::top_level(std::string_view name) const {
  std::vector<const Entry*> found;
  const std::string wanted = text::to_upper(name);
  for (std::uint32_t i : top_)
    if (text::to_upper(entries_[i].name) == wanted) found.push_back(&entries_[i]);
  return found;
}

bool CompoundFile::has_stream(std::string_view name) const { return !top_level(name).empty(); }

std::uint64_t CompoundFile::stated_size(std::string_view name) const {
  const auto found = top_level(name);
  return found.empty() ? 0 : found.front()->size;
}

std::expected<std::string, std::string> CompoundFile::stream(const std::vector<std::string>& names) const {
  for (const auto& wanted : names) {
    const auto found = top_level(wanted);
    if (found.empty()) continue;
    if (found.size() > 1)
      return std::unexpected("the compound document holds " + std::to_string(found.size()) + " streams named " +
                             wanted + " but for their letter case (" + found[0]->name + ", " + found[1]->name +
                             "); it is not clear which one to read");
    const bool mini = found[0]->size < cutoff_;
    if (mini && found[0]->size > 0 && !mini_error_.empty())
      return std::unexpected("the stream " + found[0]->name + " cannot be read: it is kept in " + mini_error_);
    auto bytes = chain(found[0]->start, found[0]->size, mini);
    if (!bytes) return std::unexpected("the stream " + found[0]->name + " cannot be read: " + bytes.error());
    return bytes;
  }
  return std::unexpected("no workbook stream");
}

}  // namespace kv::workbook
