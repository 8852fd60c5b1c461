#include "sources/csv/csv_block_reader.h"

#include <algorithm>
#include <cstring>

#include "core/byte_scan.h"

namespace kv::sources {

namespace {

// A block's buffers are given back once one long record has grown them past this.
constexpr std::size_t kBlockKeepBytes = std::size_t{8} << 20;
// Records per block the cursor reads.
constexpr std::size_t kCursorBlockRecords = 2048;
// A line longer than this many times a block's size is cut inside, and goes on in the next block.
constexpr std::size_t kLineBlocks = 4;

// Where a block of `text` may end: after its last line break, but not after a CR at the very end,
// which may be the first half of a CR LF. None when there is no such line break.
std::size_t last_line_end(std::string_view text) {
  if (text.empty()) return std::string_view::npos;
  if (text.back() == '\n') return text.size();
  for (std::size_t i = text.size() - 1; i-- > 0;)
    if (text[i] == '\n' || text[i] == '\r') return i + 1;
  return std::string_view::npos;
}

bool odd(std::uint64_t n) { return (n & 1) != 0; }

// Where a block of the text ends and what it leaves to the next one.
struct BlockCut {
  std::size_t end = std::string_view::npos;  // none: the text holds no line break
  bool quoted_after = false;                 // the quotes before `end` leave the next block inside quotes
  std::uint64_t breaks = 0;                  // the line breaks before `end`
};

// The quotes and line breaks of a block that ends at `end` (the whole text, or its cut inside a line).
BlockCut whole_block(std::string_view text, std::size_t end, bool quoted, bool after_cr) {
  const auto counts = bytes::count_quotes_and_breaks(text.substr(0, end), after_cr);
  return {end, quoted != odd(counts.quotes), counts.breaks};
}

// Where a block of `text` most likely ends between records: after the last line break outside
// quotes, as the quotes from the text's start tell (`quoted`: the text starts inside a quoted
// field; `after_cr`: the byte before it was a CR); else, where every line break lies inside quotes
// (a record longer than the block), after its last line break. Only who reads a block depends on
// it, never what is read. The quotes and line breaks up to the last one are counted in one pass;
// those after the end found there, walking back over the text's last record, are taken off.
BlockCut block_end(std::string_view text, bool quoted, bool after_cr) {
  const std::size_t last = last_line_end(text);
  if (last == std::string_view::npos) return {};
  BlockCut cut = whole_block(text, last, quoted, after_cr);
  bool inside = cut.quoted_after;  // inside quotes at `last`
  for (std::size_t i = last; i > 0; --i) {
    const char c = text[i - 1];
    if (!inside && (c == '\n' || c == '\r')) {
      if (i < last) {
        cut.quoted_after = false;
        cut.breaks -= bytes::count_quotes_and_breaks(text.substr(i, last - i), text[i - 1] == '\r').breaks;
        cut.end = i;
      }
      return cut;
    }
    if (c == '"') inside = !inside;
  }
  return cut;
}

}  // namespace

void CsvRecordBlock::clear() {
  record.clear();
  record.shrink(kBlockKeepBytes);
  views.clear();
  if (views.made.capacity() > kBlockKeepBytes) views = CsvRecordViews{};
  viewed = false;
  ends.assign(1, 0);
  failure.reset();
  read_failed = false;
  parsed = false;
  in_quotes = false;
  carry.reset();
}

// Hands the source's bytes to the reader of the header and keeps a copy of them for the blocks.
class CsvBlockReader::Tee final : public ByteReader {
 public:
  Tee(std::unique_ptr<ByteReader> source, std::string& kept) : source_(std::move(source)), kept_(kept) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    auto n = source_->read(dst, cap);
    if (n && *n) kept_.append(dst, *n);
    return n;
  }
  // Straight from the source, keeping no copy.
  std::expected<std::size_t, std::string> read_direct(char* dst, std::size_t cap) { return source_->read(dst, cap); }

 private:
  std::unique_ptr<ByteReader> source_;
  std::string& kept_;
};

CsvBlockReader::CsvBlockReader(std::unique_ptr<ByteReader> source, CsvOptions options, Mode mode,
                               std::size_t block_bytes)
    : mode_(mode), options_(std::move(options)), block_bytes_(std::max<std::size_t>(block_bytes, 1)) {
  if (mode == Mode::Stream) {
    reader_ = std::make_unique<CsvReader>(std::move(source), options_);
  } else {
    auto tee = std::make_unique<Tee>(std::move(source), pending_);
    tee_ = tee.get();
    reader_ = std::make_unique<CsvReader>(std::move(tee), options_);
  }
  start_line_ = options_.first_line;
  start_after_cr_ = options_.after_cr;
}

CsvBlockReader::~CsvBlockReader() = default;

std::expected<const CsvRecord*, std::string> CsvBlockReader::headers() {
  auto h = reader_->headers();
  if (!h) {
    source_failed_ = !reader_->failed();
    return h;
  }
  if (!header_read_) {
    header_read_ = true;
    start_ = reader_->consumed();
    start_line_ = reader_->next_line();
    start_after_cr_ = reader_->after_cr();
  }
  return h;
}

std::expected<bool, std::string> CsvBlockReader::first_record(CsvRecord& rec) {
  auto got = reader_->read_record(rec);
  if (!got) source_failed_ = !reader_->failed();
  // Blocks start before it anyway; the stream hands it to the first block.
  if (got && *got && mode_ == Mode::Stream) first_ = rec;
  return got;
}

std::expected<bool, std::string> CsvBlockReader::read(CsvRecordBlock& b, std::size_t max_records, bool keep_fields) {
  b.clear();
  if (mode_ == Mode::Split) {
    // The blocks start after the header record.
    if (options_.has_headers && !header_read_)
      if (auto h = headers(); !h) return std::unexpected(h.error());
    return next_block_text(b.text);
  }
  if (done_) return false;
  max_records = std::max<std::size_t>(max_records, 1);
  if (first_) {
    if (keep_fields)
      for (std::size_t i = 0; i < first_->size(); ++i) b.record.push_field((*first_)[i]);
    b.ends.push_back(b.record.size());
    first_.reset();
  }
  while (b.count() < max_records) {
    auto got = keep_fields ? reader_->append_record(b.record) : reader_->skip_record();
    if (!got) {
      b.failure = std::move(got.error());
      b.read_failed = !reader_->failed();
      done_ = true;
      break;
    }
    if (!*got) {
      done_ = true;
      break;
    }
    b.ends.push_back(b.record.size());
  }
  return b.count() > 0 || b.failure.has_value();
}

std::expected<bool, std::string> CsvBlockReader::next_block_text(CsvBlockText& out) {
  if (done_) return false;
  out.first_line = start_line_;
  out.after_cr = start_after_cr_;
  out.at_start = start_ == 0;
  out.last = false;
  out.read_failure.reset();
  out.mid_line = false;
  out.follows_mid_line = mid_line_;
  const std::size_t from = static_cast<std::size_t>(start_ - base_);
  if (pending_.size() - from > block_bytes_) {
    // The text taken already (a buffer read for the header) holds more than a block: a block of
    // the usual size is cut from it, so the first blocks are no longer than the others.
    const BlockCut cut =
        block_end(std::string_view(pending_).substr(from, block_bytes_), start_quoted_, start_after_cr_);
    if (cut.end != std::string_view::npos) {
      out.text.assign(pending_, from, cut.end);
      start_quoted_ = cut.quoted_after;
      start_ += cut.end;
      start_line_ += cut.breaks;
      start_after_cr_ = out.text.back() == '\r';
      mid_line_ = false;
      return true;
    }
  }
  out.text.assign(pending_, from);
  pending_.clear();
  base_ = start_;
  // What the block before left after its last line break is shorter than the bound.
  const std::size_t limit = kLineBlocks * block_bytes_;
  std::size_t want = std::max(block_bytes_, out.text.size() + 1);
  BlockCut cut;  // the text up to the end of its last line break
  for (;;) {
    while (out.text.size() < want) {
      const std::size_t at = out.text.size(), room = want - at;
      std::expected<std::size_t, std::string> n;
      out.text.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
        n = tee_->read_direct(p + at, room);
        return at + (n ? *n : 0);
      });
      if (!n) {
        out.read_failure = std::move(n.error());
        out.last = true;
        break;
      }
      if (*n == 0) {
        out.last = true;
        break;
      }
    }
    if (out.last) break;
    cut = block_end(out.text, start_quoted_, out.after_cr);
    if (cut.end != std::string::npos) break;
    // No line break yet: read on up to the bound, past which the line is cut and goes on in the
    // next block (the reader of that block goes on with the record it was in).
    if (out.text.size() >= limit) {
      // Never between the CR and the LF of one line break.
      cut = whole_block(out.text, out.text.size() - (out.text.back() == '\r'), start_quoted_, out.after_cr);
      out.mid_line = true;
      break;
    }
    want = std::min(want * 2, limit);
  }
  if (out.last) {
    done_ = true;
    mid_line_ = false;
    return true;
  }
  pending_.assign(out.text, cut.end);
  out.text.resize(cut.end);
  start_quoted_ = cut.quoted_after;
  start_ += cut.end;
  base_ = start_;
  start_line_ += cut.breaks;
  start_after_cr_ = !out.text.empty() && out.text.back() == '\r';
  mid_line_ = out.mid_line;
  return true;
}

void CsvBlockReader::parse(CsvRecordBlock& b, std::optional<CsvCarry> resume) const {
  const CsvBlockText& t = b.text;
  CsvOptions o = options_;
  o.has_headers = false;
  o.first_line = t.first_line;
  o.after_cr = t.after_cr;
  o.skip_bom = t.at_start && options_.skip_bom;
  // A record the text ends inside goes on in the next block, or is lost to the read failure.
  o.more_follows = !t.last || t.read_failure.has_value();
  b.record.clear();
  b.views.clear();
  // Read from a record's start, the records are views of the text; going on with one, they are
  // joined to its fields so far.
  b.viewed = !resume;
  b.ends.assign(1, 0);
  b.failure.reset();
  b.read_failed = false;
  b.carry.reset();
  if (resume) {
    // Read by the pool as going on inside a quoted field: the record's first fields are with the
    // consumer, which trims the record once they are joined.
    if (resume->at.record_line == 0) o.trim_resumed = false;
    o.resume = resume->at;
    // The block keeps its own buffer where there are no fields to go on with.
    if (resume->record.bytes() > 0 || resume->record.size() > 0) b.record = std::move(resume->record);
  }
  CsvReader reader(t.text, std::move(o));
  std::vector<std::string_view>& views = b.views.fields;
  for (;;) {
    auto got = b.viewed ? reader.append_record_views(b.views) : reader.append_record(b.record);
    if (!got) {
      b.failure = std::move(got.error());
      return;
    }
    if (!*got) break;
    b.ends.push_back(b.viewed ? views.size() : b.record.size());
  }
  if (t.read_failure) {
    if (b.viewed)
      views.resize(b.ends.back());
    else
      b.record.truncate(b.ends.back());
    b.failure = t.read_failure;
    b.read_failed = true;
    return;
  }
  if (const auto& at = reader.unfinished()) {
    CsvCarry c;
    c.at = *at;
    if (b.viewed) {
      // The record's fields so far, then the bytes of its unfinished field.
      for (std::size_t i = b.ends.back(); i + 1 < views.size(); ++i) c.record.push_field(views[i]);
      c.record.append_open(views.back());
      views.resize(b.ends.back());
    } else {
      b.record.move_tail(b.ends.back(), c.record);
    }
    b.carry = std::move(c);
  }
}

void CsvBlockReader::decode(CsvRecordBlock& b) const {
  if (mode_ == Mode::Stream) return;
  b.parsed = b.in_quotes = false;
  const Inside inside = inside_long_record_.load(std::memory_order_relaxed);
  if (inside == Inside::Quoted && !b.text.follows_mid_line) {
    // Most likely inside the long quoted field the consumer is in: read as going on in it, from
    // a line not known here (the consumer joins it, or reads the text again where it was not so).
    CsvCarry in_field;
    in_field.at = CsvInRecord{CsvInRecord::At::Quoted, 0, 0, 0};
    parse(b, std::move(in_field));
    b.in_quotes = true;
    return;
  }
  // Certainly (or most likely) inside a record: only the consumer, which has that record, can
  // read it.
  if (b.text.follows_mid_line || inside == Inside::Other) {
    b.record.clear();
    b.views.clear();
    b.viewed = false;
    b.ends.assign(1, 0);
    b.failure.reset();
    b.read_failed = false;
    b.carry.reset();
    return;
  }
  parse(b, std::nullopt);
  b.parsed = true;
}

bool CsvBlockReader::join_quoted(CsvRecordBlock& b) {
  if (!b.in_quotes || !carry_ || carry_->at.at != CsvInRecord::At::Quoted || b.failure) return false;
  if (b.count() == 0 && !b.carry) return false;
  CsvCarry& c = *carry_;
  // The record's bytes with this block's, against the bound (the reading again meets the bound
  // where it is passed).
  std::size_t piece = 0;
  if (b.count() == 0)
    piece = b.carry->record.bytes();
  else
    for (std::size_t i = 0; i < b.ends[1]; ++i) piece += b.record[i].size();
  if (c.at.bytes + piece > options_.max_record_bytes) return false;
  if (b.count() == 0) {
    // The record goes on through the whole block; the block keeps its buffer.
    CsvRecord& more = b.carry->record;
    c.record.append_continued(more, 0, more.size(), true);
    CsvInRecord at = b.carry->at;
    at.record_line = c.at.record_line;
    if (at.quote_line == 0) at.quote_line = c.at.quote_line;
    at.bytes += c.at.bytes;
    c.at = at;
    b.record = std::move(more);
    b.record.clear();
    b.carry.reset();
    return true;
  }
  // The record ends in this block: trimmed once whole, then the block's other records after it.
  CsvRecord records = std::move(c.record);
  carry_.reset();
  records.append_continued(b.record, 0, b.ends[1], false);
  if (options_.trim_fields) trim_csv_fields(records, 0);
  std::vector<std::size_t> ends{0, records.size()};
  for (std::size_t r = 1; r < b.count(); ++r) {
    records.append_continued(b.record, b.ends[r], b.ends[r + 1], false);
    ends.push_back(records.size());
  }
  b.record = std::move(records);
  b.ends = std::move(ends);
  carry_ = std::move(b.carry);
  b.carry.reset();
  return true;
}

bool CsvBlockReader::settle(CsvRecordBlock& b) {
  if (mode_ == Mode::Stream) return false;
  if (!carry_ && b.parsed) {
    carry_ = std::move(b.carry);
    b.carry.reset();
    return false;
  }
  // The block began inside the record the one before left unfinished (or was not read yet).
  const bool went_on = carry_.has_value();
  if (!join_quoted(b)) {
    std::optional<CsvCarry> resume = std::move(carry_);
    carry_.reset();
    parse(b, std::move(resume));
    carry_ = std::move(b.carry);
    b.carry.reset();
  }
  b.parsed = true;
  b.in_quotes = false;
  // A record that went on through this whole block is longer than a block: the blocks read
  // meanwhile most likely lie inside it.
  Inside inside = Inside::No;
  if (went_on && carry_ && b.count() == 0)
    inside = carry_->at.at == CsvInRecord::At::Quoted ? Inside::Quoted : Inside::Other;
  inside_long_record_.store(inside, std::memory_order_relaxed);
  return true;
}

std::uint64_t CsvBlockReader::most_fields_left_out() const { return reader_ ? reader_->most_fields_left_out() : 0; }

CsvRecordCursor::CsvRecordCursor(CsvBlockReader& reader, std::uint64_t limit) : reader_(reader), limit_(limit) {}

std::expected<bool, std::string> CsvRecordCursor::fill(std::uint64_t max, bool keep) {
  next_ = 0;
  block_.clear();
  if (ended_ || records_ >= limit_) return false;
  const std::uint64_t n = std::min(max, limit_ - records_);
  auto more = reader_.read(block_, static_cast<std::size_t>(n), keep);
  if (!more) return std::unexpected(more.error());
  if (!*more) ended_ = true;
  return *more;
}

std::expected<bool, std::string> CsvRecordCursor::next(CsvFields& fields) {
  for (;;) {
    if (next_ < block_.count()) {
      fields = block_.fields(next_++);
      ++records_;
      return true;
    }
    if (block_.failure) return std::unexpected(*block_.failure);
    auto more = fill(kCursorBlockRecords, true);
    if (!more) return std::unexpected(more.error());
    if (!*more) return false;
  }
}

std::expected<std::uint64_t, std::string> CsvRecordCursor::skip(std::uint64_t max) {
  if (max == 0) return 0;
  if (next_ == block_.count()) {
    if (block_.failure) return std::unexpected(*block_.failure);
    auto more = fill(max, false);
    if (!more) return std::unexpected(more.error());
    if (!*more) return 0;
    if (block_.count() == 0) return std::unexpected(*block_.failure);
  }
  const std::uint64_t k = std::min<std::uint64_t>(max, block_.count() - next_);
  next_ += static_cast<std::size_t>(k);
  records_ += k;
  return k;
}

}  // namespace kv::sources
