// Our CSV reader: double-quote quoting with doubled quotes inside, records ending at CR, LF or
// CR LF, blank lines skipped, records of any field count, an optional header record, a UTF-8
// byte-order mark at the very start skipped. Reads from text in memory (no copy) or from a
// ByteReader through one buffer. Text cut out of a longer text can be read piece by piece: a
// reader stops inside the record its piece ends in and the reader of the next piece goes on with
// it. A reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/text_decoding.h"

namespace kv::sources {

// The most one record (all its fields together) may hold; a longer one is an error rather
// than memory without end (a stray quote can fold a whole file into one field).
inline constexpr std::size_t kMaxCsvRecordBytes = std::size_t{64} << 20;

// Where a reader stood inside a record when its text ended with more to follow: what the reader
// of the text that follows needs to go on with that record.
struct CsvInRecord {
  enum class At : std::uint8_t { FieldStart, Unquoted, Quoted, AfterQuote };
  At at = At::FieldStart;
  std::uint64_t record_line = 1;  // the line the record starts on
  std::uint64_t quote_line = 1;   // the line its quoted field opened on (At::Quoted)
  std::size_t bytes = 0;          // the record's bytes so far, counted against the bound
};

struct CsvOptions {
  char delimiter = ',';
  bool has_headers = true;
  // Trims Unicode white space around every data field (never the header record's).
  bool trim_fields = false;
  std::size_t buffer_size = 8192;
  // The end of the data inside a quoted field is an error naming the line where the field
  // opened. Off only where a single line is read on its own (delimiter detection).
  bool unclosed_quote_is_error = true;
  std::size_t max_record_bytes = kMaxCsvRecordBytes;
  // The most fields kept of one record (the header too); the later ones are read, counted
  // (`most_fields_left_out`) and dropped, so that a record of millions of fields costs memory
  // for this many. Not with `resume`.
  std::size_t keep_fields = SIZE_MAX;
  // Named in the errors of the two checks above (a file name); may be empty.
  std::string source_name;
  // Where the data starts within a longer text cut at record ends (a block read on its own): the
  // line of its first byte, whether the byte before it was a CR (so a line feed first ends no
  // line), and whether a UTF-8 byte-order mark there is skipped (only at the very start).
  std::uint64_t first_line = 1;
  bool after_cr = false;
  bool skip_bom = true;
  // Over text: the data goes on after the text. A record the text ends inside is not ended there:
  // the reading stops with it unfinished (`unfinished`).
  bool more_follows = false;
  // Over text: the text goes on with a record that an earlier piece left unfinished. The record
  // passed to the first `append_record` holds that record's fields so far, and nothing else.
  std::optional<CsvInRecord> resume;
  // Whether that record is trimmed when it ends here: not where its fields so far are elsewhere,
  // to be trimmed once they are joined.
  bool trim_resumed = true;
};

// One record: its fields packed into one buffer.
class CsvRecord {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(b, ends_[i] - b);
  }
  std::vector<std::string> texts() const;
  // Views of fields [first, size()) appended to `out`; valid until the record changes.
  void append_views(std::size_t first, std::vector<std::string_view>& out) const {
    const std::size_t at = out.size();
    out.resize(at + ends_.size() - first);
    std::string_view* v = out.data() + at;
    const char* d = data_.data();
    std::size_t b = first ? ends_[first - 1] : 0;
    for (std::size_t i = first; i < ends_.size(); ++i) {
      *v++ = std::string_view(d + b, ends_[i] - b);
      b = ends_[i];
    }
  }
  void clear() {
    data_.clear();
    ends_.clear();
  }
  // Bytes held, the unfinished field's too.
  std::size_t bytes() const { return data_.size(); }
  // Gives the memory back once it has grown past `bytes` (after a long record).
  void shrink(std::size_t bytes) {
    if (data_.capacity() > bytes) {
      std::string().swap(data_);
      std::vector<std::size_t>().swap(ends_);
    }
  }
  // Moves fields [first, size()) and the bytes of an unfinished field after them into `into`.
  void move_tail(std::size_t first, CsvRecord& into) {
    if (first == 0) {
      into = std::move(*this);
      clear();
      return;
    }
    const std::size_t from = ends_[first - 1];
    into.clear();
    into.data_.assign(data_, from);
    for (std::size_t i = first; i < ends_.size(); ++i) into.ends_.push_back(ends_[i] - from);
    data_.resize(from);
    ends_.resize(first);
  }
  // Keeps the first `fields` fields (and drops the bytes of an unfinished field after them).
  void truncate(std::size_t fields) {
    if (fields > ends_.size()) return;
    data_.resize(fields ? ends_[fields - 1] : 0);
    ends_.resize(fields);
  }
  void push_field(std::string_view f) {
    data_.append(f);
    ends_.push_back(data_.size());
  }
  // Appends the bytes of an unfinished field after the fields.
  void append_open(std::string_view bytes) { data_.append(bytes); }
  // Appends fields [first, last) of `more` and, with `open`, the bytes of its unfinished field
  // after them; the bytes go on with this record's unfinished field, if it has one.
  void append_continued(const CsvRecord& more, std::size_t first, std::size_t last, bool open) {
    const std::size_t from = first ? more.ends_[first - 1] : 0;
    const std::size_t to = open ? more.data_.size() : last ? more.ends_[last - 1] : 0;
    const std::size_t at = data_.size() - from;
    data_.append(more.data_, from, to - from);
    for (std::size_t i = first; i < last; ++i) ends_.push_back(at + more.ends_[i]);
  }

 private:
  friend class CsvReader;
  friend void trim_csv_fields(CsvRecord& rec, std::size_t first);
  std::string data_;
  std::vector<std::size_t> ends_;
};

// Whether every field of a header record is empty or white space (a first line of blanks): such a
// record names no column, and the reader takes it as no header row.
bool names_no_column(const CsvRecord& header);

// Trims Unicode white space around fields [first, size()) of `rec`, as a reader with trim_fields does.
void trim_csv_fields(CsvRecord& rec, std::size_t first);

// Records read out of text in memory as views, without copying their fields: a field that stands
// in the text as one run of bytes is a view of the text; one that does not (doubled quotes,
// text after a closing quote) is made in `made`, whose room is set once, so that no view of it
// moves. Valid while the text and this are unchanged.
struct CsvRecordViews {
  std::vector<std::string_view> fields;
  std::string made;
  void clear() {
    fields.clear();
    made.clear();
  }
};

// How a file is named in the reader's errors: its file name.
std::string csv_source_name(std::string_view path);

class CsvReader {
 public:
  // Over text that outlives the reader.
  CsvReader(std::string_view text, CsvOptions options);
  // Over a byte source, read through a buffer of `options.buffer_size` bytes.
  CsvReader(std::unique_ptr<ByteReader> source, CsvOptions options);

  // The header record (read on first use; empty when there is no record, or when it names no
  // column: a first line of blanks is no header row). Only with has_headers.
  std::expected<const CsvRecord*, std::string> headers();
  // The next data record into `rec`; false at the end. The error is the source's message.
  std::expected<bool, std::string> read_record(CsvRecord& rec);
  // The next data record's fields appended to those `rec` holds already (a block of records
  // packed into one); on false or a failure `rec` is left as it was, except where the text ended
  // inside a record with more to follow: `rec` then keeps that record's fields so far.
  std::expected<bool, std::string> append_record(CsvRecord& rec);
  // Over text, with no record to go on with (`resume`): as `append_record`, the fields appended
  // to `views` (trimmed as `append_record` trims them). Where the text ends inside a record with
  // more to follow, `views` keeps that record's fields so far and then the bytes of its
  // unfinished field, as one view more.
  std::expected<bool, std::string> append_record_views(CsvRecordViews& views);
  // The next data record, passed over without keeping its fields.
  std::expected<bool, std::string> skip_record();
  // The line of the file on which the record read last began (1 for the first line).
  std::uint64_t record_line() const { return record_line_; }
  // Where the reader stands between records: the bytes of the source taken so far (the
  // byte-order mark included), the line of the next byte and whether the last byte was a CR.
  // What a block that starts there needs in its options.
  std::uint64_t consumed() const { return taken_ - (end_ - pos_); }
  std::uint64_t next_line() const { return line_; }
  bool after_cr() const { return cr_pending_; }
  // A structural error (an unclosed quote, a record over the bound) ended the reading; the
  // source's own read errors are not kept.
  bool failed() const { return !failed_.empty(); }
  // The text ended inside a record with more to follow: where the reading stood (the last read
  // answered false).
  const std::optional<CsvInRecord>& unfinished() const { return unfinished_; }
  // The most fields past `keep_fields` that one record read so far had (0 when none had more).
  std::uint64_t most_fields_left_out() const { return most_left_out_; }

 private:
  // What a record's fields are read into: a record, nothing (passed over), or views.
  enum class Into : std::uint8_t { Record, Nothing, Views };
  // The reading of one record, step by step; `I` is an `Into` (a parameter of that type could not
  // name it where the class is defined, outside this one).
  template <auto I>
  class RecordParse;
  template <Into I>
  std::expected<bool, std::string> parse(CsvRecord* rec, bool appending = false, CsvRecordViews* views = nullptr);
  std::expected<bool, std::string> refill();
  std::expected<void, std::string> start();
  std::expected<void, std::string> ensure_header();
  // Counts the line breaks in [a, b): CR, LF and CR LF each end one line, also across buffers.
  void count_lines(const char* a, const char* b) {
    if (b - a == 1) {  // the line break that ends most records
      if (*a == '\r' || (*a == '\n' && !cr_pending_)) ++line_;
      cr_pending_ = *a == '\r';
    } else if (a != b) {
      count_lines_in(a, b);
    }
  }
  void count_lines_in(const char* a, const char* b);
  std::unexpected<std::string> fail(std::string what);

  CsvOptions opt_;
  std::unique_ptr<ByteReader> source_;
  std::string buf_;
  const char* base_ = nullptr;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t taken_ = 0;  // bytes taken from the source (or the text's length)
  bool eof_ = false, started_ = false, header_read_ = false;
  std::uint64_t line_ = 1;  // line of the next byte to read
  std::uint64_t record_line_ = 0;
  bool cr_pending_ = false;  // the last byte counted was a CR, so an LF right after it ends no line
  std::string failed_;       // a structural error; every later read answers it again
  std::optional<CsvInRecord> unfinished_;
  std::uint64_t most_left_out_ = 0;
  CsvRecord header_;
  bool special_[256] = {};
};

}  // namespace kv::sources
