#include "sources/workbook/xlsx_rows.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/text.h"
#include "sources/workbook/ooxml_text.h"
#include "sources/workbook/xml_scan.h"
#include "sources/workbook/xml_stream.h"

namespace kv::workbook {
namespace {

using xmlscan::Attr;
using xmlscan::Go;

// The map of a part's rows is kept in segments of about this size, each starting at a row.
constexpr std::uint64_t kSegmentBytes = 64 * 1024;
constexpr std::uint32_t kSegmentRows = 512;

std::uint32_t crc_of(std::uint32_t crc, const char* p, std::size_t n) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(p), n);
}

// True when the qualified name's local part (after its last colon) is `local`.
bool local_is(std::string_view q, std::string_view local) {
  if (q.size() == local.size()) return q == local;
  return q.size() > local.size() && q[q.size() - local.size() - 1] == ':' && q.ends_with(local) &&
         q.find(':', q.size() - local.size()) == std::string_view::npos;
}

// The first attribute with this local name, as expat's attribute lookup of the whole reader finds it.
const Attr* find_attr(std::span<const Attr> attrs, std::string_view local) {
  for (const Attr& a : attrs)
    if (local_is(a.name, local)) return &a;
  return nullptr;
}

std::string_view value_of(const Attr& a, std::string& scratch) {
  if (a.plain) return a.value;
  scratch.clear();
  xmlscan::append_attr_value(a, scratch);
  return scratch;
}

enum class Type : std::uint8_t { Number, Shared, Str, Inline, Bool, Error, Date };

Type type_of(std::string_view t) {
  if (t == "s") return Type::Shared;
  if (t == "str") return Type::Str;
  if (t == "inlineStr") return Type::Inline;
  if (t == "b") return Type::Bool;
  if (t == "e") return Type::Error;
  if (t == "d") return Type::Date;
  return Type::Number;
}

// A row number written plainly (digits, 1 to the largest sheet's rows), zero-based.
std::optional<std::uint32_t> row_number(std::string_view v) {
  if (v.empty() || v.size() > 8) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n == 0 || n > kSheetRows) return std::nullopt;
  return n - 1;
}

// strtoull as the whole reader reads a style or a shared string index.
std::uint64_t unsigned_value(std::string_view v) {
  if (!v.empty() && v.size() <= 18) {
    std::uint64_t n = 0;
    bool digits = true;
    for (char c : v) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) return n;
  }
  return std::strtoull(std::string(v).c_str(), nullptr, 10);
}

// strtod as the whole reader reads a number; false when nothing of it reads as one.
bool number_value(std::string_view v, double& out) {
  auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  if (r.ec == std::errc() && r.ptr == v.data() + v.size()) return true;
  std::string s(v);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end != s.c_str();
}

// The text with its _xHHHH_ escapes replaced; a view of `s` itself when it has none.
std::string_view unescaped(std::string_view s, std::string& scratch) {
  if (s.find("_x") == std::string_view::npos) return s;
  scratch = decode_ooxml_escapes(s);
  return scratch;
}

struct Segment {
  std::uint64_t offset = 0;  // where its first row starts in the part
  std::uint32_t first_number = 0, last_number = 0;  // zero-based sheet rows of its first and last row
  std::uint32_t crc = 0;
};

// The cell state machine of the whole reader, event for event, over the strict scanner. The
// first pass (`kScan`) checks and measures; a chunk parse hands cells out.
enum class Mode { kScan, kParse };

template <Mode M>
class CellMachine {
 public:
  CellMachine(const XlsxSheetParts& parts, xmlscan::Scanner& scanner) : parts_(parts), scanner_(scanner) {}

  Go start(std::string_view name, std::span<const Attr> attrs, bool) {
    const std::string_view local = local_name(name);
    if (local == "row") return start_row(attrs);
    if (local == "c") return start_cell(attrs);
    if (local == "v") {
      in_value_ = true;
      have_value_ = true;
      text_wanted_ = true;
    } else if (local == "is") {
      have_inline_ = true;
    } else if (local == "rPh") {
      ++phonetic_;
    } else if (local == "t" && have_inline_) {
      in_value_ = false;
      text_wanted_ = phonetic_ == 0;
    } else if (local == "sheetData" && rows_seen_) {
      return Go::Odd;  // a second sheetData
    }
    return Go::On;
  }

  Go end(std::string_view name) {
    const std::string_view local = local_name(name);
    if (local == "v") {
      in_value_ = false;
      text_wanted_ = false;
    } else if (local == "t") {
      text_wanted_ = false;
    } else if (local == "rPh") {
      --phonetic_;
    } else if (local == "c") {
      Go g = end_cell();
      ++col_;
      return g;
    } else if (local == "row" && scanner_.depth() == 3) {
      return end_row();
    } else if (local == "sheetData" && rows_seen_ && scanner_.depth() == 2) {
      rows_closed_ = true;
    }
    return Go::On;
  }

  Go text(std::string_view raw, bool plain) {
    if (!text_wanted_) return Go::On;
    std::string& to = in_value_ ? value_ : inline_text_;
    if (plain) to.append(raw);
    else xmlscan::append_text(raw, to);
    return Go::On;
  }

  // ---- first pass ----
  struct Scan {
    SheetHead head;
    std::uint64_t count = 0;
    std::uint32_t min_row = 0, max_row = 0, min_col = UINT32_MAX, max_col = 0;
    std::uint32_t last_row = 0, last_col = 0;
    std::uint64_t value_row_end = 0;  // sheet row just past the last row holding a value
    std::uint64_t header_row = UINT64_MAX;
    std::vector<Range::Placed> kept;  // sheet rows and columns for now
    std::vector<Segment> segments;
    std::vector<std::string> open;  // the elements the rows stand in, outermost first
    std::uint64_t rows_end = 0;  // where the last row ends
    std::uint32_t segment_rows = 0;
    // Checksum of the current segment up to crc_pos, and as it stood at the last row's end.
    std::uint32_t crc = 0, crc_at_row_end = 0;
    std::uint64_t crc_pos = 0;
  };
  Scan scan;
  // The feed's bytes and where they stand in the part.
  const char* base = nullptr;
  std::uint64_t base_offset = 0;

  // Adds the bytes read up to `upto` (a part offset) to the open segment's checksum.
  void checksum_to(std::uint64_t upto) {
    if (!rows_seen_ || upto <= scan.crc_pos) return;
    scan.crc = crc_of(scan.crc, base + (scan.crc_pos - base_offset), upto - scan.crc_pos);
    scan.crc_pos = upto;
  }

  // ---- chunk parse ----
  CellSink* sink = nullptr;
  std::uint64_t want_first = 0, want_end = 0;  // sheet rows
  std::uint64_t col_first = 0, col_end = 0;    // sheet columns
  std::uint32_t origin_row = 0, origin_col = 0;
  std::optional<std::uint32_t> first_number, last_number;

  void carry(std::uint32_t row, bool have_row) {
    row_ = row;
    have_row_ = have_row;
    rows_seen_ = true;
  }

 private:
  bool clean() const { return !in_value_ && !text_wanted_ && phonetic_ == 0; }

  Go start_row(std::span<const Attr> attrs) {
    // Rows stand directly in the sheetData under the root, one run of them, numbered upwards.
    if (scanner_.depth() != 3 || !local_is(scanner_.open_element(1), "sheetData") || rows_closed_) return Go::Odd;
    std::uint32_t n;
    if (const Attr* r = find_attr(attrs, "r")) {
      auto v = row_number(value_of(*r, scratch_));
      if (!v) return Go::Odd;
      n = *v;
    } else {
      n = have_row_ ? row_ + 1 : 0;
      if (n >= kSheetRows) return Go::Odd;
    }
    if (have_row_ && n <= row_) return Go::Odd;
    if constexpr (M == Mode::kScan) {
      const std::uint64_t at = base_offset + scanner_.token_begin();
      if (!rows_seen_) {
        if (!clean()) return Go::Odd;
        scan.open = {std::string(scanner_.open_element(2)), std::string(scanner_.open_element(1))};
        scan.segments.push_back({at, n, n, 0});
        scan.crc_pos = at;
      } else if (clean() && (at - scan.segments.back().offset >= kSegmentBytes || scan.segment_rows >= kSegmentRows)) {
        checksum_to(at);
        scan.segments.back().crc = scan.crc;
        scan.segments.push_back({at, n, n, 0});
        scan.crc = 0;
        scan.segment_rows = 0;
      }
      scan.segments.back().last_number = n;
      ++scan.segment_rows;
    } else {
      if (!first_number) first_number = n;
      last_number = n;
    }
    rows_seen_ = true;
    row_ = n;
    have_row_ = true;
    col_ = 0;
    return Go::On;
  }

  Go end_row() {
    if constexpr (M == Mode::kScan) {
      const std::uint64_t at = base_offset + scanner_.token_end();
      checksum_to(at);
      scan.crc_at_row_end = scan.crc;
      scan.rows_end = at;
    }
    return Go::On;
  }

  Go start_cell(std::span<const Attr> attrs) {
    if (scanner_.depth() != 4 || !local_is(scanner_.open_element(1), "row")) return Go::Odd;
    if (const Attr* r = find_attr(attrs, "r")) {
      auto ref = parse_cell_ref(value_of(*r, scratch_));
      if (!ref) return M == Mode::kScan ? Go::Stop : Go::Odd;  // the whole reader words this error
      if (ref->row != row_) return Go::Odd;
      col_ = ref->col;
    }
    const Attr* t = find_attr(attrs, "t");
    type_ = t ? type_of(value_of(*t, scratch_)) : Type::Number;
    const Attr* s = find_attr(attrs, "s");
    style_ = s ? unsigned_value(value_of(*s, scratch_)) : 0;
    value_.clear();
    inline_text_.clear();
    have_value_ = have_inline_ = false;
    return Go::On;
  }

  // The cell as the whole reader makes it; false on the errors it words.
  bool make(CellView& v, bool full) {
    v = CellView{};
    if (type_ == Type::Inline || (have_inline_ && !have_value_)) {
      if (!have_inline_) return true;
      v.kind = CellKind::Text;
      v.text = unescaped(inline_text_, text_scratch_);
      return true;
    }
    if (!have_value_) return true;
    if (type_ == Type::Str) {
      v.kind = CellKind::Text;
      v.text = unescaped(value_, text_scratch_);
      return true;
    }
    if (value_.empty()) return true;
    switch (type_) {
      case Type::Shared: {
        const std::uint64_t idx = unsigned_value(value_);
        if (idx >= parts_.shared.size()) return false;
        v.kind = CellKind::Text;
        v.text = parts_.shared[idx];
        return true;
      }
      case Type::Bool:
        v.kind = CellKind::Bool;
        v.integer = xml_true(value_) ? 1 : 0;
        return true;
      case Type::Error:
        v.kind = CellKind::Error;
        v.text = value_;
        return true;
      case Type::Date:
        v.kind = CellKind::DateTimeIso;
        v.text = value_;
        return true;
      default: break;
    }
    double d = 0;
    if (!full) {
      // The first pass needs only to know that a number reads and whether it is a date.
      const char c0 = value_[0];
      const bool digit = c0 >= '0' && c0 <= '9';
      const bool signed_digit = (c0 == '-' || c0 == '+' || c0 == '.') && value_.size() > 1 && value_[1] >= '0' &&
                                value_[1] <= '9';
      if (!digit && !signed_digit && !number_value(value_, d)) return false;
    } else if (!number_value(value_, d)) {
      return false;
    }
    switch (parts_.styles.style_of(style_)) {
      case DateStyle::DateTime:
        v.kind = CellKind::DateTime;
        v.number = parts_.date1904 ? d + kDays1904Offset : d;
        v.from_1904 = parts_.date1904;
        break;
      case DateStyle::Duration:
        v.kind = CellKind::DateTime;
        v.number = d;
        v.from_1904 = parts_.date1904;
        v.duration = true;
        break;
      case DateStyle::None:
        v.kind = CellKind::Float;
        v.number = d;
        break;
    }
    return true;
  }

  Go end_cell() {
    if constexpr (M == Mode::kScan) {
      CellView v;
      if (!make(v, false)) return Go::Stop;
      if (v.kind == CellKind::Empty) return Go::On;
      if (row_ >= kSheetRows || col_ >= kSheetColumns || scan.count >= RangeBuilder::kMaxCells) return Go::Stop;
      if (scan.count > 0 && (row_ < scan.last_row || (row_ == scan.last_row && col_ <= scan.last_col)))
        return Go::Odd;  // out of order: the whole reader sorts them
      if (scan.count == 0) {
        scan.min_row = row_;
        const std::uint64_t r = (scan.head.start_row == 0 ? 1 : scan.head.start_row) - 1;
        scan.header_row = scan.head.origin_a1 ? std::max<std::uint64_t>(r, row_) : row_ + r;
      }
      ++scan.count;
      scan.last_row = scan.max_row = row_;
      scan.last_col = col_;
      scan.min_col = std::min(scan.min_col, col_);
      scan.max_col = std::max(scan.max_col, col_);
      const bool has_value = v.kind != CellKind::Error && (v.kind != CellKind::Text || !text_blank(v.text));
      if (has_value) scan.value_row_end = std::uint64_t{row_} + 1;
      if (row_ - scan.min_row < SheetHead::kHeadRows || row_ == scan.header_row) {
        if (!make(v, true)) return Go::Stop;
        scan.kept.push_back({row_, col_, v.to_cell()});
      }
      return Go::On;
    } else {
      if (row_ < want_first || row_ >= want_end || col_ < col_first || col_ >= col_end) return Go::On;
      CellView v;
      if (!make(v, true)) return Go::Odd;
      if (v.kind != CellKind::Empty) sink->cell(row_ - origin_row, col_ - origin_col, v);
      return Go::On;
    }
  }

  static bool text_blank(std::string_view t);

  const XlsxSheetParts& parts_;
  xmlscan::Scanner& scanner_;
  std::uint32_t row_ = 0, col_ = 0;
  bool have_row_ = false;
  Type type_ = Type::Number;
  std::uint64_t style_ = 0;
  std::string value_, inline_text_, scratch_, text_scratch_;
  bool have_value_ = false, have_inline_ = false, in_value_ = false, text_wanted_ = false;
  int phonetic_ = 0;
  bool rows_seen_ = false, rows_closed_ = false;
};

template <Mode M>
bool CellMachine<M>::text_blank(std::string_view t) {
  return text::trim(t).empty();
}

class XlsxRows final : public SheetRows {
 public:
  XlsxRows(const XlsxSheetParts& parts, std::vector<Segment> segments, std::uint64_t rows_end,
           std::vector<std::string> open)
      : parts_(parts), segments_(std::move(segments)), rows_end_(rows_end), open_(std::move(open)) {}

  void set_result(SheetExtent e, Range head) {
    extent_ = e;
    head_ = std::move(head);
  }

  std::expected<bool, std::string> next_chunk(SheetChunk& chunk, const ChunkLimits& limits) override {
    const std::uint64_t first = std::uint64_t{extent_.first_row} + std::min(row_begin_, extent_.height);
    const std::uint64_t stop = std::uint64_t{extent_.first_row} + std::min(row_end_, extent_.height);
    if (!started_) {
      next_ = first;
      started_ = true;
    }
    if (next_ >= stop) return false;
    const std::uint64_t col_stop = std::min(col_end_, extent_.width);
    const std::uint64_t cols = col_stop > col_begin_ ? col_stop - col_begin_ : 0;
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
      const Segment& s = segments_[seg_];
      if (s.first_number > end) {
        end = std::min<std::uint64_t>(limit, s.first_number);  // rows holding nothing
        continue;
      }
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
      end = std::min<std::uint64_t>(limit, std::uint64_t{s.last_number} + 1);
      if (split || chunk.bytes.size() >= limits.bytes) break;
    }
    chunk.end_row = end - extent_.first_row;
    next_ = end;
    return true;
  }

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    if (chunk.bytes.empty()) return {};
    xmlscan::Scanner scanner(open_);
    CellMachine<Mode::kParse> m(parts_, scanner);
    m.sink = &sink;
    m.origin_row = extent_.first_row;
    m.origin_col = extent_.first_col;
    m.want_first = extent_.first_row + chunk.first_row;
    m.want_end = extent_.first_row + chunk.end_row;
    m.col_first = extent_.first_col + std::min(col_begin_, extent_.width);
    m.col_end = extent_.first_col + std::min(col_end_, extent_.width);
    m.carry(chunk.carry_row, chunk.have_carry);
    std::size_t consumed = 0;
    const auto status = scanner.feed(chunk.bytes.data(), chunk.bytes.size(), true, consumed, m);
    if (status != xmlscan::Status::Done || m.first_number != chunk.first_number || m.last_number != chunk.last_number)
      return std::unexpected(changed());
    return {};
  }

 private:
  std::uint64_t seg_end(std::size_t i) const { return i + 1 < segments_.size() ? segments_[i + 1].offset : rows_end_; }
  std::uint64_t size_of(std::size_t i) const { return seg_end(i) - segments_[i].offset; }

  std::string changed() const {
    return "Xlsx error: " + parts_.part + " changed while the sheet was being read";
  }

  // Appends segment i's bytes, inflating the part up to it (once; a segment kept for the next
  // chunk is copied from what was kept).
  std::expected<void, std::string> append_segment(std::size_t i, std::string& out, bool keep) {
    if (kept_index_ == i) {
      out.append(kept_);
      return {};
    }
    if (!inflater_) {
      auto z = parts_.zip.inflate(parts_.part);
      if (!z) return std::unexpected(changed());
      inflater_.emplace(std::move(*z));
    }
    const std::uint64_t from = segments_[i].offset;
    if (pos_ > from) return std::unexpected(changed());
    if (skip_.empty()) skip_.resize(256 * 1024);
    while (pos_ < from) {
      auto n = inflater_->read(skip_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(skip_.size(), from - pos_)));
      if (!n || *n == 0) return std::unexpected(changed());
      pos_ += *n;
    }
    const std::size_t size = size_of(i);
    const std::size_t at = out.size();
    out.resize(at + size);
    std::size_t got = 0;
    while (got < size) {
      auto n = inflater_->read(out.data() + at + got, size - got);
      if (!n || *n == 0) return std::unexpected(changed());
      got += *n;
    }
    pos_ += size;
    if (crc_of(0, out.data() + at, size) != segments_[i].crc) return std::unexpected(changed());
    if (keep) {
      kept_.assign(out, at, size);
      kept_index_ = i;
    }
    return {};
  }

  const XlsxSheetParts parts_;
  std::vector<Segment> segments_;
  std::uint64_t rows_end_ = 0;
  std::vector<std::string> open_;  // the elements the rows stand in
  bool started_ = false;
  std::uint64_t next_ = 0;   // next sheet row to hand out
  std::size_t seg_ = 0;
  std::optional<ZipArchive::Inflater> inflater_;
  std::uint64_t pos_ = 0;    // part offset the inflater stands at
  std::vector<char> skip_;
  std::string kept_;
  std::size_t kept_index_ = SIZE_MAX;
};

}  // namespace

std::unique_ptr<SheetRows> stream_xlsx_rows(const XlsxSheetParts& parts, const SheetHead& wanted) {
  auto inflater = parts.zip.inflate(parts.part);
  if (!inflater) return nullptr;
  xmlscan::Scanner scanner;
  CellMachine<Mode::kScan> m(parts, scanner);
  m.scan.head = wanted;
  std::vector<char> buf(1 << 20);
  std::size_t len = 0;
  for (;;) {
    if (len == buf.size()) buf.resize(buf.size() * 2);  // one token larger than the buffer
    auto n = inflater->read(buf.data() + len, buf.size() - len);
    if (!n) return nullptr;
    const bool final = *n == 0;
    len += *n;
    m.base = buf.data();
    std::size_t consumed = 0;
    const auto status = scanner.feed(buf.data(), len, final, consumed, m);
    if (status == xmlscan::Status::Done) break;
    if (status != xmlscan::Status::More || final) return nullptr;
    m.checksum_to(m.base_offset + consumed);
    std::memmove(buf.data(), buf.data() + consumed, len - consumed);
    len -= consumed;
    m.base_offset += consumed;
  }
  auto& scan = m.scan;
  SheetExtent extent;
  Range head;
  if (scan.count > 0) {
    extent.first_row = scan.min_row;
    extent.first_col = scan.min_col;
    extent.height = std::uint64_t{scan.max_row} - scan.min_row + 1;
    extent.width = std::uint64_t{scan.max_col} - scan.min_col + 1;
    if (extent.height * extent.width > RangeBuilder::kMaxCells) return nullptr;  // the whole reader words it
    extent.value_rows = scan.value_row_end > scan.min_row ? scan.value_row_end - scan.min_row : 0;
    head.first_row = extent.first_row;
    head.first_col = extent.first_col;
    head.height = extent.height;
    head.width = extent.width;
    head.sparse = std::move(scan.kept);
    for (auto& p : head.sparse) {
      p.row -= scan.min_row;
      p.col -= scan.min_col;
    }
  }
  if (!scan.segments.empty()) scan.segments.back().crc = scan.crc_at_row_end;
  auto rows = std::make_unique<XlsxRows>(parts, std::move(scan.segments), scan.rows_end, std::move(scan.open));
  rows->set_result(extent, std::move(head));
  return rows;
}

}  // namespace kv::workbook
