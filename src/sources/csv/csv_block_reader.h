// The one reader of a CSV file's records, for the export, the preview and the count alike: the
// header record (or the first record, whose width names the columns of a file without one), then
// the data records in blocks, each block's records packed into one record. Two ways of reading,
// with the same records, line numbers and errors as one CsvReader over the whole text:
// - Stream: `read` takes the records straight off the stream, at most as many as asked for (one
//   thread, or a caller that wants only the first records).
// - Split: `read` (the producer) cuts the text after line breaks, outside quotes as far as their
//   count tells, without parsing it; `decode`
//   (the pool) parses a block as if it started between records; `settle` (the consumer, in
//   order) goes on with a record that the block before left unfinished: the block began inside
//   it, so its text is read again from where that record stood.
// A record longer than a block travels from block to block as the reader's state and its fields
// so far, never as text to read again, so no byte is read more than twice whatever the record's
// length, and the memory beyond the blocks in flight is that one record. While the consumer is
// inside such a record's quoted field, the pool reads the blocks that follow as going on inside
// it, and the consumer only joins their fields to the record (or reads a block again where it
// was not so).
// Threads: `headers`, `first_record`, `read` and `settle` by one thread at a time (the producer
// and the consumer may differ); `decode` by any thread, on different blocks at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/csv/csv_reader.h"
#include "sources/text_decoding.h"

namespace kv::sources {

// A block's text, cut after a line break (or inside a line, where none came within the
// bound on one block). A block never ends between the CR and the LF of one line break.
struct CsvBlockText {
  std::string text;
  std::uint64_t first_line = 1;   // the line of the text's first byte (line breaks count wherever they are)
  bool after_cr = false;          // the byte before the text was a CR
  bool at_start = false;          // the text starts the file (a byte-order mark there is skipped)
  bool last = false;              // the text ends where the source ended
  bool mid_line = false;          // the text ends inside a line
  bool follows_mid_line = false;  // the block before ended inside a line: this one starts inside a record
  // The source failed to read after this text (with `last`).
  std::optional<std::string> read_failure;
};

// A record that a block's text ended inside, for the block after it: its fields so far and where
// the reading stood.
struct CsvCarry {
  CsvRecord record;
  CsvInRecord at;
};

// One record of a block: its fields, valid until the block changes.
struct CsvFields {
  const CsvRecord* record = nullptr;
  std::size_t first = 0, last = 0;
  const std::string_view* views = nullptr;  // the block's fields as views, where it holds them so
  std::size_t size() const { return last - first; }
  std::string_view operator[](std::size_t i) const { return views ? views[first + i] : (*record)[first + i]; }
  static CsvFields of(const CsvRecord& r) { return {&r, 0, r.size()}; }
};

struct CsvRecordBlock {
  CsvBlockText text;  // Split: the block's text
  CsvRecord record;   // the block's records, packed
  // Split, where the text was read from a record's start (`viewed`): the block's records as views
  // of the text instead of in `record`.
  CsvRecordViews views;
  bool viewed = false;
  std::vector<std::size_t> ends;  // record i is fields [ends[i], ends[i + 1]) of `record` (or `views`)
  // A record that could not be read, after the block's records: it ends the reading.
  std::optional<std::string> failure;
  bool read_failed = false;  // that failure is the source's own (a read error), not the text's
  // Split: the text was read as if it started between records (`parsed`) or inside a quoted field
  // of a record begun before it (`in_quotes`), and the record it ended inside.
  bool parsed = false;
  bool in_quotes = false;
  std::optional<CsvCarry> carry;

  std::size_t count() const { return ends.empty() ? 0 : ends.size() - 1; }
  CsvFields fields(std::size_t i) const {
    return {&record, ends[i], ends[i + 1], viewed ? views.fields.data() : nullptr};
  }
  void clear();
};

class CsvBlockReader {
 public:
  enum class Mode { Stream, Split };
  // `block_bytes`: the text a block holds in Split mode (more where a line is longer, up to four
  // times as much before the line is cut).
  CsvBlockReader(std::unique_ptr<ByteReader> source, CsvOptions options, Mode mode, std::size_t block_bytes = 0);
  CsvBlockReader(const CsvBlockReader&) = delete;
  CsvBlockReader& operator=(const CsvBlockReader&) = delete;
  ~CsvBlockReader();

  Mode mode() const { return mode_; }
  // The header record (with has_headers), as `CsvReader::headers` gives it; call before `read`.
  std::expected<const CsvRecord*, std::string> headers();
  // The first data record, also left for the first block; call before `read`.
  std::expected<bool, std::string> first_record(CsvRecord& rec);
  // Whether the failure `headers` or `first_record` answered was the source's own (a read error).
  bool source_failed() const { return source_failed_; }
  // Stream: the most fields past `keep_fields` one record read so far had (the header's too).
  std::uint64_t most_fields_left_out() const;

  // The producer: the next block into `block` (whose last contents it replaces): true, or false
  // at the end. Stream: at most `max_records` records (`keep_fields` false: counted only, their
  // fields not kept); Split: the next block's text, parsed by `decode`.
  std::expected<bool, std::string> read(CsvRecordBlock& block, std::size_t max_records, bool keep_fields = true);
  // The pool: the block's records, read from its text as if it started between records.
  void decode(CsvRecordBlock& block) const;
  // The consumer, in block order, on every decoded block: true when the block's records were
  // read again, from where the record the block before left unfinished stood.
  bool settle(CsvRecordBlock& block);

 private:
  class Tee;
  std::expected<bool, std::string> next_block_text(CsvBlockText& out);
  // Reads the block's text into its records, going on with `resume` where given.
  void parse(CsvRecordBlock& block, std::optional<CsvCarry> resume) const;
  // Joins a block read as going on inside a quoted field to the record the block before left
  // there: false where it cannot be (the reading then goes on from that record instead).
  bool join_quoted(CsvRecordBlock& block);

  Mode mode_;
  CsvOptions options_;
  std::size_t block_bytes_;
  Tee* tee_ = nullptr;
  std::unique_ptr<CsvReader> reader_;
  bool source_failed_ = false;
  bool header_read_ = false;
  // Stream
  std::optional<CsvRecord> first_;  // the first record, read ahead
  bool done_ = false;
  // Split: the producer's place in the text, and the consumer's unfinished record.
  std::string pending_;      // text taken from the source from `base_` on
  std::uint64_t base_ = 0;   // the offset of pending_[0] in the text
  std::uint64_t start_ = 0;  // where the next block starts
  std::uint64_t start_line_ = 1;
  bool start_after_cr_ = false;
  bool mid_line_ = false;  // the last block ended inside a line
  // The quotes before `start_` are odd in number: the next block most likely starts inside a
  // quoted field (a stray quote outside one only makes the guess wrong; the consumer reads such a
  // block again).
  bool start_quoted_ = false;
  std::optional<CsvCarry> carry_;
  // The consumer is inside a record longer than a whole block: the blocks read meanwhile most
  // likely lie inside it too, so the pool reads them as going on inside its quoted field (or,
  // where it is not in one, leaves them to the consumer) rather than as beginning between
  // records. It changes only who reads a block, and how often, never what is read.
  enum class Inside : std::uint8_t { No, Quoted, Other };
  std::atomic<Inside> inside_long_record_{Inside::No};
};

// The data records one at a time on the calling thread, through a Stream-mode block reader, and at
// most `limit` of them in all: no record past the limit is read, so nothing after it can fail.
class CsvRecordCursor {
 public:
  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  explicit CsvRecordCursor(CsvBlockReader& reader, std::uint64_t limit = kNoLimit);
  // The next record: true (its fields, valid until the next call), false after the last record or
  // at the limit, or the failure of the record that could not be read.
  std::expected<bool, std::string> next(CsvFields& fields);
  // Passes over records without keeping their fields: how many, up to `max` (0 after the last
  // record or at the limit), or the failure of the record that could not be read.
  std::expected<std::uint64_t, std::string> skip(std::uint64_t max);
  // The records handed out or passed over so far.
  std::uint64_t records() const { return records_; }
  bool at_limit() const { return records_ == limit_; }
  void set_limit(std::uint64_t limit) { limit_ = limit; }
  // Whether the failure answered was the source's own (a read error).
  bool source_failed() const { return block_.read_failed; }

 private:
  std::expected<bool, std::string> fill(std::uint64_t max, bool keep);
  CsvBlockReader& reader_;
  std::uint64_t limit_;
  std::uint64_t records_ = 0;
  CsvRecordBlock block_;
  std::size_t next_ = 0;  // the next record of the block
  bool ended_ = false;
};

}  // namespace kv::sources
