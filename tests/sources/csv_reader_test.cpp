/*
 * Runs the CSV reader over text in memory and over a stream fed in small pieces, expecting the
 * same records from both. One loop drains a reader into a list that is compared with a table of
 * inputs and their records. Further tests cover the header, trimming, skipping and a failing read.
 */
#include "sources/csv_reader.h"

#include <gtest/gtest.h>

using namespace kv::sources;
using namespace std::literals;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Hands out its bytes `step` at a time, optionally failing on the Nth read.
class PieceReader : public ByteReader {
 public:
  PieceReader(std::string bytes, std::size_t step, int fail_at = -1) : bytes_(std::move(bytes)), step_(step), fail_at_(fail_at) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    // Reads are numbered from 0, so fail_at 1 fails the second one, and the default of -1 matches
    // none.
    if (reads_++ == fail_at_) return std::unexpected("Input/output error (os error 5)"s);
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
    if (!got || !*got) return out;
    out.push_back(rec.texts());
  }
}

struct Case {
  std::string_view input;
  char delimiter;
  Records records;
};

// A quote opens a quoted field only at the field's start: ab"c stays as written, and text after a
// closing quote is joined on, "ab"cd giving abcd. Blank lines yield no record, while a lone comma
// yields two empty fields.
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
    {"\"unterminated\nrest", ',', {{"unterminated\nrest"}}},
    {"\xEF\xBB\xBF" "a,b\n\xEF\xBB\xBF" "c"sv, ',', {{"a", "b"}, {"\xEF\xBB\xBF" "c"}}},
    {"a;b,c\n1;2", ';', {{"a", "b,c"}, {"1", "2"}}},
    {"a\tb", '\t', {{"a", "b"}}},
    {"1,2,3\n4\n5,6", ',', {{"1", "2", "3"}, {"4"}, {"5", "6"}}},
    {" a , b ", ',', {{" a ", " b "}}},
    {"", ',', {}},
};

}  // namespace

TEST(CsvReader, RecordsFromMemoryAndFromAnySplitOfTheStream) {
  for (const auto& c : kCases) {
    CsvOptions o{.delimiter = c.delimiter, .has_headers = false};
    CsvReader mem(c.input, o);
    EXPECT_EQ(read_all(mem), c.records) << c.input;
    for (std::size_t step : {1u, 2u, 5u}) {
      // With step 1 each byte comes from its own read, so \r\n, doubled quotes and the byte-order
      // mark are all split.
      CsvReader streamed(std::make_unique<PieceReader>(std::string(c.input), step), CsvOptions{c.delimiter, false, false, 16});
      EXPECT_EQ(read_all(streamed), c.records) << c.input << " step " << step;
    }
  }
}

TEST(CsvReader, HeaderRecordAndTrimming) {
  // Trimming leaves the header's blanks alone but strips Unicode ones, here U+00A0 and U+3000,
  // from the data.
  CsvReader r("\xEF\xBB\xBF h1 ,h2\n  1 ,\xC2\xA0x\xE3\x80\x80\n", CsvOptions{.has_headers = true, .trim_fields = true});
  auto h = r.headers();
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)->texts(), (std::vector<std::string>{" h1 ", "h2"}));
  EXPECT_EQ(read_all(r), (Records{{"1", "x"}}));

  CsvReader empty("", CsvOptions{});
  auto eh = empty.headers();
  ASSERT_TRUE(eh);
  EXPECT_TRUE((*eh)->empty());
  CsvRecord rec;
  EXPECT_FALSE(*empty.read_record(rec));
}

TEST(CsvReader, SkippingCountsTheSameRecords) {
  // Four records less the header give 3: the line break in quotes ends nothing and the blank line
  // isn't counted.
  std::string text = "h\n\"a\nb\",1\n\n2\r\n\"3\"";
  CsvReader r(text, CsvOptions{});
  int n = 0;
  while (*r.skip_record()) ++n;
  EXPECT_EQ(n, 3);
}

TEST(CsvReader, SourceErrorsReachTheCaller) {
  // The first read delivers exactly "a,b\n", so one whole record must come out before the error
  // does.
  CsvReader r(std::make_unique<PieceReader>("a,b\nc,d\n", 4, 1), CsvOptions{.has_headers = false, .buffer_size = 16});
  CsvRecord rec;
  auto first = r.read_record(rec);
  ASSERT_TRUE(first);
  auto second = r.read_record(rec);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Input/output error (os error 5)");
}
