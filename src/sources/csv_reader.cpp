/*
 * Turns CSV text into records with a state machine that works through the window of bytes from
 * `pos_` to `end_`. A data read or skip first has `ensure_header` take the header record, then
 * runs `parse`, which keeps the fields or just passes over them. `parse` copies field text into
 * the record before it calls `refill`, which overwrites the buffer, and its state outlasts the
 * refill, so a field may span several buffers. Headers, reads and skips all advance the same
 * `pos_`.
 */
#include "sources/csv_reader.h"

#include <cstring>

#include "core/text.h"


namespace kv::sources {

std::vector<std::string> CsvRecord::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

CsvReader::CsvReader(std::string_view text, CsvOptions options) : opt_(options) {
  base_ = text.data();
  end_ = text.size();
  // Text in memory counts as ended from the outset, so `refill` never touches the null `source_`.
  eof_ = true;
  special_[static_cast<unsigned char>(opt_.delimiter)] = special_['\r'] = special_['\n'] = true;
}

CsvReader::CsvReader(std::unique_ptr<ByteReader> source, CsvOptions options)
    : opt_(options), source_(std::move(source)) {
  // `start` needs room for three bytes; in a full buffer, a read of nothing would pass for the end
  // of the data.
  if (opt_.buffer_size < 16) opt_.buffer_size = 16;
  buf_.resize(opt_.buffer_size);
  base_ = buf_.data();
  // The double quote is left out of the table, so inside an unquoted field it is plain text.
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
    }
  }
  if (end_ - pos_ >= 3 && std::memcmp(base_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
  return {};
}

template <bool Keep>
std::expected<bool, std::string> CsvReader::parse(CsvRecord* rec) {
  if (!started_)
    if (auto s = start(); !s) return std::unexpected(s.error());
  if constexpr (Keep) rec->clear();
  enum { StartRecord, StartField, InField, InQuoted, AfterQuote } st = StartRecord;
  const char delim = opt_.delimiter;
  auto end_field = [&] {
    if constexpr (Keep) rec->ends_.push_back(rec->data_.size());
  };
  auto append = [&](const char* a, const char* b) {
    if constexpr (Keep) rec->data_.append(a, static_cast<std::size_t>(b - a));
  };
  for (;;) {
    if (pos_ == end_) {
      auto more = refill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // Between records the end yields nothing; in any other state it closes the open record, so
        // `a,` without a line break gives two fields, the second empty.
        if (st == StartRecord) return false;
        end_field();
        return true;
      }
    }
    const char* p = base_ + pos_;
    const char* e = base_ + end_;
    switch (st) {
      // This also takes the LF of a CR LF, since the record before ended at the CR, even when a
      // refill falls between the two.
      case StartRecord:
        while (p < e && (*p == '\r' || *p == '\n')) ++p;
        if (p == e) break;
        st = StartField;
        [[fallthrough]];
      case StartField:
        if (*p == '"') {
          ++p;
          st = InQuoted;
          break;
        }
        st = InField;
        [[fallthrough]];
      case InField: {
        const char* q = p;
        while (q < e && !special_[static_cast<unsigned char>(*q)]) ++q;
        append(p, q);
        p = q;
        if (q == e) break;
        char c = *q;
        p = q + 1;
        end_field();
        if (c == delim) {
          st = StartField;
          break;
        }
        pos_ = static_cast<std::size_t>(p - base_);
        return true;
      }
      case InQuoted: {
        const void* hit = std::memchr(p, '"', static_cast<std::size_t>(e - p));
        const char* q = hit ? static_cast<const char*>(hit) : e;
        append(p, q);
        p = q;
        if (q < e) {
          ++p;
          st = AfterQuote;
        }
        break;
      }
      // Only the byte after a quote tells whether the field closed, and it may come with the next
      // buffer: `"a""b"` gives `a"b`.
      case AfterQuote: {
        char c = *p;
        if (c == '"') {
          if constexpr (Keep) rec->data_.push_back('"');
          ++p;
          st = InQuoted;
        } else if (c == delim) {
          ++p;
          end_field();
          st = StartField;
        } else if (c == '\r' || c == '\n') {
          ++p;
          end_field();
          pos_ = static_cast<std::size_t>(p - base_);
          return true;
        } else {
          // `p` stays put, so `InField` takes this byte too: `"ab"c` gives `abc`.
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
  auto r = parse<true>(&header_);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<const CsvRecord*, std::string> CsvReader::headers() {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  return &header_;
}

std::expected<bool, std::string> CsvReader::read_record(CsvRecord& rec) {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  auto r = parse<true>(&rec);
  if (!r || !*r || !opt_.trim_fields) return r;
  // Trimming moves the field ends, so the record is packed anew: " a " and "b", with ends 3 and 4,
  // become "a" and "b" with ends 1 and 2.
  CsvRecord trimmed;
  trimmed.data_.reserve(rec.data_.size());
  for (std::size_t i = 0; i < rec.size(); ++i) trimmed.push_field(text::trim(rec[i]));
  rec = std::move(trimmed);
  return true;
}

std::expected<bool, std::string> CsvReader::skip_record() {
  if (auto h = ensure_header(); !h) return std::unexpected(h.error());
  return parse<false>(nullptr);
}

}  // namespace kv::sources
