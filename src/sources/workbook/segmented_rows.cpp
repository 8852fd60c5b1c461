/*
 * Divides a sheet's row data into checksummed segments, measures its used cells, and reads the
 * rows back in bounded chunks. The mapper records each segment's offset, row numbers and CRC; the
 * tally tracks the extent and the head cells, and tallies of successive pieces can be merged. The
 * chunk reader follows such a segment list, pulls bytes from a source that may inflate a zip part,
 * and refuses a segment whose CRC differs from the recorded one. Cells, segments and byte ranges
 * all have to come in ascending order.
 */
#include "sources/workbook/segmented_rows.h"

#include <isa-l/crc.h>

#include <algorithm>

#include "core/text.h"
#include "sources/workbook/cell_text.h"

namespace kv::workbook {

std::uint32_t crc32_of(std::uint32_t crc, const char* p, std::size_t n) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(p), n);
}

// Opens a new segment only at a row marked `clean`, once the current one has reached its byte or
// row bound. A row not marked so extends the current segment past those bounds. The first row
// always opens one.
void SegmentMapper::row_start(std::uint64_t at, std::uint32_t number, bool clean) {
  if (segments_.empty()) {
    segments_.push_back({at, number, number, 0});
    pos_ = at;
  } else if (clean && (at - segments_.back().offset >= kSegmentBytes || rows_ >= kSegmentRows)) {
    // Bytes between the last row and this one belong to the closing segment, so they must be
    // summed before its CRC is stored.
    checksum_to(at);
    segments_.back().crc = crc_;
    segments_.push_back({at, number, number, 0});
    crc_ = 0;
    rows_ = 0;
  }
  segments_.back().last_number = number;
  ++rows_;
}

// Notes the CRC and offset at each row's end, so bytes summed after the last row stay out of the
// final segment's CRC.
void SegmentMapper::row_end(std::uint64_t at) {
  checksum_to(at);
  crc_at_row_end_ = crc_;
  rows_end_ = at;
}

// `base_` points at the byte of offset `base_offset_`, so the bytes from `pos_` on must still be
// in memory. With `base_offset_` 1000, `pos_` 1200 and `upto` 1500, it sums 300 bytes from `base_`
// + 200.
void SegmentMapper::checksum_to(std::uint64_t upto) {
  if (segments_.empty() || upto <= pos_) return;
  crc_ = crc32_of(crc_, base_ + (pos_ - base_offset_), upto - pos_);
  pos_ = upto;
}

// Moves the list out, so it is to be called once, after the last `row_end`.
std::vector<RowSegment> SegmentMapper::finish(std::uint64_t& rows_end) {
  if (!segments_.empty()) segments_.back().crc = crc_at_row_end_;
  rows_end = rows_end_;
  return std::move(segments_);
}

// Cells must ascend by row, then column; a repeated cell counts as out of order. The checks come
// before any count changes, so a cell not taken leaves the extent as it was.
ExtentTally::Take ExtentTally::add(std::uint32_t row, std::uint32_t col) {
  if (row >= kSheetRows || col >= kSheetColumns) {
    refusal_ = outside_sheet_text(row, col);
    return Take::Refused;
  }
  if (count_ >= RangeBuilder::kMaxCells) {
    refusal_ = too_many_cells_text();
    return Take::Refused;
  }
  if (count_ > 0 && (row < max_row_ || (row == max_row_ && col <= last_col_))) return Take::OutOfOrder;
  if (count_ == 0) {
    first_cell(row);
    first_col_ = col;
  }
  ++count_;
  max_row_ = row;
  last_col_ = col;
  min_col_ = std::min(min_col_, col);
  max_col_ = std::max(max_col_, col);
  return in_head(row) ? Take::Keep : Take::Counted;
}

// `start_row` is one-based, and 0 means 1. With `start_row` 5 and a first used row of 2, the
// header is row 4 when counted from A1, or row 6 when counted from the first used row.
void ExtentTally::first_cell(std::uint32_t row) {
  min_row_ = row;
  if (!header_) return;
  const std::uint64_t r = (head_.start_row == 0 ? 1 : head_.start_row) - 1;
  header_row_ = head_.origin_a1 ? std::max<std::uint64_t>(r, row) : row + r;
}

std::uint64_t ExtentTally::header_row() const { return header_row_ - min_row_; }

bool ExtentTally::may_be_header(std::uint32_t row) const {
  if (header_) return row == header_row_;
  const std::uint64_t offset = (head_.start_row == 0 ? 1 : head_.start_row) - 1;
  // Without `header_` the exact row is not worked out, so each candidate passes: `start_row` 3
  // accepts the first used row and the two after it.
  return std::uint64_t{row} - min_row_ <= offset;
}

// Reduces a text cell to the first character of its trimmed text, enough to tell blank from
// filled. The text is emptied before `to_cell`, so a long string is not carried along.
Cell probe_cell(const CellView& v) {
  CellView kept = v;
  const std::string_view t = text::trim(v.text);
  kept.text = {};
  Cell c = kept.to_cell();
  if (v.kind != CellKind::Text) return c;
  // The loop after this takes in UTF-8 continuation bytes (10xxxxxx), so a two-byte character
  // stays whole.
  std::size_t n = t.empty() ? 0 : 1;
  while (n < t.size() && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) ++n;
  c.text.assign(t.substr(0, n));
  return c;
}

bool ExtentTally::header_cut(const CellView& v) const {
  // This measures the untrimmed text, which is why `cut_header` tests the length again after
  // trimming.
  return v.kind == CellKind::Text && v.text.size() > head_.header_text_bytes;
}

Cell ExtentTally::cut_header(const CellView& v) const {
  const std::string_view t = text::trim(v.text);
  const std::size_t n = head_.header_text_bytes;
  if (t.size() <= n) return Cell::make_text(std::string(t));
  std::string kept(t.substr(0, n));
  const bool continuation = (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80;
  // The extra byte keeps the text longer than the limit, so it still shows as too long, and shows
  // whether byte `n` falls inside a character. With a limit of 4, "abcdef" becomes "abcdx".
  kept += continuation ? t[n] : 'x';
  return Cell::make_text(std::move(kept));
}

// Joins the tally of a piece that follows this one. Both may share a row if the next piece's
// columns start later. Refusals come before any change to the counts.
ExtentTally::Take ExtentTally::merge(ExtentTally&& next) {
  if (next.count_ == 0) return Take::Counted;
  if (count_ + next.count_ > RangeBuilder::kMaxCells) {
    refusal_ = too_many_cells_text();
    return Take::Refused;
  }
  if (count_ > 0 && (next.min_row_ < max_row_ || (next.min_row_ == max_row_ && next.first_col_ <= last_col_)))
    return Take::OutOfOrder;
  // Has to precede the loop over kept cells, which relies on the header row set here.
  if (count_ == 0) {
    first_cell(next.min_row_);
    first_col_ = next.first_col_;
  }
  count_ += next.count_;
  max_row_ = next.max_row_;
  last_col_ = next.last_col_;
  min_col_ = std::min(min_col_, next.min_col_);
  max_col_ = std::max(max_col_, next.max_col_);
  // One bit per column, 64 to a word, so OR joins the two sets.
  for (std::size_t i = 0; i < value_columns_.size(); ++i) value_columns_[i] |= next.value_columns_[i];
  // The piece kept its own first rows: those that are head rows of the whole stay.
  for (auto& p : next.kept_) {
    if (!in_head(p.row)) continue;
    // A piece may have kept a possible header cell at length; once the whole's header row is
    // known, cells of other rows shrink to a probe.
    if (p.row != header_row_) p.cell = probe_cell(CellView::of(p.cell));
    kept_.push_back(std::move(p));
  }
  return Take::Counted;
}

bool ExtentTally::finish(SheetExtent& extent, Range& head) {
  extent = {};
  head = {};
  if (count_ == 0) return true;
  extent.first_row = min_row_;
  extent.first_col = min_col_;
  extent.height = std::uint64_t{max_row_} - min_row_ + 1;
  extent.width = std::uint64_t{max_col_} - min_col_ + 1;
  // This bounds the rectangle, not the cells counted: two cells in opposite corners are few but
  // span everything between them.
  if (extent.height * extent.width > RangeBuilder::kMaxCells) {
    refusal_ = range_too_large_text(extent.height, extent.width);
    return false;
  }
  head.first_row = extent.first_row;
  head.first_col = extent.first_col;
  head.height = extent.height;
  head.width = extent.width;
  head.values_known = true;
  // Bits are indexed by sheet column, results by position in the extent: column 70 is bit 6 of
  // word 1, and with `min_col_` 68 it is listed as 2.
  for (std::uint32_t c = min_col_; c <= max_col_; ++c)
    if (value_columns_[c / 64] >> (c % 64) & 1) head.value_columns.push_back(c - min_col_);
  head.sparse = std::move(kept_);
  for (auto& p : head.sparse) {
    p.row -= min_row_;
    p.col -= min_col_;
  }
  return true;
}

// Inflating only goes forward, so ranges must be asked for in ascending order and one behind
// `pos_` is refused.
bool ZipSegmentBytes::append(std::uint64_t from, std::size_t size, std::string& out) {
  if (!inflater_) {
    auto z = zip_.inflate(part_);
    if (!z) return false;
    inflater_.emplace(std::move(*z), !xml_);
  }
  if (pos_ > from) return false;
  constexpr std::size_t kSkip = 256 * 1024;
  if (!skip_) skip_.reset(new char[kSkip]);
  while (pos_ < from) {
    auto n = inflater_->read(skip_.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kSkip, from - pos_)));
    if (!n || *n == 0) return false;
    pos_ += *n;
  }
  const std::size_t at = out.size();
  std::size_t got = 0;
  // Inflated straight into the chunk, without clearing the room first.
  out.resize_and_overwrite(at + size, [&](char* p, std::size_t) {
    while (got < size) {
      auto n = inflater_->read(p + at + got, size - got);
      if (!n || *n == 0) break;
      got += *n;
    }
    // Returning the length really written means a short read leaves no uninitialised bytes in
    // `out`.
    return at + got;
  });
  pos_ += got;
  return got == size;
}

bool ZipSegmentBytes::finish() {
  if (!inflater_) {
    auto z = zip_.inflate(part_);
    if (!z) return false;
    inflater_.emplace(std::move(*z), !xml_);
  }
  return inflater_->finish().has_value();
}

SegmentedRows::SegmentedRows(std::unique_ptr<SegmentBytes> bytes, std::string what, std::string prefix,
                             std::vector<RowSegment> segments, std::uint64_t rows_end)
    : bytes_(std::move(bytes)),
      what_(std::move(what)),
      prefix_(std::move(prefix)),
      segments_(std::move(segments)),
      rows_end_(rows_end) {}

std::string SegmentedRows::changed() const { return prefix_ + what_ + " changed while the sheet was being read"; }

std::uint64_t SegmentedRows::window_first_col() const {
  return extent_.first_col + std::min(col_begin_, extent_.width);
}
std::uint64_t SegmentedRows::window_end_col() const { return extent_.first_col + std::min(col_end_, extent_.width); }

// A segment runs up to the next one's offset, gaps between rows included, matching the span the
// mapper sums.
std::uint64_t SegmentedRows::seg_end(std::size_t i) const {
  return i + 1 < segments_.size() ? segments_[i + 1].offset : rows_end_;
}

// Fills one chunk and returns false once the row window is done. `first_row` and `end_row` count
// from the extent's first row, and a chunk covering only empty rows carries no bytes.
std::expected<bool, std::string> SegmentedRows::next_chunk(SheetChunk& chunk, const ChunkLimits& limits) {
  const std::uint64_t first = std::uint64_t{extent_.first_row} + std::min(row_begin_, extent_.height);
  const std::uint64_t stop = std::uint64_t{extent_.first_row} + std::min(row_end_, extent_.height);
  if (!started_) {
    next_ = first;
    started_ = true;
  }
  if (next_ >= stop) return false;
  const std::uint64_t col_stop = std::min(col_end_, extent_.width);
  const std::uint64_t cols = col_stop > col_begin_ ? col_stop - col_begin_ : 0;
  // With a limit of 10,000 cells and 40 columns, at most 250 rows go in. The floor of one row
  // makes each call advance.
  const std::uint64_t max_rows =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(limits.rows, cols ? limits.cells / cols : limits.rows));
  const std::uint64_t limit = std::min(stop, next_ + max_rows);

  chunk.bytes.clear();
  chunk.first_row = next_ - extent_.first_row;
  bool any = false;
  std::uint64_t end = next_;
  while (end < limit) {
    // The first segment holding a row at or past `end`.
    while (seg_ < segments_.size() && segments_[seg_].last_number < end) ++seg_;
    if (seg_ == segments_.size()) {
      end = limit;
      break;
    }
    const RowSegment& s = segments_[seg_];
    if (s.first_number > end) {
      end = std::min<std::uint64_t>(limit, s.first_number);  // rows holding nothing
      continue;
    }
    // The first segment goes in whatever its size, or one larger than the limit would stall the
    // reading.
    if (any && chunk.bytes.size() + size_of(seg_) > limits.bytes) break;
    if (!any) {
      chunk.have_carry = seg_ > 0;
      chunk.carry_row = seg_ > 0 ? segments_[seg_ - 1].last_number : 0;
      chunk.first_number = s.first_number;
      any = true;
    }
    chunk.last_number = s.last_number;
    const bool split = limit <= s.last_number;  // the segment's later rows go in the next chunk
    if (auto r = append_segment(seg_, chunk.bytes, split); !r) return std::unexpected(r.error());
    // The last rows count as read only once the part was found whole.
    if (!split && seg_ + 1 == segments_.size() && !bytes_->finish()) return std::unexpected(changed());
    end = std::min<std::uint64_t>(limit, std::uint64_t{s.last_number} + 1);
    if (split || chunk.bytes.size() >= limits.bytes) break;
  }
  chunk.end_row = end - extent_.first_row;
  next_ = end;
  return true;
}

// With `keep`, the segment is copied aside, because the next chunk needs it again and the byte
// source cannot be relied on to go back. The copy is made after the CRC check, so reuse skips it.
std::expected<void, std::string> SegmentedRows::append_segment(std::size_t i, std::string& out, bool keep) {
  if (kept_index_ == i) {
    out.append(kept_);
    return {};
  }
  const std::size_t size = size_of(i);
  const std::size_t at = out.size();
  if (!bytes_->append(segments_[i].offset, size, out) || out.size() != at + size) return std::unexpected(changed());
  if (crc32_of(0, out.data() + at, size) != segments_[i].crc) return std::unexpected(changed());
  if (keep) {
    kept_.assign(out, at, size);
    kept_index_ = i;
  }
  return {};
}

}  // namespace kv::workbook
