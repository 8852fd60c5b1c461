// The rows of a sheet part that a first pass mapped into segments (runs of whole rows of about
// 64 KiB, each with its first and last sheet row and a checksum of its bytes): chunks of rows are
// handed out by inflating the part again and cutting it at segment ends, and each segment's bytes
// are checked against the first pass. The formats streamed this way (xlsx, xlsb) add the parse.
// Threads as SheetRows.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/sheet_rows.h"
#include "sources/workbook/xml_bytes.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {

struct RowSegment {
  std::uint64_t offset = 0;                         // where its first row starts in the part
  std::uint32_t first_number = 0, last_number = 0;  // zero-based sheet rows of its first and last row
  std::uint32_t crc = 0;                            // CRC-32 of its bytes
};

// Builds the map during the first pass. Offsets are offsets in the part.
class SegmentMapper {
 public:
  // Where the bytes being read stand: `base` holds the part's bytes from `offset` on.
  void set_base(const char* base, std::uint64_t offset) {
    base_ = base;
    base_offset_ = offset;
  }
  // A row numbered `number` starts at `at`; a segment may start there only when `clean` (a parse
  // of the bytes from there on needs nothing of what came before but the previous row's number).
  void row_start(std::uint64_t at, std::uint32_t number, bool clean);
  void row_end(std::uint64_t at);
  // A row that stands for several ends: `last_number` is the last sheet row it covers.
  void row_end(std::uint64_t at, std::uint32_t last_number) {
    row_end(at);
    if (!segments_.empty()) segments_.back().last_number = last_number;
  }
  // Adds the bytes up to `upto` to the open segment's checksum: call before dropping bytes read.
  void checksum_to(std::uint64_t upto);
  bool started() const { return !segments_.empty(); }
  // The map; `rows_end` is where the last row ends.
  std::vector<RowSegment> finish(std::uint64_t& rows_end);

 private:
  static constexpr std::uint64_t kSegmentBytes = 64 * 1024;
  static constexpr std::uint32_t kSegmentRows = 512;
  std::vector<RowSegment> segments_;
  const char* base_ = nullptr;
  std::uint64_t base_offset_ = 0;
  std::uint32_t rows_ = 0;  // rows in the open segment
  // Checksum of the open segment up to pos_, and as it stood at the last row's end.
  std::uint32_t crc_ = 0, crc_at_row_end_ = 0;
  std::uint64_t pos_ = 0, rows_end_ = 0;
};

// A cell of a head row other than the header row, as the column window reads it: whether it holds
// a value (`cell_has_value`). A text keeps its first character that is not white space, or
// nothing when it is blank; the texts of other kinds (dates, durations, error codes) are dropped.
Cell probe_cell(const CellView& cell);

// The used range, the rows holding values, the columns holding a value (`Range::value_columns`)
// and the head rows, as the first pass meets the cells in sheet order. The header row's cells are kept whole; the other
// head rows' cells only as the column window reads them (`probe_cell`), so that a long text named by many cells of the
// top rows costs one copy per header cell at most.
class ExtentTally {
 public:
  // With `header` false the header row is not looked for: the tally of a piece of the sheet
  // keeps the first head rows of its own cells, for `merge`.
  explicit ExtentTally(const SheetOpen& head, bool header = true) : head_(head), header_(header) {}
  enum class Take { Counted, Keep, Refused, OutOfOrder };
  // A cell holding something: Keep when it is in a head row (then hand it to `keep`), Refused
  // past the sheet's bounds or the most cells a sheet may hold (`refusal` words it),
  // OutOfOrder when it does not follow the cell before.
  Take add(std::uint32_t row, std::uint32_t col);
  void keep(std::uint32_t row, std::uint32_t col, Cell cell) { kept_.push_back({row, col, std::move(cell)}); }
  // `add`, keeping `make_cell()` for a cell of the header row (or of a row that may turn out to
  // be it) or one without a text, and `probe_cell(cell)` for a text of the other head rows; false
  // when the cell is refused or out of order.
  template <class MakeCell>
  bool take(std::uint32_t row, std::uint32_t col, const CellView& cell, MakeCell&& make_cell) {
    const Take taken = add(row, col);
    if (taken == Take::Refused || taken == Take::OutOfOrder) return false;
    if (cell_has_value(cell.kind, cell.text)) value_columns_[col / 64] |= std::uint64_t{1} << (col % 64);
    if (taken == Take::Keep) {
      if (may_be_header(row) && header_cut(cell))
        keep(row, col, cut_header(cell));
      else
        keep(row, col, may_be_header(row) || cell.text.empty() ? make_cell() : probe_cell(cell));
    }
    return true;
  }
  // Whether a header cell is kept cut (SheetOpen::header_text_bytes), and the cell so cut.
  bool header_cut(const CellView& cell) const;
  Cell cut_header(const CellView& cell) const;
  // Adds the tally of the piece of the sheet that follows (made with `header` false).
  Take merge(ExtentTally&& next);
  // The extent and head; false when the used range is too large to read.
  bool finish(SheetExtent& extent, Range& head);
  // Why the last `add`, `merge` or `finish` refused, in the words of every reader.
  const std::string& refusal() const { return refusal_; }
  // The range row of the header row the head holds (valid once a cell was added).
  std::uint64_t header_row() const;

 private:
  void first_cell(std::uint32_t row);
  bool in_head(std::uint32_t row) const { return row - min_row_ < SheetOpen::kHeadRows || row == header_row_; }
  // The header row; in the tally of a piece (no header row known), a row that is the header row
  // of the whole wherever the earlier pieces' cells began: one no more than the start row's offset
  // past the piece's first row.
  bool may_be_header(std::uint32_t row) const;

  SheetOpen head_;
  bool header_ = true;
  std::uint64_t count_ = 0;
  std::uint32_t min_row_ = 0, max_row_ = 0, min_col_ = UINT32_MAX, max_col_ = 0, last_col_ = 0, first_col_ = 0;
  std::uint64_t header_row_ = UINT64_MAX;
  // The sheet columns holding a value in any row, one bit each.
  std::array<std::uint64_t, kSheetColumns / 64> value_columns_{};
  std::vector<Range::Placed> kept_;  // at sheet rows and columns until finish
  std::string refusal_;
};

// Where the segments' bytes come from the second time.
class SegmentBytes {
 public:
  virtual ~SegmentBytes() = default;
  // Appends the `size` bytes at `from` to `out`; `from` only grows from call to call. False
  // when they cannot be read.
  virtual bool append(std::uint64_t from, std::size_t size, std::string& out) = 0;
  // Reads on to the end of the bytes and checks them whole (a zip member's size and checksum);
  // false when they are not as stated. Called once the last segment was appended.
  virtual bool finish() { return true; }
};

// A zip member inflated again from its start; an XML part as the first pass read it (xml_bytes.h).
class ZipSegmentBytes final : public SegmentBytes {
 public:
  ZipSegmentBytes(const ZipArchive& zip, std::string part, bool xml = false)
      : zip_(zip), part_(std::move(part)), xml_(xml) {}
  bool append(std::uint64_t from, std::size_t size, std::string& out) override;
  bool finish() override;

 private:
  const ZipArchive& zip_;
  std::string part_;
  bool xml_ = false;
  std::optional<XmlPartReader> inflater_;
  std::uint64_t pos_ = 0;         // part offset the inflater stands at
  std::unique_ptr<char[]> skip_;  // bytes passed over (not cleared first)
};

class SegmentedRows : public SheetRows {
 public:
  // `what` names the part in the error of a part that reads differently the second time, which
  // `prefix` starts ("Xlsx error: ").
  SegmentedRows(std::unique_ptr<SegmentBytes> bytes, std::string what, std::string prefix,
                std::vector<RowSegment> segments, std::uint64_t rows_end);
  void set_result(SheetExtent extent, Range head) {
    extent_ = extent;
    head_ = std::move(head);
  }
  std::expected<bool, std::string> next_chunk(SheetChunk& chunk, const ChunkLimits& limits) override;

 protected:
  std::string changed() const;
  // The sheet rows and columns of the window (absolute), for the parse.
  std::uint64_t window_first_col() const;
  std::uint64_t window_end_col() const;

 private:
  std::uint64_t seg_end(std::size_t i) const;
  std::uint64_t size_of(std::size_t i) const { return seg_end(i) - segments_[i].offset; }
  std::expected<void, std::string> append_segment(std::size_t i, std::string& out, bool keep);

  std::unique_ptr<SegmentBytes> bytes_;
  std::string what_, prefix_;
  std::vector<RowSegment> segments_;
  std::uint64_t rows_end_ = 0;
  bool started_ = false;
  std::uint64_t next_ = 0;  // next sheet row to hand out
  std::size_t seg_ = 0;
  std::string kept_;  // the last segment handed out, when its later rows go in the next chunk
  std::size_t kept_index_ = SIZE_MAX;
};

std::uint32_t crc32_of(std::uint32_t crc, const char* p, std::size_t n);

enum class FeedStep { More, Done, Abandon };

// The most bytes one unit of a part (an XML tag or text, a record) may take: a part holding a
// longer one is refused rather than held.
inline constexpr std::size_t kMaxUnitBytes = std::size_t{64} << 20;

// How a read of a member through a feed ended.
struct ReadEnd {
  enum class How { Done, Abandoned, Failed, UnitTooLong } how = How::Done;
  std::string error;     // Failed: the inflater's text ("checksum mismatch in part ...")
  std::uint64_t at = 0;  // UnitTooLong: where the unit starts in the member
  bool done() const { return how == How::Done; }
};

// A first pass's reading of a member: inflated into one buffer and handed to
// `feed(data, size, final, offset, consumed)` (offset: where data stands in the member), which
// takes whole units from the front, tells how far in `consumed`, and answers More, Done or
// Abandon; the rest is kept for the next call. Once `feed` is Done the rest of the member is
// inflated too, so that its size and checksum are checked before the pass counts as read.
// `map` (may be null) is told where the bytes stand and checksums what is dropped.
template <class In, class Feed>
ReadEnd read_through(In& in, SegmentMapper* map, Feed&& feed) {
  std::vector<char> buf(std::size_t{1} << 20);
  std::size_t len = 0;
  std::uint64_t base = 0;
  for (;;) {
    if (len == buf.size()) {
      // One unit larger than the buffer.
      if (len >= kMaxUnitBytes) return {ReadEnd::How::UnitTooLong, {}, base};
      buf.resize(buf.size() * 2);
    }
    auto n = in.read(buf.data() + len, buf.size() - len);
    if (!n) return {ReadEnd::How::Failed, std::move(n.error()), 0};
    const bool final = *n == 0;
    len += *n;
    if (map) map->set_base(buf.data(), base);
    std::size_t consumed = 0;
    const FeedStep step = feed(buf.data(), len, final, base, consumed);
    if (step == FeedStep::Abandon) return {ReadEnd::How::Abandoned, {}, 0};
    if (step == FeedStep::Done) {
      if (!final)
        if (auto f = in.finish(); !f) return {ReadEnd::How::Failed, std::move(f.error()), 0};
      return {};
    }
    if (final) return {ReadEnd::How::Abandoned, {}, 0};
    if (map) map->checksum_to(base + consumed);
    std::memmove(buf.data(), buf.data() + consumed, len - consumed);
    len -= consumed;
    base += consumed;
  }
}

}  // namespace kv::workbook
