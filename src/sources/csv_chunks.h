// Cuts the text of a CSV file into chunks that end between records, so that each chunk can be
// parsed on its own (on any thread, by a `CsvReader` over the chunk with `chunk_options`) into
// exactly the records, fields, line numbers and errors that one reader gives the whole text.
// The cutting reads the text once with the reader's own rules (quotes, CR, LF and CR LF, blank
// lines, the record bound) without keeping fields, so a quote that opens a field spanning lines
// never ends a chunk, and a literal quote inside an unquoted field never starts one.
// A chunker is used by one thread at a time; the chunks it hands out are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/csv_reader.h"
#include "sources/text_decoding.h"

namespace kv::sources {

struct CsvChunk {
  std::string text;
  std::uint64_t first_line = 1;  // the line of the text's first byte
  bool after_cr = false;         // the byte before the text was a CR
  bool at_start = false;         // the text starts the file (a byte-order mark there is skipped)
  std::size_t records = 0;       // the records that parse whole out of the text
  // The source failed to read after this chunk's records: the text of that failure. A failure of
  // the reader's own (an unclosed quote, a record over the bound) is not here: parsing the chunk
  // meets it after its records, as the whole-text reader does.
  std::optional<std::string> read_failure;
};

// The reader options for parsing `chunk` alone under the file's `options`.
CsvOptions chunk_options(const CsvOptions& options, const CsvChunk& chunk);

// A span of the text cut right after a line break, without reading it as CSV: whether that line
// break ended a record or lies inside a quoted field is known only once the span before it has
// been parsed. Spans are parsed on any thread as if they started between records
// (`parse_csv_span`); where the span before ended inside a quoted field, its unfinished record
// is carried into this span and the two are parsed again, in order. A span never ends between
// the CR and the LF of one line break.
struct CsvSpan {
  std::string text;
  std::uint64_t first_line = 1;  // the line of the text's first byte (line breaks count wherever they are)
  bool after_cr = false;         // the byte before the text was a CR
  bool at_start = false;         // the text starts the file (a byte-order mark there is skipped)
  bool last = false;             // the text ends where the source ended
  // The text ends inside a line: no line break came within the bound on one span (a record
  // longer than the record bound, or a line of delimiters); the next span goes on with it.
  bool mid_line = false;
  // The source failed to read after this text (with `last`); the text ends at the last line break
  // read before the failure.
  std::optional<std::string> read_failure;
};

// What a span parsed into.
struct CsvSpanParse {
  // A record that could not be read after the span's records (or the source's failure): it ends
  // the text.
  std::optional<std::string> failure;
  // The span ended inside a quoted field that the next span goes on with: that record's text on,
  // to be joined with the next span (`join_csv_spans`) and parsed again.
  std::optional<CsvSpan> carry;
};

// Parses `span`, as one reader that stands between records at its start would, appending each
// record's fields to `rec` and, after each record, the number of fields `rec` then holds to `ends`.
CsvSpanParse parse_csv_span(const CsvSpan& span, const CsvOptions& options, CsvRecord& rec, std::vector<std::size_t>& ends);
// `carry` followed by `next`, into `next`.
void join_csv_spans(CsvSpan&& carry, CsvSpan& next);

class CsvChunker {
 public:
  // Chunks: `next` cuts the text. Records: `read_record` reads it as one reader would, keeping no
  // copy (for a caller that parses on its own thread anyway); `next` is not used.
  enum class Mode { Chunks, Records };
  CsvChunker(std::unique_ptr<ByteReader> source, CsvOptions options, Mode mode = Mode::Chunks);
  CsvChunker(const CsvChunker&) = delete;
  CsvChunker& operator=(const CsvChunker&) = delete;
  ~CsvChunker();

  // The header record (with has_headers), as `CsvReader::headers` gives it; call before `next`.
  std::expected<const CsvRecord*, std::string> headers();
  // The first data record, also left at the start of the first chunk (for a file without a
  // header line, whose width names the columns); call before `next`.
  std::expected<bool, std::string> peek_first_record(CsvRecord& rec);
  // The next chunk: at most `max_records` records and, unless one record is longer, about
  // `max_bytes` bytes. False at the end of the text.
  std::expected<bool, std::string> next(CsvChunk& out, std::size_t max_records, std::size_t max_bytes);
  // The next span of about `bytes` bytes (more when no line break comes sooner); call after
  // `headers` or `peek_first_record`, instead of `next`. False once the last span was given.
  std::expected<bool, std::string> next_span(CsvSpan& out, std::size_t bytes);
  // Records mode: the next data record, as `CsvReader::read_record` gives it.
  std::expected<bool, std::string> read_record(CsvRecord& rec);
  // Records mode: the next data record's fields appended to `rec`, as `CsvReader::append_record`.
  std::expected<bool, std::string> append_record(CsvRecord& rec);

 private:
  class Tee;
  Tee* tee_ = nullptr;
  CsvOptions options_;
  std::unique_ptr<CsvReader> reader_;
  std::string pending_;            // text taken from the source from `base_` on
  std::uint64_t base_ = 0;         // the offset of pending_[0] in the text
  std::uint64_t start_ = 0;        // where the next chunk starts
  std::uint64_t start_line_ = 1;
  bool start_after_cr_ = false;
  std::size_t peeked_ = 0;  // records already read into the next chunk
  Mode mode_;
  std::optional<CsvRecord> peeked_record_;  // Records mode: the first record, read ahead
  bool done_ = false;
};

}  // namespace kv::sources
