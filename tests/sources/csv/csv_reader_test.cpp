/*
 * Checks how CsvReader splits text into records, counts lines and reports errors. The same input
 * is given both from memory and as a stream that PieceReader deals out a few bytes per read, so a
 * CR LF, a doubled quote or a byte-order mark can arrive in pieces, and the records must not
 * differ. A read answers true for a record, false at the end of the data and an error otherwise.
 * read_all drains a reader on that contract, filling one reused CsvRecord and copying its texts
 * out before the next read.
 */
#include "sources/csv/csv_reader.h"

#include <gtest/gtest.h>

using namespace kv::sources;
using namespace std::literals;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Hands out its bytes `step` at a time, optionally failing on the Nth read.
class PieceReader : public ByteReader {
 public:
  // `fail_at` counts reads from zero, so 1 lets the first read through and fails the second. The
  // default of -1 matches no read, since `reads_` starts at 0 and goes up.
  PieceReader(std::string bytes, std::size_t step, int fail_at = -1)
      : bytes_(std::move(bytes)), step_(step), fail_at_(fail_at) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    if (reads_++ == fail_at_) return std::unexpected("Input/output error (os error 5)"s);
    // Once all bytes are out the minimum is 0, which tells the reader that the stream has ended.
    // `cap` has to be part of it: a step of 64 against a buffer of 16 would otherwise write past
    // the buffer.
    std::size_t n = std::min({cap, step_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, dst);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_, pos_ = 0;
  int reads_ = 0, fail_at_;
};

Records read_all(CsvReader& r) {
  Records out;
  CsvRecord rec;
  for (;;) {
    auto got = r.read_record(rec);
    EXPECT_TRUE(got);
    // EXPECT_TRUE notes an error but does not leave the function, so the loop must stop on it
    // here, before `*got` is read from a result that holds no value.
    if (!got || !*got) return out;
    out.push_back(rec.texts());
  }
}

struct Case {
  std::string_view input;
  char delimiter;
  Records records;
};

// Expected without header or trimming. Blank lines give no record, yet a line with just a
// delimiter gives two empty fields. A quote is special only where it opens a field: `ab"c` keeps
// it, while `"ab"cd` joins the text after the closing quote, giving abcd. The byte-order mark is
// dropped at the start of the data only; its literals are split because a hex escape would take
// the `a` or `c` that follows as another digit.
const Case kCases[] = {
    {"a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
    {"a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
    {"a\rb\r", ',', {{"a"}, {"b"}}},
    {"\n\r\n\na\n\n\n", ',', {{"a"}}},
    {"\"x,y\",z", ',', {{"x,y", "z"}}},
    {"\"a\"\"b\",\"\"", ',', {{"a\"b", ""}}},
    {"\"multi\r\nline\",2\n3", ',', {{"multi\r\nline", "2"}, {"3"}}},
    {"a,\n,\n", ',', {{"a", ""}, {"", ""}}},
    {"ab\"c,d", ',', {{"ab\"c", "d"}}},
    {"\"ab\"cd,e", ',', {{"abcd", "e"}}},
    {"\xEF\xBB\xBF"
     "a,b\n\xEF\xBB\xBF"
     "c"sv,
     ',',
     {{"a", "b"},
      {"\xEF\xBB\xBF"
       "c"}}},
    {"a;b,c\n1;2", ';', {{"a", "b,c"}, {"1", "2"}}},
    {"a\tb", '\t', {{"a", "b"}}},
    {"1,2,3\n4\n5,6", ',', {{"1", "2", "3"}, {"4"}, {"5", "6"}}},
    {" a , b ", ',', {{" a ", " b "}}},
    {"", ',', {}},
    // Unquoted fields longer than sixteen bytes, ending on and around a sixteen-byte boundary.
    {"0123456789abcde,0123456789abcdef,0123456789abcdefg\r\n0123456789abcdefghijklmnopqrstuvwxyz0123456789a\"b;c\n"
     "0123456789abcdef\r0123456789abcdef0123456789abcdef,\"q\"",
     ',',
     {{"0123456789abcde", "0123456789abcdef", "0123456789abcdefg"},
      {"0123456789abcdefghijklmnopqrstuvwxyz0123456789a\"b;c"},
      {"0123456789abcdef"},
      {"0123456789abcdef0123456789abcdef", "q"}}},
};

}  // namespace

TEST(CsvReader, RecordsFromMemoryAndFromAnySplitOfTheStream) {
  for (const auto& c : kCases) {
    CsvOptions o{.delimiter = c.delimiter, .has_headers = false};
    CsvReader mem(c.input, o);
    EXPECT_EQ(read_all(mem), c.records) << c.input;
    for (std::size_t step : {1u, 2u, 5u}) {
      // These initializers are positional, so a change in the order of CsvOptions' members changes
      // what this line sets.
      CsvReader streamed(std::make_unique<PieceReader>(std::string(c.input), step),
                         CsvOptions{c.delimiter, false, false, 16});
      EXPECT_EQ(read_all(streamed), c.records) << c.input << " step " << step;
    }
  }
}

TEST(CsvReader, HeaderRecordAndTrimming) {
  CsvReader r("\xEF\xBB\xBF h1 ,h2\n  1 ,\xC2\xA0x\xE3\x80\x80\n",
              CsvOptions{.has_headers = true, .trim_fields = true});
  auto h = r.headers();
  ASSERT_TRUE(h);
  // Trimming leaves the header as it stands: ` h1 ` keeps its spaces, though the mark before it is
  // gone. The record below loses ASCII spaces and also the no-break space (C2 A0) and the
  // ideographic space (E3 80 80).
  EXPECT_EQ((*h)->texts(), (std::vector<std::string>{" h1 ", "h2"}));
  EXPECT_EQ(read_all(r), (Records{{"1", "x"}}));

  // Empty input is no error: the header is a record without fields, and the next read answers
  // false.
  CsvReader empty("", CsvOptions{});
  auto eh = empty.headers();
  ASSERT_TRUE(eh);
  EXPECT_TRUE((*eh)->empty());
  CsvRecord rec;
  EXPECT_FALSE(*empty.read_record(rec));
}

// A record past `keep_fields` keeps its first fields and counts the rest, over every split of the
// stream, and records packed into one keep as many each.
TEST(CsvReader, FieldsPastTheKeptOnesAreCountedNotKept) {
  const std::string text = "h1,h2,h3,h4\n1,\"2,x\"\n1,2,\"3\n\",4,5\n,,,,,,\n";
  for (std::size_t step : {1u, 3u, 64u}) {
    CsvReader r(std::make_unique<PieceReader>(text, step),
                CsvOptions{.has_headers = true, .buffer_size = 16, .keep_fields = 2});
    auto h = r.headers();
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)->texts(), (std::vector<std::string>{"h1", "h2"}));
    EXPECT_EQ(r.most_fields_left_out(), 2u);
    EXPECT_EQ(read_all(r), (Records{{"1", "2,x"}, {"1", "2"}, {"", ""}})) << "step " << step;
    // The largest number left out so far, not a sum: the records leave out 0, 3 and 5 fields, the
    // last one being seven empty fields made by six commas.
    EXPECT_EQ(r.most_fields_left_out(), 5u);
    EXPECT_EQ(r.record_line(), 5u);
  }
  CsvReader packed("1,2,3\n4,5,6,7\n8\n", CsvOptions{.has_headers = false, .keep_fields = 2});
  CsvRecord rec;
  // append_record adds to `rec` without clearing it, and the limit applies to each record anew: 2,
  // 2 and 1 fields are kept.
  while (*packed.append_record(rec)) {
  }
  EXPECT_EQ(rec.texts(), (std::vector<std::string>{"1", "2", "4", "5", "8"}));
  EXPECT_EQ(rec.bytes(), 5u);
  EXPECT_EQ(packed.most_fields_left_out(), 2u);
}

// CR, LF and CR LF each end one line, inside quoted fields too, wherever the stream splits them:
// each record is said to begin on its line.
TEST(CsvReader, RecordLinesCountEveryKindOfLineBreak) {
  const std::string text = "h\n1,\"x\r\ny\rz\n\r\n\"\n2,\"\r\"\r3,\"\n\r\"\r\n4,q\n";
  for (std::size_t step : {1u, 2u, 3u, 5u, 64u}) {
    CsvReader r(std::make_unique<PieceReader>(text, step), CsvOptions{.has_headers = true, .buffer_size = 16});
    ASSERT_TRUE(r.headers());
    std::vector<std::uint64_t> lines;
    CsvRecord rec;
    while (*r.read_record(rec)) lines.push_back(r.record_line());
    EXPECT_EQ(lines, (std::vector<std::uint64_t>{2, 7, 9, 12})) << "step " << step;
    EXPECT_EQ(r.next_line(), 13u) << "step " << step;
  }
}

TEST(CsvReader, SkippingCountsTheSameRecords) {
  std::string text = "h\n\"a\nb\",1\n\n2\r\n\"3\"";
  CsvReader r(text, CsvOptions{});
  int n = 0;
  while (*r.skip_record()) ++n;
  EXPECT_EQ(n, 3);
}

TEST(CsvReader, SourceErrorsReachTheCaller) {
  // The first read hands over exactly `a,b` and its line feed, so one record is complete before
  // the second read fails.
  CsvReader r(std::make_unique<PieceReader>("a,b\nc,d\n", 4, 1), CsvOptions{.has_headers = false, .buffer_size = 16});
  CsvRecord rec;
  auto first = r.read_record(rec);
  ASSERT_TRUE(first);
  auto second = r.read_record(rec);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Input/output error (os error 5)");
}

// The end of the data inside a quoted field, and a record past the size bound, are errors that
// name the line; every later read answers the same error, whichever way the bytes arrive.
TEST(CsvReader, UnclosedQuoteAndOverlongRecordNameTheirLine) {
  struct ErrorCase {
    std::string_view input;
    std::size_t max_record;
    std::size_t good_records;
    std::string error;
  } cases[] = {
      {"\"unterminated\nrest", kMaxCsvRecordBytes, 0,
       "data.csv: the quoted field that opens on line 1 is not closed before the end of the file"},
      {"a,b\r\nc,\"d\r\ne\r\n", kMaxCsvRecordBytes, 1,
       "data.csv: the quoted field that opens on line 2 is not closed before the end of the file"},
      {"a\r\rb,\"x", kMaxCsvRecordBytes, 1,
       "data.csv: the quoted field that opens on line 3 is not closed before the end of the file"},
      {"\"ok\r\nstill\",1\n\n2,\"bad", kMaxCsvRecordBytes, 1,
       "data.csv: the quoted field that opens on line 4 is not closed before the end of the file"},
      {"a,b\n0123456789ab,c\n", 10, 1,
       "data.csv: the record that starts on line 2 is longer than 10 bytes, the most one record may hold"},
      {"x\n\"0123\"\"4567\"\"89\"\n", 10, 1,
       "data.csv: the record that starts on line 2 is longer than 10 bytes, the most one record may hold"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {0u, 1u, 3u}) {
      CsvOptions o{
          .has_headers = false, .buffer_size = 16, .max_record_bytes = c.max_record, .source_name = "data.csv"};
      // Step 0 stands for parsing from memory; a PieceReader with that step would hand out nothing
      // and look like an empty stream.
      CsvReader r =
          step == 0 ? CsvReader(c.input, o) : CsvReader(std::make_unique<PieceReader>(std::string(c.input), step), o);
      CsvRecord rec;
      for (std::size_t i = 0; i < c.good_records; ++i) ASSERT_TRUE(r.read_record(rec).value_or(false)) << c.input;
      // Skipping has to meet the same error as reading, and the read after it must still answer
      // that error.
      auto bad = step == 1 ? r.skip_record() : r.read_record(rec);
      ASSERT_FALSE(bad) << c.input << " step " << step;
      EXPECT_EQ(bad.error(), c.error) << c.input << " step " << step;
      auto again = r.read_record(rec);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.error);
    }
  }
  // Reading single lines on their own, a quoted field may run to the end.
  CsvReader line("a,\"b,c", CsvOptions{.has_headers = false, .unclosed_quote_is_error = false});
  EXPECT_EQ(read_all(line), (Records{{"a", "b,c"}}));
}
