#include "sources/csv/csv_reader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    const unsigned line = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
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
  if (!std::memchr(a, '\r', static_cast<std::size_t>(b - a))) {
    line_ += static_cast<std::uint64_t>(std::count(a, b, '\n'));
    if (cr_pending_ && *a == '\n') --line_;
    cr_pending_ = false;
    return;
  }
  for (const char* p = a; p < b; ++p) {
    if (*p == '\r') ++line_;
    else if (*p == '\n' && !cr_pending_) ++line_;
    cr_pending_ = *p == '\r';
  }
}

std::unexpected<std::string> CsvReader::fail(std::string what) {
  failed_ = opt_.source_name.empty() ? std::move(what) : opt_.source_name + ": " + what;
  return std::unexpected(failed_);
}

template <CsvReader::Into I>
std::expected<bool, std::string> CsvReader::parse(CsvRecord* rec, bool appending, CsvRecordViews* views) {
  constexpr bool Keep = I == Into::Record, Viewed = I == Into::Views;
  if (!failed_.empty()) return std::unexpected(failed_);
  if (!started_)
    if (auto s = start(); !s) return std::unexpected(s.error());
  if constexpr (Keep)
    if (!appending) rec->clear();
  enum { StartRecord, StartField, InField, InQuoted, AfterQuote } st = StartRecord;
  const char delim = opt_.delimiter;
  std::uint64_t record_line = line_, quote_line = line_;
  std::size_t record_bytes = 0;
  unfinished_.reset();
  if (opt_.resume) {
    // Going on with the record an earlier piece of the text left unfinished.
    using At = CsvInRecord::At;
    const CsvInRecord& r = *opt_.resume;
    st = r.at == At::FieldStart ? StartField : r.at == At::Unquoted ? InField : r.at == At::Quoted ? InQuoted : AfterQuote;
    record_line = record_line_ = r.record_line;
    quote_line = r.quote_line;
    record_bytes = r.bytes;
    opt_.resume.reset();
  }
  // Fields past `keep_fields` are counted, not kept: their bytes still count against the bound.
  auto fields_kept = [&] {
    if constexpr (Keep) return rec->ends_.size();
    else if constexpr (Viewed) return views->fields.size();
    else return std::size_t{0};
  };
  const std::size_t first_field = fields_kept();
  std::uint64_t left_out = 0;
  const bool keep_all = opt_.keep_fields == SIZE_MAX;
  auto kept_field = [&] { return keep_all || fields_kept() - first_field < opt_.keep_fields; };
  // Views: the field's bytes so far, one run of the text [piece, piece_end), or, once they are
  // not, made in views->made from `made_from` on.
  const char* piece = nullptr;
  const char* piece_end = nullptr;
  bool made = false;
  std::size_t made_from = 0;
  auto field_so_far = [&] {
    return made ? std::string_view(views->made).substr(made_from) : std::string_view(piece, static_cast<std::size_t>(piece_end - piece));
  };
  auto end_field = [&] {
    if constexpr (Keep || Viewed) {
      if (kept_field()) {
        if constexpr (Keep) {
          rec->ends_.push_back(rec->data_.size());
        } else {
          const std::string_view f = field_so_far();
          views->fields.push_back(opt_.trim_fields ? text::trim(f) : f);
          piece = piece_end = nullptr;
          made = false;
        }
      } else {
        most_left_out_ = std::max(most_left_out_, ++left_out);
      }
    }
  };
  auto append = [&](const char* a, const char* b) -> bool {
    record_bytes += static_cast<std::size_t>(b - a);
    if (record_bytes > opt_.max_record_bytes) return false;
    if constexpr (Keep) {
      if (kept_field()) rec->data_.append(a, static_cast<std::size_t>(b - a));
    } else if constexpr (Viewed) {
      if (!kept_field() || a == b) return true;
      if (made) {
        views->made.append(a, static_cast<std::size_t>(b - a));
      } else if (piece == piece_end || piece_end == a) {
        if (piece == piece_end) piece = a;
        piece_end = b;
      } else {
        // Each byte of the text is made at most once, so room for the whole text never moves.
        if (views->made.empty()) views->made.reserve(end_);
        made_from = views->made.size();
        views->made.append(piece, static_cast<std::size_t>(piece_end - piece));
        views->made.append(a, static_cast<std::size_t>(b - a));
        made = true;
      }
    }
    return true;
  };
  // A delimiter that is a CR or a LF is still a line break of the file.
  auto end_delimiter = [&](const char* at) {
    if (delim == '\r' || delim == '\n') count_lines(at, at + 1);
    else cr_pending_ = false;
  };
  auto too_long = [&] {
    return fail("the record that starts on line " + std::to_string(record_line) + " is longer than " +
                std::to_string(opt_.max_record_bytes) + " bytes, the most one record may hold");
  };
  for (;;) {
    if (pos_ == end_) {
      auto more = refill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (st == StartRecord) return false;
        if (opt_.more_follows) {
          using At = CsvInRecord::At;
          const At at = st == StartField ? At::FieldStart : st == InField ? At::Unquoted : st == InQuoted ? At::Quoted : At::AfterQuote;
          unfinished_ = CsvInRecord{at, record_line, quote_line, record_bytes};
          if constexpr (Viewed) views->fields.push_back(kept_field() ? field_so_far() : std::string_view());
          return false;
        }
        if (st == InQuoted && opt_.unclosed_quote_is_error) {
          return fail("the quoted field that opens on line " + std::to_string(quote_line) +
                      " is not closed before the end of the file");
        }
        end_field();
        return true;
      }
    }
    const char* p = base_ + pos_;
    const char* e = base_ + end_;
    switch (st) {
      case StartRecord: {
        const char* q = p;
        while (q < e && (*q == '\r' || *q == '\n')) ++q;
        count_lines(p, q);
        p = q;
        if (p == e) break;
        cr_pending_ = false;
        record_line = record_line_ = line_;
        st = StartField;
        [[fallthrough]];
      }
      case StartField:
        if (*p == '"') {
          quote_line = line_;
          cr_pending_ = false;  // after a CR delimiter: a LF after the quote is a line break of its own
          ++p;
          st = InQuoted;
          break;
        }
        st = InField;
        [[fallthrough]];
      case InField: {
        // Unquoted fields one after the other are read here, without going round the states.
        for (;;) {
          const char* q = next_special(p, e, delim, special_);
          if (!append(p, q)) return too_long();
          if (q != p) cr_pending_ = false;
          p = q;
          if (q == e) break;
          const char c = *q;
          p = q + 1;
          end_field();
          if (c != delim) {
            count_lines(q, p);
            pos_ = static_cast<std::size_t>(p - base_);
            return true;
          }
          end_delimiter(q);
          if (p == e || *p == '"') {
            st = StartField;
            break;
          }
        }
        break;
      }
      case InQuoted: {
        bool breaks = false;
        const char* q = next_quote(p, e, breaks);
        if (!append(p, q)) return too_long();
        // Text without a line break ends none, and leaves no CR before what follows.
        if (breaks) count_lines(p, q);
        else if (q != p) cr_pending_ = false;
        p = q;
        if (q < e) {
          // The quote stands between a CR before it and a LF after it: they are two line breaks.
          cr_pending_ = false;
          ++p;
          st = AfterQuote;
        }
        break;
      }
      case AfterQuote: {
        char c = *p;
        if (c == '"') {
          if (!append(p, p + 1)) return too_long();
          cr_pending_ = false;
          ++p;
          st = InQuoted;
        } else if (c == delim) {
          end_delimiter(p);
          ++p;
          end_field();
          st = StartField;
        } else if (c == '\r' || c == '\n') {
          count_lines(p, p + 1);
          ++p;
          end_field();
          pos_ = static_cast<std::size_t>(p - base_);
          return true;
        } else {
          st = InField;  // text after a closing quote is kept as it is
        }
        break;
      }
    }
    pos_ = static_cast<std::size_t>(p - base_);
  }
}

std::expected<void, std::string> CsvReader::ensure_header() {
  if (!opt_.has_headers || header_read_) return {};
  header_read_ = true;
  auto r = parse<Into::Record>(&header_);
  if (!r) return std::unexpected(r.error());
  return {};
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
