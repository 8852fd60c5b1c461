// The record layer of legacy binary workbooks (BIFF5 and BIFF8): records with their
// CONTINUE parts, bounds-checked little-endian reading across those parts, and
// the string forms stored in them. Pure reading over memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::workbook {

// One record: its type, its body and the bodies of the CONTINUE records after it.
struct BiffRecord {
  std::uint16_t type = 0;
  std::size_t offset = 0;  // where the record starts in the stream
  std::vector<std::string_view> parts;
};

// Walks the records of a stream from a given offset.
class BiffRecords {
 public:
  explicit BiffRecords(std::string_view stream, std::size_t offset = 0) : s_(stream), pos_(offset) {}
  // False at the end of the stream (a record cut short by the end counts as the end).
  bool next(BiffRecord& rec);
  // Where the next record starts (past the last one read and its CONTINUE records).
  std::size_t position() const { return pos_; }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// Reads values from a record's parts in order; running out of bytes sets `ok` to false and
// yields zeros. Strings follow the rule of character data split by a CONTINUE: the new part
// starts with a fresh flags byte saying whether the characters go on as one or two bytes.
class BiffReader {
 public:
  explicit BiffReader(const BiffRecord& rec) : parts_(rec.parts) {}
  bool ok = true;

  std::uint32_t u8();
  std::uint32_t u16();
  std::uint32_t u32();
  double f64();
  void skip(std::uint64_t n);
  std::uint64_t left() const;

  // XLUnicodeString (16-bit count) and ShortXLUnicodeString (8-bit count).
  std::string unicode_string();
  std::string short_unicode_string();
  // XLUnicodeRichExtendedString of the shared string table: the text, with its formatting
  // runs and phonetic block passed over.
  std::string rich_extended_string();
  // `count` bytes as they stand, across CONTINUE parts (the 8-bit strings of Excel 5.0/95).
  std::string bytes(std::uint64_t count);

 private:
  bool advance();
  std::string characters(std::uint64_t count, bool wide);
  const std::vector<std::string_view>& parts_;
  std::size_t part_ = 0, pos_ = 0;
};

// The number an RK value packs: a 30-bit integer or the top 30 bits of a double, optionally /100.
double rk_number(std::uint32_t rk);

}  // namespace kv::workbook
