// Byte-level building blocks of the TDS stand-in: a little-endian writer and a bounds-checked
// reader over message bytes, the UTF-8 <-> UTF-16LE conversions that every TDS text needs, and
// name comparison.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kv::test::tds {

// Appends integers little-endian (or big-endian where the protocol says so) to a byte string.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void u16_be(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32_be(std::uint32_t v) {
    u16_be(static_cast<std::uint16_t>(v >> 16));
    u16_be(static_cast<std::uint16_t>(v));
  }
  void le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(std::string_view b) { out_.append(b); }
  // A text as UTF-16LE code units, without a length.
  void utf16(std::string_view utf8);
  // B_VARCHAR: one byte of length in UTF-16 code units, then the text.
  void b_varchar(std::string_view utf8);
  // US_VARCHAR: two bytes of length in UTF-16 code units, then the text.
  void us_varchar(std::string_view utf8);
  std::size_t size() const { return out_.size(); }
  // Writes `v` as a little-endian 16-bit value at `pos` (for lengths known only afterwards).
  void patch_u16(std::size_t pos, std::uint16_t v) {
    out_[pos] = static_cast<char>(v & 0xFF);
    out_[pos + 1] = static_cast<char>(v >> 8);
  }

 private:
  std::string& out_;
};

// Reads a message; every read past the end sets `failed` and yields zeros, so a decoder can read
// a whole structure and check once.
class ByteReader {
 public:
  explicit ByteReader(std::string_view in) : in_(in) {}
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  std::uint64_t le(int bytes) { return take(bytes); }
  std::uint16_t u16_be() {
    std::uint16_t hi = u8();
    return static_cast<std::uint16_t>((hi << 8) | u8());
  }
  std::string_view bytes(std::size_t n) {
    if (n > in_.size() - pos_) {
      failed = true;
      pos_ = in_.size();
      return {};
    }
    auto v = in_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  // UTF-16LE text of `units` code units, as UTF-8.
  std::string utf16(std::size_t units);
  std::string b_varchar() { return utf16(u8()); }
  std::string us_varchar() { return utf16(u16()); }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) {
    if (pos > in_.size()) failed = true;
    pos_ = pos > in_.size() ? in_.size() : pos;
  }
  std::size_t remaining() const { return in_.size() - pos_; }
  std::string_view all() const { return in_; }
  bool failed = false;

 private:
  std::uint64_t take(int n) {
    if (static_cast<std::size_t>(n) > in_.size() - pos_) {
      failed = true;
      pos_ = in_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
};

// Names as SQL Server compares them under a case-insensitive collation (ASCII letters only).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool same_name(std::string_view a, std::string_view b);

// UTF-8 to UTF-16LE bytes; invalid UTF-8 bytes become U+FFFD.
std::string utf8_to_utf16le(std::string_view utf8);
// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD. An odd last byte is dropped.
std::string utf16le_to_utf8(std::string_view utf16);
// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16_units(std::string_view utf8);

// The code page of the stand-in's collation (Windows-1252) for char, varchar and text values:
// characters it cannot hold become "?", as on a server with a Latin1 collation.
std::string utf8_to_cp1252(std::string_view utf8);
std::string cp1252_to_utf8(std::string_view bytes);

}  // namespace kv::test::tds
