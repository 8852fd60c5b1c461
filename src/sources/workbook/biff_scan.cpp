/*
 * Lists the sheets of a legacy binary workbook and records which of their cells hold booleans or
 * errors, as constants or as cached formula results. The file is read whole, Compound extracts the
 * workbook stream from its sectors, and a single pass over the records does the rest. That pass
 * relies on order: a sheet entry must come before the substream it points at, or the substream's
 * cells are passed over. Failures to open the file or extract the stream come back as message
 * strings.
 */
#include "sources/workbook/biff_scan.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/ooxml_text.h"

namespace kv::workbook {
namespace {

// Sector numbers are compared with kEnd - 1, which shuts out 0xFFFFFFFD and the two markers above
// it.
constexpr std::uint32_t kEnd = 0xFFFFFFFEu;

// Reads past the end give 0 instead of failing, so callers that must notice a short buffer check
// sizes themselves.
std::uint32_t rd16(const std::string& b, std::size_t p) {
  return p + 2 <= b.size() ? static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8) : 0;
}
std::uint32_t rd32(const std::string& b, std::size_t p) { return rd16(b, p) | (rd16(b, p + 2) << 16); }

class Compound {
 public:
  explicit Compound(std::string bytes) : f_(std::move(bytes)) {}

  std::expected<std::string, std::string> stream(const std::vector<std::string>& names) {
    static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (f_.size() < 512 || std::memcmp(f_.data(), sig, 8) != 0) return std::unexpected("not a compound document");
    shift_ = rd16(f_, 0x1E);
    if (shift_ != 9 && shift_ != 12) return std::unexpected("bad sector size");
    ssz_ = std::size_t{1} << shift_;
    // FAT sector list: 109 entries in the header, then the DIFAT chain.
    std::vector<std::uint32_t> fat_sectors;
    // 109 entries of 4 bytes from 0x4C end at 0x200, within the 512 bytes checked above.
    for (int i = 0; i < 109; ++i) {
      std::uint32_t s = rd32(f_, 0x4C + 4 * i);
      if (s < kEnd - 1) fat_sectors.push_back(s);
    }
    std::uint32_t difat = rd32(f_, 0x44);
    // The guard ends a DIFAT chain that loops. The last 4 bytes of each sector link to the next,
    // so a 512-byte sector lists 127 FAT sectors.
    for (std::size_t guard = 0; difat < kEnd - 1 && guard < 1u << 20; ++guard) {
      std::size_t base = sector_offset(difat);
      if (base + ssz_ > f_.size()) break;
      for (std::size_t i = 0; i + 1 < ssz_ / 4; ++i) {
        std::uint32_t s = rd32(f_, base + 4 * i);
        if (s < kEnd - 1) fat_sectors.push_back(s);
      }
      difat = rd32(f_, base + ssz_ - 4);
    }
    for (std::uint32_t s : fat_sectors) {
      std::size_t base = sector_offset(s);
      if (base + ssz_ > f_.size()) return std::unexpected("FAT beyond the end of the file");
      // fat_ is indexed by sector number and holds the sector that follows, so the FAT sectors
      // must be appended in list order.
      for (std::size_t i = 0; i < ssz_ / 4; ++i) fat_.push_back(rd32(f_, base + 4 * i));
    }
    std::string dir = chain(rd32(f_, 0x30), fat_, [&](std::uint32_t s) { return sector_bytes(s); });
    std::uint32_t cutoff = rd32(f_, 0x38);
    std::string root_stream;
    bool root_read = false;
    for (std::size_t e = 0; e + 128 <= dir.size(); e += 128) {
      std::size_t name_len = rd16(dir, e + 0x40);
      std::uint8_t type = static_cast<std::uint8_t>(dir[e + 0x42]);
      std::string name;
      // The length counts bytes including the two of the terminator: "Book" has 10, so i runs over
      // 0, 2, 4 and 6.
      for (std::size_t i = 0; i + 2 < name_len && i < 64; i += 2) append_utf8(name, rd16(dir, e + i));
      if (type == 5 && !root_read) {
        root_read = true;
        // The root entry's own chain holds the mini stream, from which streams smaller than the
        // cutoff are cut.
        root_stream = chain(rd32(dir, e + 0x74), fat_, [&](std::uint32_t s) { return sector_bytes(s); });
      }
      if (type != 2) continue;
      bool wanted = false;
      for (const auto& n : names) wanted = wanted || n == name;
      if (!wanted) continue;
      std::uint32_t start = rd32(dir, e + 0x74);
      std::uint32_t size = rd32(dir, e + 0x78);
      std::string data;
      if (size < cutoff) {
        if (!root_read) return std::unexpected("mini stream before the root entry");
        std::vector<std::uint32_t> minifat;
        std::string mf = chain(rd32(f_, 0x3C), fat_, [&](std::uint32_t s) { return sector_bytes(s); });
        for (std::size_t i = 0; i + 4 <= mf.size(); i += 4) minifat.push_back(rd32(mf, i));
        const std::size_t msz = std::size_t{1} << rd16(f_, 0x20);
        data = chain(start, minifat, [&](std::uint32_t s) {
          std::size_t off = std::size_t{s} * msz;
          return off + msz <= root_stream.size() ? std::string_view(root_stream).substr(off, msz) : std::string_view();
        });
      } else {
        data = chain(start, fat_, [&](std::uint32_t s) { return sector_bytes(s); });
      }
      // A chain yields whole sectors, so the data is normally longer than the entry says: 5000
      // bytes in 512-byte sectors arrive as 5120 and are trimmed.
      if (data.size() < size) return std::unexpected("stream shorter than its directory entry");
      data.resize(size);
      return data;
    }
    return std::unexpected("no workbook stream");
  }

 private:
  std::size_t sector_offset(std::uint32_t s) const { return (std::size_t{s} + 1) << shift_; }
  std::string_view sector_bytes(std::uint32_t s) const {
    std::size_t off = sector_offset(s);
    return off + ssz_ <= f_.size() ? std::string_view(f_).substr(off, ssz_) : std::string_view();
  }
  // Follows `table` from `start`, joining what `get` returns for each sector. It stops at a number
  // outside the table, which end markers normally are, or at an empty sector; the guard stops a
  // chain that loops. A broken chain gives the bytes gathered so far, without an error.
  template <class Get>
  std::string chain(std::uint32_t start, const std::vector<std::uint32_t>& table, Get get) const {
    std::string out;
    for (std::size_t guard = 0; start < table.size() && guard <= table.size(); ++guard) {
      auto bytes = get(start);
      if (bytes.empty()) break;
      out.append(bytes);
      start = table[start];
    }
    return out;
  }

  std::string f_;
  unsigned shift_ = 9;
  std::size_t ssz_ = 512;
  std::vector<std::uint32_t> fat_;
};

// ShortXLUnicodeString: a length byte, a flags byte, then Latin-1 or UTF-16 characters.
std::string short_unicode(const std::string& b, std::size_t p, std::size_t end) {
  // A name running past `end` is cut there, keeping the characters already read.
  if (p + 2 > end) return {};
  std::size_t n = static_cast<unsigned char>(b[p]);
  bool wide = b[p + 1] & 1;
  p += 2;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (wide) {
      if (p + 2 > end) break;
      append_utf8(out, rd16(b, p));
      p += 2;
    } else {
      if (p + 1 > end) break;
      append_utf8(out, static_cast<unsigned char>(b[p]));
      p += 1;
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<BiffSheet>, std::string> scan_biff_workbook(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read the file");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto stream = Compound(std::move(bytes)).stream({"Workbook", "Book"});
  if (!stream) return std::unexpected(stream.error());
  const std::string& s = *stream;

  std::vector<BiffSheet> sheets;
  std::vector<std::uint32_t> offsets;
  std::map<std::uint32_t, std::size_t> sheet_at;  // substream start → sheet
  BiffSheet* current = nullptr;
  for (std::size_t p = 0; p + 4 <= s.size();) {
    std::uint32_t type = rd16(s, p), len = rd16(s, p + 2);
    // `end` is clamped to the stream, so the size tests below count bytes really present.
    std::size_t body = p + 4, end = std::min(s.size(), body + len);
    if (type == 0x0809) {  // BOF: a sheet's substream starts here when a sheet entry points at it
      auto it = sheet_at.find(static_cast<std::uint32_t>(p));
      // At an offset no sheet entry named, this becomes null and cell records are ignored until a
      // BOF that matches.
      current = it != sheet_at.end() ? &sheets[it->second] : nullptr;
    } else if (type == 0x0085 && end - body >= 6) {  // sheet entry
      BiffSheet sheet;
      sheet.visibility = static_cast<std::uint8_t>(s[body + 4] & 3);
      sheet.type = static_cast<std::uint8_t>(s[body + 5]);
      sheet.name = short_unicode(s, body + 6, end);
      // Stored before the push_back, while size() is still the new sheet's index.
      sheet_at[rd32(s, body)] = sheets.size();
      sheets.push_back(std::move(sheet));
      // The push_back may have moved the sheets, which would leave this pointer dangling.
      current = nullptr;
    } else if (current && type == 0x0205 && end - body >= 8) {  // boolean or error constant
      std::uint32_t row = rd16(s, body), col = rd16(s, body + 2);
      std::uint32_t value = static_cast<unsigned char>(s[body + 6]);
      bool is_error = s[body + 7] != 0;
      current->typed_cells[{row, col}] = is_error ? Cell::make_error(cell_error_text(value)) : Cell::make_bool(value != 0);
    } else if (current && type == 0x0006 && end - body >= 14) {  // formula with a cached result
      std::uint32_t row = rd16(s, body), col = rd16(s, body + 2);
      std::size_t v = body + 6;
      // The 8-byte result is a plain double unless its last two bytes are 0xFF. Then byte 0 is the
      // kind and byte 2 the value: 01 00 01 00 00 00 FF FF is true. Other kinds are left out of
      // typed_cells.
      if (static_cast<unsigned char>(s[v + 6]) == 0xFF && static_cast<unsigned char>(s[v + 7]) == 0xFF) {
        std::uint32_t kind = static_cast<unsigned char>(s[v]), value = static_cast<unsigned char>(s[v + 2]);
        if (kind == 1) current->typed_cells[{row, col}] = Cell::make_bool(value != 0);
        if (kind == 2) current->typed_cells[{row, col}] = Cell::make_error(cell_error_text(value));
      }
    }
    // Uses the stated length, not `end`: a record overrunning the stream ends the loop, and an
    // empty one still advances by its header.
    p = body + len;
  }
  return sheets;
}

}  // namespace kv::workbook
