#include "sources/csv_chunks.h"

#include <algorithm>
#include <cstring>

namespace kv::sources {

// Hands the source's bytes to the chunker's reader and keeps a copy of them for the chunks.
class CsvChunker::Tee final : public ByteReader {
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

CsvOptions chunk_options(const CsvOptions& options, const CsvChunk& chunk) {
  CsvOptions o = options;
  o.has_headers = false;
  o.first_line = chunk.first_line;
  o.after_cr = chunk.after_cr;
  o.skip_bom = chunk.at_start && options.skip_bom;
  return o;
}

CsvChunker::CsvChunker(std::unique_ptr<ByteReader> source, CsvOptions options, Mode mode) : options_(std::move(options)), mode_(mode) {
  if (mode == Mode::Records) {
    reader_ = std::make_unique<CsvReader>(std::move(source), options_);
  } else {
    CsvOptions scan = options_;
    scan.trim_fields = false;
    auto tee = std::make_unique<Tee>(std::move(source), pending_);
    tee_ = tee.get();
    reader_ = std::make_unique<CsvReader>(std::move(tee), scan);
  }
  start_line_ = options_.first_line;
  start_after_cr_ = options_.after_cr;
}

CsvChunker::~CsvChunker() = default;

std::expected<const CsvRecord*, std::string> CsvChunker::headers() {
  auto h = reader_->headers();
  if (!h) return h;
  start_ = reader_->consumed();
  start_line_ = reader_->next_line();
  start_after_cr_ = reader_->after_cr();
  return h;
}

std::expected<bool, std::string> CsvChunker::peek_first_record(CsvRecord& rec) {
  auto got = reader_->read_record(rec);
  if (got && *got) {
    ++peeked_;
    if (mode_ == Mode::Records) peeked_record_ = rec;
  }
  return got;
}

std::expected<bool, std::string> CsvChunker::read_record(CsvRecord& rec) {
  if (peeked_record_) {
    rec = std::move(*peeked_record_);
    peeked_record_.reset();
    return true;
  }
  return reader_->read_record(rec);
}

std::expected<bool, std::string> CsvChunker::append_record(CsvRecord& rec) {
  if (peeked_record_) {
    for (std::size_t i = 0; i < peeked_record_->size(); ++i) rec.push_field((*peeked_record_)[i]);
    peeked_record_.reset();
    return true;
  }
  return reader_->append_record(rec);
}

std::expected<bool, std::string> CsvChunker::next(CsvChunk& out, std::size_t max_records, std::size_t max_bytes) {
  out.records = peeked_;
  peeked_ = 0;
  out.read_failure.reset();
  if (done_) return false;
  if (max_records == 0) max_records = 1;
  std::uint64_t end = reader_->consumed();
  bool failed = false;
  while (out.records < max_records && end - start_ < max_bytes) {
    auto r = reader_->skip_record();
    if (!r) {
      if (reader_->failed()) {
        // Everything read so far: the chunk's parser meets the same error at the same place.
        end = base_ + pending_.size();
        failed = true;
      } else {
        out.read_failure = std::move(r.error());
      }
      done_ = true;
      break;
    }
    if (!*r) {
      done_ = true;
      break;
    }
    ++out.records;
    end = reader_->consumed();
  }
  if (out.records == 0 && !failed && !out.read_failure) return false;
  out.text.assign(pending_.data() + (start_ - base_), static_cast<std::size_t>(end - start_));
  out.first_line = start_line_;
  out.after_cr = start_after_cr_;
  out.at_start = start_ == 0;
  start_ = end;
  start_line_ = reader_->next_line();
  start_after_cr_ = reader_->after_cr();
  // Drop what every chunk has taken, once it is a good part of what is kept.
  const std::size_t used = static_cast<std::size_t>(start_ - base_);
  if (used >= (std::size_t{1} << 20) && used * 2 >= pending_.size()) {
    pending_.erase(0, used);
    base_ = start_;
  }
  return true;
}

namespace {

// The line breaks in `text` (CR, LF and CR LF each one), the byte before it a CR when `after_cr`.
std::uint64_t line_breaks(std::string_view text, bool after_cr) {
  if (text.empty()) return 0;
  if (!std::memchr(text.data(), '\r', text.size()))
    return count_line_feeds(text) - (after_cr && text[0] == '\n');
  std::uint64_t n = 0;
  bool cr = after_cr;
  for (char c : text) {
    if (c == '\r' || (c == '\n' && !cr)) ++n;
    cr = c == '\r';
  }
  return n;
}

}  // namespace

std::expected<bool, std::string> CsvChunker::next_span(CsvSpan& out, std::size_t bytes) {
  if (done_) return false;
  out.text.assign(pending_, static_cast<std::size_t>(start_ - base_));
  pending_.clear();
  base_ = start_;
  out.first_line = start_line_;
  out.after_cr = start_after_cr_;
  out.at_start = start_ == 0;
  out.last = false;
  out.read_failure.reset();
  out.mid_line = false;
  const std::size_t carried = out.text.size();
  if (bytes == 0) bytes = 1;
  const std::size_t limit = std::max(bytes, 2 * std::max<std::size_t>(options_.max_record_bytes, 1));
  std::size_t want = bytes;
  // The text up to the end of the last line break read, or npos.
  std::size_t cut = std::string::npos;
  for (;;) {
    while (out.text.size() - carried < want) {
      const std::size_t at = out.text.size(), room = want - (at - carried);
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
    // A CR at the very end may be the first half of a CR LF: it is a cut only at the end of the text.
    for (std::size_t i = out.text.size(); i-- > 0;) {
      const char c = out.text[i];
      if (c == '\n' || (c == '\r' && (i + 1 < out.text.size() || out.last))) {
        cut = i + 1;
        break;
      }
    }
    if (out.last || cut != std::string::npos) break;
    // No line break yet: read on, up to a bound past which the line is handed on unfinished (its
    // parse then meets the record bound without the rest of the file read into memory).
    if (out.text.size() - carried >= limit) {
      cut = out.text.size();
      out.mid_line = true;
      break;
    }
    want = std::min(want * 2, limit);
  }
  if (out.last && !out.read_failure) {
    done_ = true;
    return true;
  }
  if (out.last) {
    // What follows the last line break before the failure is an unfinished record: it is dropped.
    done_ = true;
    out.text.resize(cut == std::string::npos ? 0 : cut);
    return true;
  }
  pending_.assign(out.text, cut);
  out.text.resize(cut);
  start_ += cut;
  base_ = start_;
  start_line_ += line_breaks(out.text, out.after_cr);
  start_after_cr_ = out.text.back() == '\r';
  return true;
}

CsvSpanParse parse_csv_span(const CsvSpan& span, const CsvOptions& options, CsvRecord& rec, std::vector<std::size_t>& ends) {
  CsvOptions o = options;
  o.has_headers = false;
  o.first_line = span.first_line;
  o.after_cr = span.after_cr;
  o.skip_bom = span.at_start && options.skip_bom;
  CsvReader reader(span.text, o);
  CsvSpanParse out;
  // The unfinished record that starts at `at` (on `line`), for the next span to go on with.
  auto carry_from = [&](std::uint64_t at, std::uint64_t line, bool after_cr) {
    CsvSpan c;
    c.text.assign(span.text, static_cast<std::size_t>(at));
    c.first_line = line;
    c.after_cr = after_cr;
    c.at_start = span.at_start && at == 0;
    out.carry = std::move(c);
  };
  for (;;) {
    // Where the next record starts, should the span end inside it.
    const std::uint64_t at = reader.consumed(), line = reader.next_line();
    const bool after_cr = reader.after_cr();
    auto got = reader.append_record(rec);
    if (got && !*got) break;
    if (got && span.mid_line && reader.consumed() == span.text.size()) {
      // The record ran to the end of a span cut inside a line: it goes on in the next.
      rec.truncate(ends.back());
      carry_from(at, line, after_cr);
      break;
    }
    if (got) {
      ends.push_back(rec.size());
      continue;
    }
    if (reader.ended_in_quotes() && (!span.last || span.read_failure)) {
      if (!span.last) carry_from(at, line, after_cr);
    } else {
      out.failure = std::move(got.error());
      return out;
    }
    break;
  }
  if (span.read_failure) out.failure = *span.read_failure;
  return out;
}

void join_csv_spans(CsvSpan&& carry, CsvSpan& next) {
  carry.text += next.text;
  carry.last = next.last;
  carry.mid_line = next.mid_line;
  carry.read_failure = std::move(next.read_failure);
  next = std::move(carry);
}

}  // namespace kv::sources
