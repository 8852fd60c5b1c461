#include "sources/workbook/xlsx_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "parallel/ordered_pipeline.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/ooxml_text.h"
#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/xml_part.h"
#include "sources/workbook/xml_scan.h"

namespace kv::workbook {
namespace {

using xmlscan::Attr;
using xmlscan::Go;

// Short names compared without a library call: names in sheets are a few letters long.
inline bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// True when the qualified name's local part (after its last colon) is `local`.
inline bool local_is(std::string_view q, std::string_view local) { return same(local_of(q), local); }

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

// A style or shared string index as strtoull reads it.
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

// The text with its _xHHHH_ escapes replaced; a view of `s` itself when it has none.
std::string_view unescaped(std::string_view s, std::string& scratch) {
  if (s.find("_x") == std::string_view::npos) return s;
  scratch = decode_ooxml_escapes(s);
  return scratch;
}

// The one cell decoder of the sheet part, event for event over the XML reader, in three uses:
// the first pass (`kScan`) checks and measures, taking only rows and cells that stand where
// sheets keep them and come in order (anything else is Odd); a chunk parse (`kParse`) hands the
// cells of its rows out; a collect (`kCollect`) takes row and cell elements wherever they stand,
// in any order, into a RangeBuilder. Cell faults stop the reading with `error` set.
enum class Mode { kScan, kParse, kCollect };

template <Mode M>
class CellMachine {
 public:
  CellMachine(const XlsxSheetParts& parts, xmlscan::Scanner& scanner) : parts_(parts), scanner_(scanner) {}

  std::string error;  // a cell fault, in the reader's words

  Go start(std::string_view name, std::span<const Attr> attrs, bool) {
    const std::string_view local = local_of(name);
    if (local.size() == 1) {
      switch (local[0]) {
        case 'c':
          return start_cell(attrs);
        case 'v':
          in_value_ = true;
          have_value_ = true;
          text_wanted_ = true;
          break;
        case 't':
          if (have_inline_) {
            in_value_ = false;
            text_wanted_ = phonetic_ == 0;
          }
          break;
      }
    } else if (same(local, "row")) {
      return start_row(attrs);
    } else if (same(local, "is")) {
      have_inline_ = true;
    } else if (same(local, "rPh")) {
      ++phonetic_;
    } else if (M != Mode::kCollect && same(local, "sheetData") && rows_seen_) {
      return Go::Odd;  // a second sheetData
    }
    return Go::On;
  }

  Go end(std::string_view name) {
    const std::string_view local = local_of(name);
    if (local.size() == 1) {
      switch (local[0]) {
        case 'c': {
          Go g = end_cell();
          ++col_;
          return g;
        }
        case 'v':
          in_value_ = false;
          text_wanted_ = false;
          break;
        case 't':
          text_wanted_ = false;
          break;
      }
    } else if (same(local, "row")) {
      if constexpr (M == Mode::kScan)
        if (scanner_.depth() == 3) scan.map.row_end(base_offset + scanner_.token_end());
    } else if (same(local, "rPh")) {
      --phonetic_;
    } else if (M != Mode::kCollect && same(local, "sheetData") && rows_seen_ && scanner_.depth() == 2) {
      rows_closed_ = true;
    }
    return Go::On;
  }

  Go text(std::string_view raw, bool plain) {
    if (!text_wanted_) return Go::On;
    std::string& to = in_value_ ? value_ : inline_text_;
    if (plain)
      to.append(raw);
    else
      xmlscan::append_text(raw, to);
    return Go::On;
  }

  // ---- first pass ----
  struct Scan {
    ExtentTally tally{SheetOpen{}, false};
    SegmentMapper map;
    // The prologue's scan stops at the first row, telling where it stands.
    bool stop_at_row = false;
    std::vector<std::string> open;  // the elements the rows stand in, outermost first
    std::string row_name;           // the rows' qualified name
    // A piece scanned before the row before it is known: its first row, unnumbered, needs it.
    bool unknown_carry = false, needs_carry = false;
  };
  Scan scan;
  std::uint64_t base_offset = 0;  // where the feed's bytes stand in the part
  bool clean() const { return !in_value_ && !text_wanted_ && phonetic_ == 0; }

  // ---- chunk parse ----
  CellSink* sink = nullptr;
  std::uint64_t want_first = 0, want_end = 0;  // sheet rows
  std::uint64_t col_first = 0, col_end = 0;    // sheet columns
  std::uint32_t origin_row = 0, origin_col = 0;
  std::optional<std::uint32_t> first_number, last_number;

  // ---- collect ----
  RangeBuilder* builder = nullptr;

  void carry(std::uint32_t row, bool have_row) {
    row_ = row;
    have_row_ = have_row;
    rows_seen_ = true;
  }

 private:
  Go start_row(std::span<const Attr> attrs) {
    if constexpr (M == Mode::kCollect) {
      // Any row element, numbered as strtoul reads its number.
      const Attr* r = find_attr(attrs, "r");
      row_ = r ? static_cast<std::uint32_t>(std::strtoul(std::string(value_of(*r, scratch_)).c_str(), nullptr, 10) - 1)
             : have_row_ ? row_ + 1
                         : 0;
      have_row_ = true;
      col_ = 0;
      return Go::On;
    } else {
      // Rows stand directly in the sheetData under the root, one run of them, numbered upwards.
      if (scanner_.depth() != 3 || !local_is(scanner_.open_element(1), "sheetData") || rows_closed_) return Go::Odd;
      std::uint32_t n;
      if (const Attr* r = find_attr(attrs, "r")) {
        auto v = row_number(value_of(*r, scratch_));
        if (!v) return Go::Odd;
        n = *v;
      } else {
        if constexpr (M == Mode::kScan) {
          if (!have_row_ && scan.unknown_carry) {
            scan.needs_carry = true;
            return Go::Odd;
          }
        }
        n = have_row_ ? row_ + 1 : 0;
        if (n >= kSheetRows) return Go::Odd;
      }
      if (have_row_ && n <= row_) return Go::Odd;
      if constexpr (M == Mode::kScan) {
        if (!rows_seen_) {
          if (!clean()) return Go::Odd;
          scan.open = {std::string(scanner_.open_element(2)), std::string(scanner_.open_element(1))};
          scan.row_name = std::string(scanner_.open_element());
          if (scan.stop_at_row) return Go::Stop;
        }
        scan.map.row_start(base_offset + scanner_.token_begin(), n, clean());
      }
      if (!first_number) first_number = n;
      last_number = n;
      rows_seen_ = true;
      row_ = n;
      have_row_ = true;
      col_ = 0;
      return Go::On;
    }
  }

  Go start_cell(std::span<const Attr> attrs) {
    if (M != Mode::kCollect && (scanner_.depth() != 4 || !local_is(scanner_.open_element(1), "row"))) return Go::Odd;
    // The first attribute of each local name counts.
    const Attr *r = nullptr, *t = nullptr, *s = nullptr;
    for (const Attr& a : attrs) {
      const std::string_view local = local_of(a.name);
      if (local.size() != 1) continue;
      const Attr** slot = local[0] == 'r' ? &r : local[0] == 't' ? &t : local[0] == 's' ? &s : nullptr;
      if (slot && !*slot) *slot = &a;
    }
    if (r) {
      const std::string_view ref_text = value_of(*r, scratch_);
      auto ref = parse_cell_ref(ref_text);
      if (!ref) {
        if (M == Mode::kParse) return Go::Odd;
        error = "bad cell reference '" + std::string(ref_text) + "'";
        return Go::Stop;
      }
      if (M != Mode::kCollect && ref->row != row_) return Go::Odd;
      row_ = ref->row;
      col_ = ref->col;
    }
    type_ = t ? type_of(value_of(*t, scratch_)) : Type::Number;
    style_ = s ? unsigned_value(value_of(*s, scratch_)) : 0;
    value_.clear();
    inline_text_.clear();
    have_value_ = have_inline_ = false;
    return Go::On;
  }

  // The cell; false with `error` set on the faults the reader words. Without `full` a number is
  // only checked to be one (the first pass needs no more of it).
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
    if (value_.empty()) return true;  // <v/>: no value stored
    switch (type_) {
      case Type::Shared: {
        const std::uint64_t idx = unsigned_value(value_);
        if (idx >= parts_.shared.size()) {
          error = "shared string index " + value_ + " out of range";
          return false;
        }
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
      default:
        break;
    }
    double d = 0;
    bool number = true;
    if (!full) {
      const char c0 = value_[0];
      const bool digit = c0 >= '0' && c0 <= '9';
      const bool signed_digit =
          (c0 == '-' || c0 == '+' || c0 == '.') && value_.size() > 1 && value_[1] >= '0' && value_[1] <= '9';
      number = digit || signed_digit || read_number(value_, d);
    } else {
      number = read_number(value_, d);
    }
    if (!number) {
      error = "bad number '" + value_ + "'";
      return false;
    }
    switch (parts_.styles.style_of(style_)) {
      case DateStyle::DateTime:
        v.kind = CellKind::DateTime;
        v.number = d;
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
    CellView v;
    if constexpr (M == Mode::kScan) {
      if (!make(v, false)) return Go::Stop;
      if (v.kind == CellKind::Empty) return Go::On;
      // Out of order (collected instead), or past the bounds (`tally.refusal()` says so).
      const bool taken = scan.tally.take(row_, col_, v, [&] {
        make(v, true);  // the number read in full: it read as a number above
        return v.to_cell();
      });
      return taken ? Go::On : Go::Odd;
    } else if constexpr (M == Mode::kParse) {
      if (row_ < want_first || row_ >= want_end || col_ < col_first || col_ >= col_end) return Go::On;
      if (!make(v, true)) return Go::Odd;
      if (v.kind != CellKind::Empty) sink->cell(row_ - origin_row, col_ - origin_col, v);
      return Go::On;
    } else {
      if (!make(v, true)) return Go::Stop;
      builder->add(row_, col_, v.to_cell());
      return Go::On;
    }
  }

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

class XlsxRows final : public SegmentedRows {
 public:
  XlsxRows(const XlsxSheetParts& parts, std::vector<RowSegment> segments, std::uint64_t rows_end,
           std::vector<std::string> open)
      : SegmentedRows(std::make_unique<ZipSegmentBytes>(parts.zip, parts.part, true), parts.part,
                      "Xlsx error: ", std::move(segments), rows_end),
        parts_(parts),
        open_(std::move(open)) {}

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    if (chunk.bytes.empty()) return {};
    xmlscan::Scanner scanner(open_);
    CellMachine<Mode::kParse> m(parts_, scanner);
    m.sink = &sink;
    m.origin_row = extent_.first_row;
    m.origin_col = extent_.first_col;
    m.want_first = extent_.first_row + chunk.first_row;
    m.want_end = extent_.first_row + chunk.end_row;
    m.col_first = window_first_col();
    m.col_end = window_end_col();
    m.carry(chunk.carry_row, chunk.have_carry);
    std::size_t consumed = 0;
    const auto status = scanner.feed(chunk.bytes.data(), chunk.bytes.size(), true, consumed, m);
    if (status != xmlscan::Status::Done || m.first_number != chunk.first_number || m.last_number != chunk.last_number)
      return std::unexpected(changed());
    return {};
  }

 private:
  const XlsxSheetParts parts_;
  std::vector<std::string> open_;  // the elements the rows stand in
};

// The rows once a first pass has mapped them: a header row below the head rows is read through
// the map into the head.
std::expected<std::unique_ptr<SheetRows>, std::string> mapped_rows(const XlsxSheetParts& parts, ExtentTally& tally,
                                                                   std::vector<RowSegment> segments,
                                                                   std::uint64_t rows_end,
                                                                   const std::vector<std::string>& open) {
  SheetExtent extent;
  Range head_rows;
  if (!tally.finish(extent, head_rows)) return std::unexpected(tally.refusal());
  const std::uint64_t header = extent.empty() ? 0 : tally.header_row();
  if (header >= SheetOpen::kHeadRows && header < extent.height) {
    XlsxRows reader(parts, segments, rows_end, open);
    reader.set_result(extent, {});
    reader.set_window(header, header + 1, 0, UINT64_MAX);
    struct Keep final : CellSink {
      Range* head;
      const ExtentTally* tally;
      void cell(std::uint64_t row, std::uint64_t col, const CellView& v) override {
        head->sparse.push_back({static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col),
                                tally->header_cut(v) ? tally->cut_header(v) : v.to_cell()});
      }
    } keep;
    keep.head = &head_rows;
    keep.tally = &tally;
    if (auto read = read_all_chunks(reader, keep); !read) return std::unexpected(read.error());
  }
  auto rows = std::make_unique<XlsxRows>(parts, std::move(segments), rows_end, open);
  rows->set_result(extent, std::move(head_rows));
  return rows;
}

// How a first pass ended: rows, a fault in the part's words, or a part it does not take (its
// cells are then collected whole).
struct Pass {
  std::unique_ptr<SheetRows> rows;
  std::optional<std::string> error;
  static Pass failed(std::string e) { return {nullptr, std::move(e)}; }
};

// Bytes read from the part, made without clearing them first.
class Bytes {
 public:
  char* data() { return p_.get(); }
  const char* data() const { return p_.get(); }
  std::size_t capacity() const { return cap_; }
  // Room for `n` bytes, keeping the first `keep`.
  void reserve(std::size_t n, std::size_t keep) {
    if (n <= cap_) return;
    std::unique_ptr<char[]> q(new char[n]);
    if (keep) std::memcpy(q.get(), p_.get(), keep);
    p_ = std::move(q);
    cap_ = n;
  }

 private:
  std::unique_ptr<char[]> p_;
  std::size_t cap_ = 0;
};

// A run of whole rows of the part, as the parallel first pass cuts it for its threads.
struct Piece {
  // The piece is buf[0, size); buffers are kept from piece to piece.
  Bytes buf;
  std::size_t size = 0;
  std::uint64_t offset = 0;
  bool last = false;   // holds the end of the part
  bool first = false;  // the first run of rows: no row before it
  // What its scan found.
  bool ok = false;
  bool needs_carry = false;  // its first row has no number: scan again once the row before is known
  bool end_clean = false;
  std::optional<std::uint32_t> first_row, last_row;
  ExtentTally tally{SheetOpen{}, false};
  std::vector<RowSegment> segments;
  std::uint64_t rows_end = 0;
};

void scan_piece(const XlsxSheetParts& parts, const SheetOpen& wanted, const std::vector<std::string>& open,
                Piece& piece, std::optional<std::uint32_t> carry) {
  xmlscan::Scanner scanner(open, piece.last);
  CellMachine<Mode::kScan> m(parts, scanner);
  m.scan.tally = ExtentTally(wanted, false);
  if (carry)
    m.carry(*carry, true);
  else
    m.carry(0, false);
  m.scan.unknown_carry = !carry && !piece.first;
  m.base_offset = piece.offset;
  m.scan.map.set_base(piece.buf.data(), piece.offset);
  std::size_t consumed = 0;
  piece.ok = scanner.feed(piece.buf.data(), piece.size, true, consumed, m) == xmlscan::Status::Done;
  piece.needs_carry = m.scan.needs_carry;
  piece.end_clean = m.clean();
  piece.first_row = m.first_number;
  piece.last_row = m.last_number;
  // A piece ends where the next one's first row starts: its last segment runs to there.
  if (!piece.last && m.scan.map.started()) m.scan.map.row_end(piece.offset + piece.size);
  piece.segments = m.scan.map.finish(piece.rows_end);
  piece.tally = std::move(m.scan.tally);
}

// Where the last row of `bytes` may start: a '<' and the rows' name, then a blank, '>' or '/'.
// Zero when there is none past the start. A place inside a comment may look the same: the scan
// of the pieces finds that out.
std::size_t last_row_start(std::string_view bytes, std::string_view row_name) {
  for (std::size_t at = bytes.size(); at-- > 1;) {
    if (bytes[at] != '<') continue;
    const std::size_t after = at + 1 + row_name.size();
    if (after >= bytes.size()) continue;
    const char c = bytes[after];
    if ((c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') &&
        bytes.compare(at + 1, row_name.size(), row_name) == 0)
      return at;
  }
  return 0;
}

// The first pass cut into pieces scanned on every thread and joined in order. Any trouble
// (whatever it is, it is worded by the pass in one piece) gives no rows.
std::unique_ptr<SheetRows> parallel_pass(const XlsxSheetParts& parts, const SheetOpen& wanted) {
  auto inflated = parts.zip.inflate(parts.part);
  if (!inflated) return nullptr;
  XmlPartReader text(std::move(*inflated));
  XmlPartReader* inflater = &text;
  const std::size_t piece_bytes = std::max<std::size_t>(wanted.piece_bytes, 16);
  // The prologue, up to the first row, on this thread: it names the elements the rows stand in.
  // `tail` holds what was read past the last cut.
  Bytes tail;
  std::uint64_t tail_offset = 0;  // where `tail` stands in the part
  bool input_done = false;
  // Reads on into buf[len, ...): up to a piece's size, or a piece more when a piece is there
  // already (a row larger than a piece); false on trouble.
  auto read_into = [&](Bytes& buf, std::size_t& len) -> bool {
    if (len > kMaxUnitBytes) return false;
    const std::size_t want = len < piece_bytes ? piece_bytes - len : std::max(len, piece_bytes);
    buf.reserve(len + want, len);
    auto n = inflater->read(buf.data() + len, want);
    if (!n) return false;
    len += *n;
    if (*n == 0) input_done = true;
    return true;
  };
  xmlscan::Scanner prologue;
  CellMachine<Mode::kScan> head(parts, prologue);
  head.scan.stop_at_row = true;
  std::size_t tail_len = 0, fed = 0;  // bytes read, and bytes the prologue's scanner has taken
  for (;;) {
    if (!read_into(tail, tail_len)) return nullptr;
    std::size_t consumed = 0;
    const auto status = prologue.feed(tail.data() + fed, tail_len - fed, input_done, consumed, head);
    if (status == xmlscan::Status::Stopped && !head.scan.row_name.empty()) {
      const std::size_t row_at = fed + prologue.token_begin();
      std::memmove(tail.data(), tail.data() + row_at, tail_len - row_at);
      tail_len -= row_at;
      tail_offset = row_at;
      break;
    }
    if (status != xmlscan::Status::More || input_done) return nullptr;  // no rows, or trouble: one piece
    fed += consumed;
  }
  const std::vector<std::string> open = head.scan.open;
  const std::string row_name = head.scan.row_name;

  // The rows: cut into pieces at row starts here, scanned on the CPU pool, joined in order. A
  // fixed set of pieces goes round (one per slot of the pipeline), so their buffers are made once.
  ExtentTally tally(wanted);
  std::vector<RowSegment> segments;
  std::uint64_t rows_end = 0;
  bool first = true, prev_clean = true;
  std::optional<std::uint32_t> prev_last;
  parallel::BlockPipelineOptions options;
  options.threads = wanted.threads;
  std::vector<Piece> pieces(parallel::pipeline_slots(options));
  parallel::SlotStages stages;
  stages.produce = [&](std::size_t slot) -> std::expected<bool, std::string> {
    if (input_done && tail_len == 0) return false;
    Piece& p = pieces[slot];
    p.buf.reserve(std::max(tail_len, piece_bytes), 0);
    if (tail_len) std::memcpy(p.buf.data(), tail.data(), tail_len);
    std::size_t len = tail_len;
    p.offset = tail_offset;
    p.first = first;
    p.last = false;
    for (;;) {
      if (!input_done && len < piece_bytes) {
        if (!read_into(p.buf, len)) return std::unexpected(std::string());
        continue;
      }
      if (input_done) {
        p.size = len;
        p.last = true;
        break;
      }
      const std::size_t cut = last_row_start(std::string_view(p.buf.data(), len), row_name);
      if (cut == 0) {  // one row larger than a piece: read on
        if (!read_into(p.buf, len)) return std::unexpected(std::string());
        continue;
      }
      p.size = cut;
      break;
    }
    tail_len = len - p.size;
    tail.reserve(tail_len, 0);
    if (tail_len) std::memcpy(tail.data(), p.buf.data() + p.size, tail_len);
    tail_offset += p.size;
    first = false;
    return true;
  };
  stages.convert = [&](std::size_t slot) -> std::expected<void, std::string> {
    scan_piece(parts, wanted, open, pieces[slot], std::nullopt);
    return {};
  };
  stages.consume = [&](std::size_t slot) -> std::expected<void, std::string> {
    Piece& p = pieces[slot];
    // The piece was scanned as if it began clean after a row: check that it did.
    if (!prev_clean) return std::unexpected(std::string());
    if (p.needs_carry && prev_last) scan_piece(parts, wanted, open, p, prev_last);
    if (!p.ok || (prev_last && p.first_row && *p.first_row <= *prev_last) ||
        tally.merge(std::move(p.tally)) != ExtentTally::Take::Counted)
      return std::unexpected(std::string());
    segments.insert(segments.end(), p.segments.begin(), p.segments.end());
    if (!p.segments.empty()) rows_end = p.rows_end;
    if (p.last_row) prev_last = p.last_row;
    prev_clean = p.end_clean;
    return {};
  };
  // Any failure (of the input or of a piece) leaves the part to the one-piece pass.
  const bool failed = !parallel::run_slot_pipeline(stages, options);
  if (failed) return nullptr;
  auto rows = mapped_rows(parts, tally, std::move(segments), rows_end, open);
  return rows ? std::move(*rows) : nullptr;
}

// The part's faults in its words: an XML error with its line, a unit too long, the archive's.
std::string read_fault(const XlsxSheetParts& parts, const ReadEnd& end, xmlscan::Error error, std::uint64_t at) {
  switch (end.how) {
    case ReadEnd::How::Failed:
      return end.error;
    case ReadEnd::How::UnitTooLong:
      return long_unit_in_part(parts.zip, parts.part, end.at);
    default:
      return xml_error_in_part(parts.zip, parts.part, error, at);
  }
}

// The first pass in one piece, on this thread: the rows, the part's first fault in its words, or
// neither when the part is not one the stream takes.
Pass serial_pass(const XlsxSheetParts& parts, const SheetOpen& wanted) {
  auto inflated = parts.zip.inflate(parts.part);
  if (!inflated) return Pass::failed(inflated.error());
  XmlPartReader inflater(std::move(*inflated));
  xmlscan::Scanner scanner;
  CellMachine<Mode::kScan> m(parts, scanner);
  m.scan.tally = ExtentTally(wanted);
  xmlscan::Status status = xmlscan::Status::More;
  std::uint64_t error_at = 0;
  const ReadEnd end =
      read_through(inflater, &m.scan.map,
                   [&](const char* data, std::size_t len, bool final, std::uint64_t base, std::size_t& consumed) {
                     m.base_offset = base;
                     status = scanner.feed(data, len, final, consumed, m);
                     if (status == xmlscan::Status::Error) error_at = base + scanner.error_at();
                     if (status == xmlscan::Status::More) return FeedStep::More;
                     return status == xmlscan::Status::Done ? FeedStep::Done : FeedStep::Abandon;
                   });
  if (end.how == ReadEnd::How::Abandoned) {
    if (status == xmlscan::Status::Stopped) return Pass::failed(parts.part + ": " + m.error);
    if (status == xmlscan::Status::Odd) {
      if (!m.scan.tally.refusal().empty()) return Pass::failed(m.scan.tally.refusal());
      return {};  // collected instead
    }
  }
  if (!end.done()) return Pass::failed(read_fault(parts, end, scanner.error(), error_at));
  std::uint64_t rows_end = 0;
  auto segments = m.scan.map.finish(rows_end);
  auto rows = mapped_rows(parts, m.scan.tally, std::move(segments), rows_end, m.scan.open);
  if (!rows) return Pass::failed(rows.error());
  return {std::move(*rows), std::nullopt};
}

// Every cell of the part, wherever it stands and in whatever order, held in memory.
std::expected<Range, std::string> collect(const XlsxSheetParts& parts) {
  auto inflated = parts.zip.inflate(parts.part);
  if (!inflated) return std::unexpected(inflated.error());
  XmlPartReader inflater(std::move(*inflated));
  xmlscan::Scanner scanner;
  CellMachine<Mode::kCollect> m(parts, scanner);
  RangeBuilder builder;
  m.builder = &builder;
  xmlscan::Status status = xmlscan::Status::More;
  std::uint64_t error_at = 0;
  const ReadEnd end = read_through(
      inflater, nullptr, [&](const char* data, std::size_t len, bool final, std::uint64_t base, std::size_t& consumed) {
        status = scanner.feed(data, len, final, consumed, m);
        if (status == xmlscan::Status::Error) error_at = base + scanner.error_at();
        if (status == xmlscan::Status::More) return FeedStep::More;
        return status == xmlscan::Status::Done ? FeedStep::Done : FeedStep::Abandon;
      });
  if (end.how == ReadEnd::How::Abandoned && status == xmlscan::Status::Stopped)
    return std::unexpected(parts.part + ": " + m.error);
  if (!end.done()) return std::unexpected(read_fault(parts, end, scanner.error(), error_at));
  return builder.finish();
}

}  // namespace

std::expected<std::unique_ptr<SheetRows>, std::string> xlsx_rows(const XlsxSheetParts& parts, const SheetOpen& head) {
  if (auto rows = parallel_pass(parts, head)) return rows;
  Pass pass = serial_pass(parts, head);
  if (pass.rows) return std::move(pass.rows);
  if (pass.error) return std::unexpected(std::move(*pass.error));
  auto range = collect(parts);
  if (!range) return std::unexpected(range.error());
  return rows_of_range(std::move(*range));
}

}  // namespace kv::workbook
