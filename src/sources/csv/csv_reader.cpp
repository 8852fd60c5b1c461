#include "sources/csv/csv_reader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_scan.h"
#include "core/text.h"

namespace kv::sources {

namespace {

// The first delimiter, CR or LF in [q, e) (`special` marks them), or e; sixteen bytes at a time
// while they last.
const char* next_special(const char* q, const char* e, char delim, const bool* special) {
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi8(delim), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; q + 16 <= e; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (const int m = _mm_movemask_epi8(hit)) return q + __builtin_ctz(static_cast<unsigned>(m));
  }
#else
  (void)delim;
#endif
  while (q < e && !special[static_cast<unsigned char>(*q)]) ++q;
  return q;
}

// The first double quote in [q, e), or e; `breaks` is set where a CR or LF comes before it.
// Sixteen bytes at a time while they last.
const char* next_quote(const char* q, const char* e, bool& breaks) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; q + 16 <= e; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const unsigned at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const unsigned line =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    if (at) {
      if (line & ((at & -at) - 1)) breaks = true;
      return q + __builtin_ctz(at);
    }
    if (line) breaks = true;
  }
#endif
  for (; q < e && *q != '"'; ++q)
    if (*q == '\r' || *q == '\n') breaks = true;
  return q;
}

}  // namespace

std::string csv_source_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> CsvRecord::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

CsvReader::CsvReader(std::string_view text, CsvOptions options) : opt_(options) {
  base_ = text.data();
  end_ = text.size();
  taken_ = end_;
  eof_ = true;
  line_ = opt_.first_line;
  cr_pending_ = opt_.after_cr;
  special_[static_cast<unsigned char>(opt_.delimiter)] = special_['\r'] = special_['\n'] = true;
}

CsvReader::CsvReader(std::unique_ptr<ByteReader> source, CsvOptions options)
    : opt_(options), source_(std::move(source)) {
  line_ = opt_.first_line;
  cr_pending_ = opt_.after_cr;
  if (opt_.buffer_size < 16) opt_.buffer_size = 16;
  buf_.resize(opt_.buffer_size);
  base_ = buf_.data();
  special_[static_cast<unsigned char>(opt_.delimiter)] = special_['\r'] = special_['\n'] = true;
}

// Reads the next chunk into the buffer; false when the source has ended.
std::expected<bool, std::string> CsvReader::refill() {
  if (eof_) return false;
  auto n = source_->read(buf_.data(), buf_.size());
  if (!n) return std::unexpected(n.error());
  base_ = buf_.data();
  pos_ = 0;
  end_ = *n;
  taken_ += *n;
  if (*n == 0) eof_ = true;
  return *n != 0;
}

// Skips a UTF-8 byte-order mark at the very start of the data.
std::expected<void, std::string> CsvReader::start() {
  started_ = true;
  if (source_) {
    // Gather the first three bytes (a source may hand them over in pieces).
    while (end_ - pos_ < 3 && !eof_) {
      auto n = source_->read(buf_.data() + end_, buf_.size() - end_);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) eof_ = true;
      end_ += *n;
      taken_ += *n;
    }
  }
  if (opt_.skip_bom && end_ - pos_ >= 3 && std::memcmp(base_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
  return {};
}

void CsvReader::count_lines_in(const char* a, const char* b) {
  const std::string_view text(a, static_cast<std::size_t>(b - a));
  // Every CR and every LF ends a line, save an LF right after a CR (here or just before the text).
  std::uint64_t lines = bytes::count_byte(text, '\n');
  if (cr_pending_ && text.front() == '\n') --lines;
  for (const char* p = a; (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(b - p))));) {
    ++p;
    if (p == b || *p != '\n') ++lines;  // a CR LF was counted at its LF
  }
  line_ += lines;
  cr_pending_ = text.back() == '\r';
}

std::unexpected<std::string> CsvReader::fail(std::string what) {
  failed_ = opt_.source_name.empty() ? std::move(what) : opt_.source_name + ": " + what;
  return std::unexpected(failed_);
}

// One record as `parse` reads it: where the reading stands in the record (a state the steps below
// move between), and where its fields go (into a record, nowhere, or views of the text). Fields
// past `keep_fields` are counted, not kept: their bytes still count against the bound. The steps
// are inlined into the one loop of `run`, which is the CSV reader's hot path.
template <auto I>
class CsvReader::RecordParse {
 public:
  RecordParse(CsvReader& reader, CsvRecord* rec, CsvRecordViews* views)
      : r_(reader),
        rec_(rec),
        views_(views),
        delim_(reader.opt_.delimiter),
        record_line_(reader.line_),
        quote_line_(reader.line_),
        keep_all_(reader.opt_.keep_fields == SIZE_MAX) {
    if (r_.opt_.resume) resume(*r_.opt_.resume);
    first_field_ = fields_kept();
  }

  [[gnu::always_inline]] std::expected<bool, std::string> run() {
    for (;;) {
      if (r_.pos_ == r_.end_) {
        auto more = r_.refill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return end_of_data();
      }
      const char* p = r_.base_ + r_.pos_;
      const char* const e = r_.base_ + r_.end_;
      Step step = Step::More;
      switch (st_) {
        case State::StartRecord:
          if (!skip_blank_lines(p, e)) break;
          [[fallthrough]];
        case State::StartField:
          if (open_quote(p)) break;
          [[fallthrough]];
        case State::InField:
          step = unquoted_fields(p, e);
          break;
        case State::InQuoted:
          step = quoted_text(p, e);
          break;
        case State::AfterQuote:
          step = after_quote(p);
          break;
      }
      if (step == Step::TooLong) return too_long();
      r_.pos_ = static_cast<std::size_t>(p - r_.base_);
      if (step == Step::Ended) return true;
    }
  }

 private:
  static constexpr bool Keep = I == Into::Record, Viewed = I == Into::Views;
  enum class State : std::uint8_t { StartRecord, StartField, InField, InQuoted, AfterQuote };
  // What a step leaves: more of the record to read, the record ended, or the record over the bound.
  enum class Step : std::uint8_t { More, Ended, TooLong };

  // Going on with the record an earlier piece of the text left unfinished.
  [[gnu::always_inline]] void resume(const CsvInRecord& in) {
    using At = CsvInRecord::At;
    st_ = in.at == At::FieldStart ? State::StartField
          : in.at == At::Unquoted ? State::InField
          : in.at == At::Quoted   ? State::InQuoted
                                  : State::AfterQuote;
    record_line_ = r_.record_line_ = in.record_line;
    quote_line_ = in.quote_line;
    record_bytes_ = in.bytes;
    r_.opt_.resume.reset();
  }

  // The line breaks before a record are passed over; false when the text ends first.
  [[gnu::always_inline]] bool skip_blank_lines(const char*& p, const char* e) {
    const char* q = p;
    while (q < e && (*q == '\r' || *q == '\n')) ++q;
    r_.count_lines(p, q);
    p = q;
    if (p == e) return false;
    r_.cr_pending_ = false;
    record_line_ = r_.record_line_ = r_.line_;
    st_ = State::StartField;
    return true;
  }

  // A field that opens with a quote: true, and the reading goes on inside the quotes.
  [[gnu::always_inline]] bool open_quote(const char*& p) {
    if (*p != '"') {
      st_ = State::InField;
      return false;
    }
    quote_line_ = r_.line_;
    r_.cr_pending_ = false;  // after a CR delimiter: a LF after the quote is a line break of its own
    ++p;
    st_ = State::InQuoted;
    return true;
  }

  // Unquoted fields one after the other, read here without going round the states: up to the
  // record's end, a field that opens with a quote, or the end of the text.
  [[gnu::always_inline]] Step unquoted_fields(const char*& p, const char* e) {
    for (;;) {
      const char* q = next_special(p, e, delim_, r_.special_);
      if (!append(p, q)) return Step::TooLong;
      if (q != p) r_.cr_pending_ = false;
      p = q;
      if (q == e) return Step::More;
      const char c = *q;
      p = q + 1;
      end_field();
      if (c != delim_) {
        r_.count_lines(q, p);
        return Step::Ended;
      }
      end_delimiter(q);
      if (p == e || *p == '"') {
        st_ = State::StartField;
        return Step::More;
      }
    }
  }

  // Text inside quotes, up to the next quote or the end of the text.
  [[gnu::always_inline]] Step quoted_text(const char*& p, const char* e) {
    bool breaks = false;
    const char* q = next_quote(p, e, breaks);
    if (!append(p, q)) return Step::TooLong;
    // Text without a line break ends none, and leaves no CR before what follows.
    if (breaks)
      r_.count_lines(p, q);
    else if (q != p)
      r_.cr_pending_ = false;
    p = q;
    if (q < e) {
      // The quote stands between a CR before it and a LF after it: they are two line breaks.
      r_.cr_pending_ = false;
      ++p;
      st_ = State::AfterQuote;
    }
    return Step::More;
  }

  // The byte after a quote that closed a quoted text: a doubled quote, kept as one; the field's
  // end; the record's end; or text after the closing quote, kept as it is.
  [[gnu::always_inline]] Step after_quote(const char*& p) {
    const char c = *p;
    if (c == '"') {
      if (!append(p, p + 1)) return Step::TooLong;
      r_.cr_pending_ = false;
      ++p;
      st_ = State::InQuoted;
    } else if (c == delim_) {
      end_delimiter(p);
      ++p;
      end_field();
      st_ = State::StartField;
    } else if (c == '\r' || c == '\n') {
      r_.count_lines(p, p + 1);
      ++p;
      end_field();
      return Step::Ended;
    } else {
      st_ = State::InField;
    }
    return Step::More;
  }

  // The data has ended: with the record its last field ends, or (more follows) it stays
  // unfinished for the reader of the text that follows; a quoted field still open is an error.
  [[gnu::always_inline]] std::expected<bool, std::string> end_of_data() {
    if (st_ == State::StartRecord) return false;
    if (r_.opt_.more_follows) {
      using At = CsvInRecord::At;
      const At at = st_ == State::StartField ? At::FieldStart
                    : st_ == State::InField  ? At::Unquoted
                    : st_ == State::InQuoted ? At::Quoted
                                             : At::AfterQuote;
      r_.unfinished_ = CsvInRecord{at, record_line_, quote_line_, record_bytes_};
      if constexpr (Viewed) views_->fields.push_back(kept_field() ? field_so_far() : std::string_view());
      return false;
    }
    if (st_ == State::InQuoted && r_.opt_.unclosed_quote_is_error) {
      return r_.fail("the quoted field that opens on line " + std::to_string(quote_line_) +
                     " is not closed before the end of the file");
    }
    end_field();
    return true;
  }

  [[gnu::always_inline]] std::unexpected<std::string> too_long() {
    return r_.fail("the record that starts on line " + std::to_string(record_line_) + " is longer than " +
                   std::to_string(r_.opt_.max_record_bytes) + " bytes, the most one record may hold");
  }

  // A delimiter that is a CR or a LF is still a line break of the file.
  [[gnu::always_inline]] void end_delimiter(const char* at) {
    if (delim_ == '\r' || delim_ == '\n')
      r_.count_lines(at, at + 1);
    else
      r_.cr_pending_ = false;
  }

  [[gnu::always_inline]] std::size_t fields_kept() const {
    if constexpr (Keep)
      return rec_->ends_.size();
    else if constexpr (Viewed)
      return views_->fields.size();
    else
      return 0;
  }
  [[gnu::always_inline]] bool kept_field() const {
    return keep_all_ || fields_kept() - first_field_ < r_.opt_.keep_fields;
  }

  // Views: the field's bytes so far.
  [[gnu::always_inline]] std::string_view field_so_far() const {
    return made_ ? std::string_view(views_->made).substr(made_from_)
                 : std::string_view(piece_, static_cast<std::size_t>(piece_end_ - piece_));
  }

  [[gnu::always_inline]] void end_field() {
    if constexpr (Keep || Viewed) {
      if (kept_field()) {
        if constexpr (Keep) {
          rec_->ends_.push_back(rec_->data_.size());
        } else {
          const std::string_view f = field_so_far();
          views_->fields.push_back(r_.opt_.trim_fields ? text::trim(f) : f);
          piece_ = piece_end_ = nullptr;
          made_ = false;
        }
      } else {
        r_.most_left_out_ = std::max(r_.most_left_out_, ++left_out_);
      }
    }
  }

  // Bytes [a, b) of the field; false when the record grows past the bound.
  [[gnu::always_inline]] bool append(const char* a, const char* b) {
    record_bytes_ += static_cast<std::size_t>(b - a);
    if (record_bytes_ > r_.opt_.max_record_bytes) return false;
    if constexpr (Keep) {
      if (kept_field()) rec_->data_.append(a, static_cast<std::size_t>(b - a));
    } else if constexpr (Viewed) {
      if (!kept_field() || a == b) return true;
      if (made_) {
        views_->made.append(a, static_cast<std::size_t>(b - a));
      } else if (piece_ == piece_end_ || piece_end_ == a) {
        if (piece_ == piece_end_) piece_ = a;
        piece_end_ = b;
      } else {
        // Each byte of the text is made at most once, so room for the whole text never moves.
        if (views_->made.empty()) views_->made.reserve(r_.end_);
        made_from_ = views_->made.size();
        views_->made.append(piece_, static_cast<std::size_t>(piece_end_ - piece_));
        views_->made.append(a, static_cast<std::size_t>(b - a));
        made_ = true;
      }
    }
    return true;
  }

  CsvReader& r_;
  CsvRecord* const rec_;
  CsvRecordViews* const views_;
  const char delim_;
  State st_ = State::StartRecord;
  std::uint64_t record_line_, quote_line_;
  std::size_t record_bytes_ = 0;
  std::size_t first_field_ = 0;
  std::uint64_t left_out_ = 0;
  const bool keep_all_;
  // Views: the field's bytes so far, one run of the text [piece_, piece_end_), or, once they are
  // not, made in views_->made from `made_from_` on.
  const char* piece_ = nullptr;
  const char* piece_end_ = nullptr;
  bool made_ = false;
  std::size_t made_from_ = 0;
};

template <CsvReader::Into I>
std::expected<bool, std::string> CsvReader::parse(CsvRecord* rec, bool appending, CsvRecordViews* views) {
  if (!failed_.empty()) return std::unexpected(failed_);
  if (!started_)
    if (auto s = start(); !s) return std::unexpected(s.error());
  if constexpr (I == Into::Record)
    if (!appending) rec->clear();
  unfinished_.reset();
  return RecordParse<I>(*this, rec, views).run();
}

std::expected<void, std::string> CsvReader::ensure_header() {
  if (!opt_.has_headers || header_read_) return {};
  header_read_ = true;
  auto r = parse<Into::Record>(&header_);
  if (!r) return std::unexpected(r.error());
  // A first line of blanks names no column: the file has no header row (sources/csv/csv_shape.h).
  if (names_no_column(header_)) header_.clear();
  return {};
}

bool names_no_column(const CsvRecord& header) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (!text::trim_white_space(header[i]).empty()) return false;
  return true;
}

std::expected<const CsvRecord*, std::string> CsvReader::headers() {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  return &header_;
}

// Each field is moved down over what was cut before it.
void trim_csv_fields(CsvRecord& rec, std::size_t first) {
  std::size_t from = first ? rec.ends_[first - 1] : 0, to = from;
  for (std::size_t k = first; k < rec.ends_.size(); ++k) {
    std::size_t& end = rec.ends_[k];
    const std::string_view t = text::trim(std::string_view(rec.data_.data() + from, end - from));
    const std::size_t at = static_cast<std::size_t>(t.data() - rec.data_.data());
    if (at != to && !t.empty()) std::memmove(rec.data_.data() + to, t.data(), t.size());
    from = end;
    to += t.size();
    end = to;
  }
  rec.data_.resize(to);
}

std::expected<bool, std::string> CsvReader::read_record(CsvRecord& rec) {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  auto r = parse<Into::Record>(&rec);
  if (!r || !*r || !opt_.trim_fields) return r;
  trim_csv_fields(rec, 0);
  return true;
}

std::expected<bool, std::string> CsvReader::append_record(CsvRecord& rec) {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  // A record gone on with starts at the front of `rec`.
  const bool resumed = opt_.resume.has_value();
  const std::size_t fields = resumed ? 0 : rec.size();
  auto r = parse<Into::Record>(&rec, true);
  if (!r || !*r) {
    if (!unfinished_) rec.truncate(fields);
    return r;
  }
  if (opt_.trim_fields && (!resumed || opt_.trim_resumed)) trim_csv_fields(rec, fields);
  return true;
}

std::expected<bool, std::string> CsvReader::append_record_views(CsvRecordViews& views) {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  const std::size_t fields = views.fields.size();
  auto r = parse<Into::Views>(nullptr, true, &views);
  if ((!r || !*r) && !unfinished_) views.fields.resize(fields);
  return r;
}

std::expected<bool, std::string> CsvReader::skip_record() {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  return parse<Into::Nothing>(nullptr);
}

}  // namespace kv::sources
