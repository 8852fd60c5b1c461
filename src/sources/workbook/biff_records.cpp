/*
 * Splits a workbook stream into records, joining each with the CONTINUE records behind it, and
 * reads integers, doubles and strings out of the joined body. BiffRecords::next fills a BiffRecord
 * with views into the stream; a BiffReader then walks those views by part index and position
 * within the part. The stream must outlive both, and refilling a record changes the parts under a
 * reader still using it. Once `ok` is false no read sets it back, so callers can test it after
 * several reads.
 */
#include "sources/workbook/biff_records.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace kv::workbook {
namespace {

constexpr std::uint16_t kContinue = 0x003C;

std::uint32_t rd16(std::string_view b, std::size_t p) {
  return static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8);
}

}  // namespace

bool BiffRecords::next(BiffRecord& rec) {
  auto header = [&](std::size_t p, std::uint32_t& type, std::uint32_t& len) {
    if (p > s_.size() || s_.size() - p < 4) return false;
    type = rd16(s_, p);
    len = rd16(s_, p + 2);
    return s_.size() - p - 4 >= len;
  };
  std::uint32_t type = 0, len = 0;
  if (!header(pos_, type, len)) return false;
  rec.type = static_cast<std::uint16_t>(type);
  rec.offset = pos_;
  rec.parts.clear();
  rec.parts.push_back(s_.substr(pos_ + 4, len));
  pos_ += 4 + len;
  // A CONTINUE cut short by the end of the stream is not joined; pos_ stays on it, so the
  // following call returns false.
  while (header(pos_, type, len) && type == kContinue) {
    rec.parts.push_back(s_.substr(pos_ + 4, len));
    pos_ += 4 + len;
  }
  return true;
}

bool BiffReader::advance() {
  if (part_ + 1 >= parts_.size()) return false;
  ++part_;
  pos_ = 0;
  return true;
}

std::uint64_t BiffReader::left() const {
  if (part_ >= parts_.size()) return 0;
  std::uint64_t n = parts_[part_].size() - pos_;
  for (std::size_t i = part_ + 1; i < parts_.size(); ++i) n += parts_[i].size();
  return n;
}

std::uint32_t BiffReader::u8() {
  if (!ok || parts_.empty()) {
    ok = false;
    return 0;
  }
  // A loop, since parts can be empty. The wider reads are built on this one and so may straddle
  // parts.
  while (pos_ >= parts_[part_].size()) {
    if (!advance()) {
      ok = false;
      return 0;
    }
  }
  return static_cast<unsigned char>(parts_[part_][pos_++]);
}

std::uint32_t BiffReader::u16() {
  // Read in its own statement because the operands of | have no fixed evaluation order.
  std::uint32_t lo = u8();
  return lo | (u8() << 8);
}

std::uint32_t BiffReader::u32() {
  std::uint32_t lo = u16();
  return lo | (u16() << 16);
}

double BiffReader::f64() {
  std::uint64_t bits = u32();
  bits |= std::uint64_t{u32()} << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return ok ? d : 0.0;
}

void BiffReader::skip(std::uint64_t n) {
  // Checked before moving, so a skip is all or nothing and advance() cannot fail in the loop.
  if (n > left()) {
    ok = false;
    return;
  }
  while (n > 0) {
    std::uint64_t here = parts_[part_].size() - pos_;
    if (here == 0) {
      advance();
      continue;
    }
    std::uint64_t take = std::min(here, n);
    pos_ += static_cast<std::size_t>(take);
    n -= take;
  }
}

std::string BiffReader::characters(std::uint64_t count, bool wide) {
  std::string out;
  if (!ok || parts_.empty()) {
    ok = ok && count == 0;
    return out;
  }
  // Bounded by the bytes left, so a huge count in a damaged record reserves no more than that.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, left())));
  std::uint32_t high = 0;  // a lead surrogate waiting for its partner
  auto put = [&](std::uint32_t u) {
    if (high) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // For example 0xD83D then 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
        return;
      }
      utf8::append(out, 0xFFFD);
      high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF)
      high = u;
    else
      utf8::append(out, u);
  };
  while (count > 0) {
    std::string_view part = parts_[part_];
    if (pos_ >= part.size() || (wide && part.size() - pos_ < 2)) {
      // Character data goes on in the next part that holds anything, which opens with its own
      // flags byte.
      bool more = advance();
      while (more && parts_[part_].empty()) more = advance();
      if (!more) {
        ok = false;
        break;
      }
      // The width can change in mid-string: ten characters may be split into four of two bytes and
      // six of one.
      wide = (static_cast<unsigned char>(parts_[part_][0]) & 1) != 0;
      pos_ = 1;
      continue;
    }
    const std::size_t size = wide ? 2 : 1;
    const std::uint64_t here = std::min<std::uint64_t>(count, (part.size() - pos_) / size);
    for (std::uint64_t i = 0; i < here; ++i) {
      put(wide ? rd16(part, pos_) : static_cast<unsigned char>(part[pos_]));
      pos_ += size;
    }
    count -= here;
  }
  if (high) utf8::append(out, 0xFFFD);
  return out;
}

std::string BiffReader::unicode_string() {
  std::uint32_t count = u16();
  if (ok && count == 0 && left() == 0) return {};  // an empty text written without its flags byte
  bool wide = (u8() & 1) != 0;
  if (!ok) return {};
  return characters(count, wide);
}

std::string BiffReader::short_unicode_string() {
  std::uint32_t count = u8();
  bool wide = (u8() & 1) != 0;
  if (!ok) return {};
  return characters(count, wide);
}

std::string BiffReader::rich_extended_string() {
  std::uint32_t count = u16();
  std::uint32_t flags = u8();
  // Both sizes come before the text but the blocks they measure come after it, runs first, so the
  // reading order here is fixed.
  std::uint32_t runs = (flags & 0x08) ? u16() : 0;
  std::uint32_t ext = (flags & 0x04) ? u32() : 0;
  if (!ok) return {};
  std::string text = characters(count, (flags & 1) != 0);
  skip(std::uint64_t{runs} * 4);
  skip(ext);
  return text;
}

std::string BiffReader::bytes(std::uint64_t count) {
  std::string out;
  // Nothing is consumed when too few bytes are left. Unlike characters(), a new part is read from
  // its first byte, with no flags byte.
  if (count > left()) {
    ok = false;
    return out;
  }
  out.reserve(static_cast<std::size_t>(count));
  while (count > 0) {
    const std::string_view part = parts_[part_];
    if (pos_ >= part.size()) {
      advance();
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, part.size() - pos_));
    out.append(part.substr(pos_, take));
    pos_ += take;
    count -= take;
  }
  return out;
}

// Bit 0 asks for the division by 100 and bit 1 picks the integer form. 0x1EF has both: 0x1EF >> 2
// is 123, giving 1.23. 0x3FF00000 has neither and becomes the high half of a double, 1.0.
double rk_number(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100.0 : v;
}

}  // namespace kv::workbook
