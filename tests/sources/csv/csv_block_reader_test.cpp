// The one CSV reader in blocks gives exactly what one reader gives the whole text: the same
// records, header and errors with the same line numbers, whether the blocks come straight off the
// stream (any number of records each, or a cursor stopped at any limit) or as blocks cut after
// line breaks and inside long lines, parsed out of order and mended in order where a block began
// inside a record. A record longer than many blocks is carried as the reader's state, never as
// text to read again.
#include "sources/csv/csv_block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/csv_block_order.h"

using namespace kv::sources;
using namespace std::literals;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Hands out its bytes `step` at a time; with `fail_after`, fails once that many bytes are out.
class PieceReader : public ByteReader {
 public:
  PieceReader(std::string bytes, std::size_t step, std::size_t fail_after = std::string::npos)
      : bytes_(std::move(bytes)), step_(step), fail_after_(fail_after) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    if (pos_ >= fail_after_) return std::unexpected("Input/output error (os error 5)"s);
    std::size_t n = std::min({cap, step_, bytes_.size() - pos_, fail_after_ - pos_});
    std::copy_n(bytes_.data() + pos_, n, dst);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_, pos_ = 0, fail_after_;
};

struct Outcome {
  Records header;  // the header record, or the first record's width
  Records records;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

CsvOptions options(char delimiter, bool has_headers, std::size_t max_record_bytes) {
  CsvOptions o;
  o.delimiter = delimiter;
  o.has_headers = has_headers;
  o.trim_fields = true;
  o.buffer_size = 16;
  o.max_record_bytes = max_record_bytes;
  o.source_name = "in.csv";
  return o;
}

std::vector<std::string> texts(const CsvFields& f) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < f.size(); ++i) out.emplace_back(f[i]);
  return out;
}

// One reader over the whole stream.
Outcome whole(const std::string& text, const CsvOptions& opt, std::size_t fail_after) {
  Outcome o;
  CsvReader r(std::make_unique<PieceReader>(text, 7, fail_after), opt);
  if (opt.has_headers) {
    auto h = r.headers();
    if (!h) return o.error = "header: " + h.error(), o;
    o.header.push_back((*h)->texts());
  }
  CsvRecord rec;
  for (;;) {
    auto got = r.read_record(rec);
    if (!got) return o.error = got.error(), o;
    if (!*got) return o;
    if (!opt.has_headers && o.header.empty()) o.header.push_back({std::to_string(rec.size())});
    o.records.push_back(rec.texts());
  }
}

// The header, or the width of the first record (read ahead and left for the first block).
bool start(CsvBlockReader& reader, const CsvOptions& opt, Outcome& o) {
  if (opt.has_headers) {
    auto h = reader.headers();
    if (!h) return o.error = "header: " + h.error(), false;
    o.header.push_back((*h)->texts());
    return true;
  }
  CsvRecord first;
  auto got = reader.first_record(first);
  if (!got) return o.error = got.error(), false;  // as one reader fails on its first record
  if (*got) o.header.push_back({std::to_string(first.size())});
  return true;
}

// Stream blocks of at most `max_records` records.
Outcome streamed(const std::string& text, const CsvOptions& opt, std::size_t fail_after, std::size_t max_records) {
  Outcome o;
  CsvBlockReader reader(std::make_unique<PieceReader>(text, 5, fail_after), opt, CsvBlockReader::Mode::Stream);
  if (!start(reader, opt, o)) return o;
  CsvRecordBlock block;
  for (;;) {
    auto more = reader.read(block, max_records);
    if (!more) return o.error = "reader: " + more.error(), o;
    if (!*more) return o;
    EXPECT_LE(block.count(), max_records);
    for (std::size_t i = 0; i < block.count(); ++i) o.records.push_back(texts(block.fields(i)));
    if (block.failure) return o.error = *block.failure, o;
  }
}

// Blocks of about `bytes` bytes, as the pipeline runs them: `slots` blocks read in order, decoded
// in the opposite order (as threads may), then settled and taken in order.
// The source hands its bytes over `piece` at a time.
Outcome split_read(const std::string& text, const CsvOptions& opt, std::size_t fail_after, std::size_t bytes,
                   std::size_t slots, std::size_t* longest_text = nullptr, std::size_t piece = 5) {
  Outcome o;
  CsvBlockReader reader(std::make_unique<PieceReader>(text, piece, fail_after), opt, CsvBlockReader::Mode::Split,
                        bytes);
  if (!start(reader, opt, o)) return o;
  auto failed = kv::test::read_blocks_out_of_order(reader, 0, slots, [&](const CsvRecordBlock& b) {
    if (longest_text) *longest_text = std::max(*longest_text, b.text.text.size());
    for (std::size_t r = 0; r < b.count(); ++r) o.records.push_back(texts(b.fields(r)));
  });
  if (failed) o.error = *failed;
  return o;
}

// One record at a time through a cursor stopped at `limit`; then passed over to the end, with
// the number of records in all and the fault met there.
Outcome cursor(const std::string& text, const CsvOptions& opt, std::size_t fail_after, std::uint64_t limit,
               std::uint64_t* all, std::string* rest_error) {
  Outcome o;
  CsvBlockReader reader(std::make_unique<PieceReader>(text, 5, fail_after), opt, CsvBlockReader::Mode::Stream);
  if (!start(reader, opt, o)) return o;
  CsvRecordCursor cur(reader, limit);
  CsvFields f;
  for (;;) {
    auto got = cur.next(f);
    if (!got) return o.error = got.error(), o;
    if (!*got) break;
    o.records.push_back(texts(f));
  }
  EXPECT_EQ(cur.at_limit(), o.records.size() == limit);
  cur.set_limit(CsvRecordCursor::kNoLimit);
  for (;;) {
    auto n = cur.skip(2);
    if (!n) return *rest_error = n.error(), o;
    if (*n == 0) break;
  }
  *all = cur.records();
  return o;
}

struct Case {
  const char* what;
  std::string text;
  char delimiter = ',';
  bool has_headers = true;
  std::size_t max_record_bytes = kMaxCsvRecordBytes;
  std::size_t fail_after = std::string::npos;
};

std::vector<Case> cases() {
  const std::string long_note = [] {
    std::string s;
    for (int i = 0; i < 300; ++i)
      s += "line " + std::to_string(i) + (i % 3 ? ", with a comma" : " \"\"quoted\"\"") + (i % 2 ? "\r\n" : "\n");
    return s;
  }();
  // Fields that are not one run of the text (doubled quotes, text after a closing quote), many
  // to a block, trimmed or not.
  const std::string made_fields = [] {
    std::string s = "a,b,c\n";
    for (int i = 0; i < 200; ++i)
      s += "\"x\"\"" + std::to_string(i) + "\", \" y\"\" \" ,\"q\"tail" + std::string(i % 7, ' ') + "\n";
    return s;
  }();
  return {
      {"plain", "a,b\n1,2\n3,4\n5,6\n"},
      {"many fields made from pieces", made_fields},
      {"no line feed at the end", "a,b\n1,2\n3,4"},
      {"quoted field spanning lines", "a,b\n\"x\ny\nz\",1\n\"p\r\nq\",2\n3,\"r\rs\"\n"},
      {"CR LF at every cut", "a,b\r\n1,2\r\n3,4\r\n5,\"6\r\n7\"\r\n8,9\r\n"},
      {"lone CR records", "a,b\r1,2\r\r3,4\r"},
      {"CR then a closing quote then LF", "a,b\n\"x\r\",1\n2,\"y\r\"\r\n3,4\n"},
      {"CR, a closing quote, LF: two line breaks", "a,b\n1,\"x\r\"\n2,\"y\r\"\n3,\"open\n"},
      {"doubled quotes at cuts", "a,b\n\"\"\"\",1\n\"x\"\"\ny\",2\n\"\",3\n"},
      {"a stray quote in an unquoted field", "a,b\n5\" screen,1\n2,it\"s\n\"x\"y\"z,3\n4,5\n"},
      {"blank lines between records", "a,b\n\n\n1,2\n\r\n\r\n3,4\n\n"},
      {"UTF-8 byte-order mark, and one on a later line",
       "\xEF\xBB\xBF"
       "a,b\n1,2\n\xEF\xBB\xBF"
       "3,4\n"},
      {"byte-order mark without a header",
       "\xEF\xBB\xBF"
       "1,2\n3,4\n",
       ',', false},
      {"no header line", "1,2,3\n4,5\n\"6\n7\",8\n", ',', false},
      {"semicolons", "a;b\n1;\"2;3\"\n4;5\n", ';'},
      {"trimmed fields", "a,b\n 1 , 2 \n\t3\t,\" 4 \"\n"},
      {"header only", "a,b\n"},
      {"empty", ""},
      {"smaller than any block", "a\n1"},
      {"a NUL byte", std::string("a,b,c\n\0,2,3\n", 12)},
      {"a quoted field over many blocks", "id,note,n\n1,\"" + long_note + "\",x\n2,\"short\",y\n"},
      {"long unquoted lines",
       "a,b\n" + std::string(700, 'x') + "," + std::string(300, 'y') + "\r\n" + std::string(500, 'z') + ",,\n3,4"},
      {"a long line ending in a delimiter at a cut",
       "a,b\n" + std::string(255, 'x') + "," + std::string(256, 'y') + ",\n1,2\n"},
      {"a long quoted field without a line break",
       "a,b\n\"" + std::string(900, 'q') + "\"\"" + std::string(90, 'r') + "\" tail,2\n"},
      {"unclosed quote at the end", "a,b\n1,2\n3,\"4\n5,6\n7,8\n"},
      {"unclosed quote after a long field", "a,b\n1,\"" + long_note},
      {"unclosed quote in the header", "a,\"b\n1,2\n"},
      {"unclosed quote without a header", "1,2\n\"3\n", ',', false},
      {"record over the bound", "a,b\n1,2\n333333,444444\n5,6\n", ',', true, 10},
      {"quoted record over the bound", "a,b\n1,2\n\"33\n3333\",\"4\"\"4\"\n5,6\n", ',', true, 8},
      {"a long record over the bound", "a,b\n1,2\n3,\"" + long_note + "\"\n5,6\n", ',', true, 2000},
      // Blocks cut after the last line break outside quotes, behind line breaks of each kind inside
      // quoted notes: the line numbers counted up to each cut, and so the line named at the end.
      {"line breaks of each kind inside quotes before a record over the bound",
       [] {
         std::string s = "id,note\r\n";
         for (int i = 0; i < 30; ++i) s += std::to_string(i) + (i % 2 ? ",\"a\r\nb\rc\n\"\r\n" : ",\"d\n\re\"\r");
         return s + "99,\"" + std::string(50, 'x') + "\"\r\n";
       }(),
       ',', true, 40},
      {"empty fields do not count to the bound", "a,b\n1,2\n,,,,,,,,,,,,,,,,,,,,,,\n5,6\n", ',', true, 4},
      {"read failure mid-record", "a,b\n1,2\n3,4\n5,6\n", ',', true, kMaxCsvRecordBytes, 13},
      {"read failure at a record end", "a,b\n1,2\n3,4\n5,6\n", ',', true, kMaxCsvRecordBytes, 12},
      {"read failure inside a long field", "a,b\n1,\"" + long_note + "\"\n", ',', true, kMaxCsvRecordBytes, 3000},
      {"read failure in the header", "a,b\n1,2\n", ',', true, kMaxCsvRecordBytes, 2},
  };
}

}  // namespace

TEST(CsvBlocks, EveryWayOfReadingGivesTheWholeText) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const CsvOptions opt = options(c.delimiter, c.has_headers, c.max_record_bytes);
    const Outcome expected = whole(c.text, opt, c.fail_after);
    for (std::size_t max_records : {1u, 2u, 3u, 1000u}) {
      SCOPED_TRACE("stream blocks of " + std::to_string(max_records) + " records");
      EXPECT_EQ(streamed(c.text, opt, c.fail_after, max_records), expected);
    }
    for (std::size_t bytes : {1u, 2u, 5u, 6u, 64u, 1u << 20})
      for (std::size_t slots : {1u, 4u}) {
        SCOPED_TRACE("blocks of " + std::to_string(bytes) + " bytes, " + std::to_string(slots) + " in flight");
        EXPECT_EQ(split_read(c.text, opt, c.fail_after, bytes, slots), expected);
      }
  }
}

// A cursor stopped at a limit gives the first records and reads nothing after them, so a fault
// further on is not met; passed over to the end, it counts what one reader reads.
TEST(CsvBlocks, ACursorWithALimitIsTheReaderCutShort) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const CsvOptions opt = options(c.delimiter, c.has_headers, c.max_record_bytes);
    const Outcome expected = whole(c.text, opt, c.fail_after);
    for (std::uint64_t limit : {0u, 1u, 2u, 3u, 100000u}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      std::uint64_t all = 0;
      std::string rest_error;
      const Outcome got = cursor(c.text, opt, c.fail_after, limit, &all, &rest_error);
      EXPECT_EQ(got.header, expected.header);
      const std::size_t shown = std::min<std::size_t>(limit, expected.records.size());
      EXPECT_EQ(got.records, Records(expected.records.begin(), expected.records.begin() + shown));
      // A fault after the limit is met only once the rest is read.
      const bool before_limit = expected.error.starts_with("header: ") || expected.records.size() < limit ||
                                (!c.has_headers && expected.records.empty() && !expected.error.empty());
      EXPECT_EQ(got.error, before_limit ? expected.error : "");
      if (!before_limit) {
        EXPECT_EQ(rest_error, expected.error);
      }
      if (expected.error.empty()) {
        EXPECT_EQ(all, expected.records.size());
      }
    }
  }
}

// A record of many blocks' length is carried from block to block as the reader's state: no block's
// text grows past the bound on one block, however long the record, and the record's line numbers
// and bound hold across the cuts.
TEST(CsvBlocks, ALongRecordNeverGrowsABlock) {
  std::string note;
  for (int i = 0; i < 20000; ++i) note += "word, \"\"word\"\"\n";
  const std::string text = "id,note\n1,\"" + note + "\"\n2,x\n" + std::string(50000, 'y') + ",z\n";
  const CsvOptions opt = options(',', true, kMaxCsvRecordBytes);
  const Outcome expected = whole(text, opt, std::string::npos);
  ASSERT_EQ(expected.records.size(), 3u);
  std::size_t longest = 0;
  EXPECT_EQ(split_read(text, opt, std::string::npos, 4096, 6, &longest), expected);
  EXPECT_LE(longest, 5u * 4096);

  // Past the bound, the error names the line where the record began, as one reader's does.
  const CsvOptions bounded = options(',', true, 100000);
  const Outcome refused = whole(text, bounded, std::string::npos);
  EXPECT_EQ(refused.error,
            "in.csv: the record that starts on line 2 is longer than 100000 bytes, the most one record may hold");
  EXPECT_EQ(split_read(text, bounded, std::string::npos, 4096, 6), refused);
}

// The header is read through a buffer of many blocks' size: the blocks cut from what that read
// took are no longer than the blocks read after it, and every record comes through as one reader
// reads it (line breaks of each kind, and a quoted field with line breaks, at the cuts).
TEST(CsvBlocks, TheHeaderBufferIsCutIntoBlocksOfTheUsualSize) {
  std::string text = "id,note\r\n";
  for (int i = 0; i < 400; ++i)
    text += std::to_string(i) + (i % 7 == 3 ? ",\"two\nlines\"" : ",short") + (i % 3 ? "\r\n" : i % 5 ? "\n" : "\r");
  CsvOptions opt = options(',', true, kMaxCsvRecordBytes);
  opt.buffer_size = 4096;
  const Outcome expected = whole(text, opt, std::string::npos);
  ASSERT_EQ(expected.records.size(), 400u);
  for (std::size_t slots : {1u, 4u}) {
    std::size_t longest = 0;
    EXPECT_EQ(split_read(text, opt, std::string::npos, 64, slots, &longest, 4096), expected);
    EXPECT_LE(longest, 64u);
  }
}

// Records whose quoted notes hold line breaks (as clinical notes do) are cut into blocks between
// records, as the quotes before each line break tell, so that the pool reads every block and the
// consumer reads none again; a stray quote outside a quoted field misleads the cutting, which then
// costs reading again, never other records.
TEST(CsvBlocks, BlocksAreCutBetweenRecordsAsTheQuotesTell) {
  std::string notes = "id,note\n";
  for (int i = 0; i < 300; ++i)
    notes += std::to_string(i) + ",\"seen on the ward,\nsays \"\"better\"\"\r\nplan: home\n\n\"\n";
  const std::string stray = "id,note\n1,5\" tall\n" + notes.substr(8);
  const CsvOptions opt = options(',', true, kMaxCsvRecordBytes);
  for (const auto& [text, every_block_once] : {std::pair{notes, true}, std::pair{stray, false}}) {
    const Outcome expected = whole(text, opt, std::string::npos);
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    Outcome got;
    CsvBlockReader reader(std::make_unique<PieceReader>(text, 4096), opt, CsvBlockReader::Mode::Split, 256);
    ASSERT_TRUE(start(reader, opt, got));
    std::size_t blocks = 0, read_again = 0;
    CsvRecordBlock block;
    for (;;) {
      auto more = reader.read(block, 0);
      ASSERT_TRUE(more) << more.error();
      if (!*more) break;
      reader.decode(block);
      read_again += reader.settle(block) ? 1 : 0;
      ++blocks;
      for (std::size_t r = 0; r < block.count(); ++r) got.records.push_back(texts(block.fields(r)));
      ASSERT_FALSE(block.failure) << *block.failure;
    }
    EXPECT_EQ(got, expected);
    EXPECT_GT(blocks, 20u);
    if (every_block_once)
      EXPECT_EQ(read_again, 0u);
    else
      EXPECT_GT(read_again, 0u);
  }
}

// A line longer than the record bound with no line break in it is refused once the bound is
// passed, without the rest of the file read into memory first.
TEST(CsvBlocks, ALongLineIsRefusedAtTheBound) {
  class Endless : public ByteReader {  // a header, a record, then 4 MiB of one line
   public:
    std::size_t given = 0;
    std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
      const std::string_view head = "a,b\n1,2\n";
      std::size_t n = 0;
      for (; n < cap && given < (std::size_t{4} << 20); ++n, ++given) dst[n] = given < head.size() ? head[given] : 'x';
      return n;
    }
  };
  for (auto mode : {CsvBlockReader::Mode::Stream, CsvBlockReader::Mode::Split}) {
    auto source = std::make_unique<Endless>();
    Endless* endless = source.get();
    CsvBlockReader reader(std::move(source), options(',', true, 1000), mode, 64);
    ASSERT_TRUE(reader.headers());
    Records records;
    std::string error;
    CsvRecordBlock block;
    while (error.empty()) {
      auto more = reader.read(block, 1);
      ASSERT_TRUE(more && *more);
      reader.decode(block);
      reader.settle(block);
      for (std::size_t r = 0; r < block.count(); ++r) records.push_back(texts(block.fields(r)));
      if (block.failure) error = *block.failure;
      ASSERT_LT(endless->given, 100'000u);
    }
    EXPECT_EQ(records, (Records{{"1", "2"}}));
    EXPECT_EQ(error,
              "in.csv: the record that starts on line 3 is longer than 1000 bytes, the most one record may hold");
  }
}
