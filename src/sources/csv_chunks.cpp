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
    reader_ = std::make_unique<CsvReader>(std::make_unique<Tee>(std::move(source), pending_), scan);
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

}  // namespace kv::sources
