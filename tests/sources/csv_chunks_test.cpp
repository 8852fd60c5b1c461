// Chunks cut between records parse, one by one, into exactly what one reader gives the whole
// text: the same records, the same header and the same errors with the same line numbers, for
// every cut the record and size limits make. So do spans cut after any line break, mended where a
// cut fell inside a quoted field.
#include "sources/csv_chunks.h"

#include <gtest/gtest.h>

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
  Records header;  // the header record, or the first record's width as "column_N" names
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

// The chunker's cuts, each chunk parsed by a reader of its own.
Outcome chunked(const std::string& text, const CsvOptions& opt, std::size_t fail_after, std::size_t max_records,
                std::size_t max_bytes, std::size_t* chunks) {
  Outcome o;
  CsvChunker chunker(std::make_unique<PieceReader>(text, 5, fail_after), opt);
  if (opt.has_headers) {
    auto h = chunker.headers();
    if (!h) return o.error = "header: " + h.error(), o;
    o.header.push_back((*h)->texts());
  } else {
    CsvRecord first;
    auto got = chunker.peek_first_record(first);
    if (!got) return o.error = "header: " + got.error(), o;  // not met: the whole reader fails there too
    if (*got) o.header.push_back({std::to_string(first.size())});
  }
  CsvChunk chunk;
  CsvRecord rec;
  for (;;) {
    auto more = chunker.next(chunk, max_records, max_bytes);
    if (!more) return o.error = "chunker: " + more.error(), o;
    if (!*more) return o;
    ++*chunks;
    CsvReader r(chunk.text, chunk_options(opt, chunk));
    std::size_t records = 0;
    for (;;) {
      auto got = r.read_record(rec);
      if (!got) return o.error = got.error(), o;
      if (!*got) break;
      ++records;
      o.records.push_back(rec.texts());
    }
    EXPECT_EQ(records, chunk.records);
    if (chunk.read_failure) return o.error = *chunk.read_failure, o;
  }
}

// The chunker's spans, each parsed on its own as if it started between records and parsed again,
// joined to the unfinished record before it, where the span before ended inside a quoted field.
Outcome spanned(const std::string& text, const CsvOptions& opt, std::size_t fail_after, std::size_t bytes) {
  Outcome o;
  CsvChunker chunker(std::make_unique<PieceReader>(text, 5, fail_after), opt);
  if (opt.has_headers) {
    auto h = chunker.headers();
    if (!h) return o.error = "header: " + h.error(), o;
    o.header.push_back((*h)->texts());
  } else {
    CsvRecord first;
    auto got = chunker.peek_first_record(first);
    if (!got) return o.error = "header: " + got.error(), o;
    if (*got) o.header.push_back({std::to_string(first.size())});
  }
  std::optional<CsvSpan> carry;
  for (;;) {
    CsvSpan span;
    auto more = chunker.next_span(span, bytes);
    if (!more) return o.error = "chunker: " + more.error(), o;
    if (!*more) {
      EXPECT_FALSE(carry);
      return o;
    }
    CsvRecord rec;
    std::vector<std::size_t> ends{0};
    auto parsed = parse_csv_span(span, opt, rec, ends);
    if (carry) {
      join_csv_spans(std::move(*carry), span);
      rec.clear();
      ends.assign(1, 0);
      parsed = parse_csv_span(span, opt, rec, ends);
    }
    carry = std::move(parsed.carry);
    for (std::size_t r = 1; r < ends.size(); ++r) {
      std::vector<std::string> fields;
      for (std::size_t f = ends[r - 1]; f < ends[r]; ++f) fields.emplace_back(rec[f]);
      o.records.push_back(std::move(fields));
    }
    if (parsed.failure) return o.error = *parsed.failure, o;
  }
}

// The chunker's records mode: the records read straight from the stream.
Outcome streamed(const std::string& text, const CsvOptions& opt, std::size_t fail_after) {
  Outcome o;
  CsvChunker chunker(std::make_unique<PieceReader>(text, 5, fail_after), opt, CsvChunker::Mode::Records);
  CsvRecord rec;
  if (opt.has_headers) {
    auto h = chunker.headers();
    if (!h) return o.error = "header: " + h.error(), o;
    o.header.push_back((*h)->texts());
  } else {
    auto got = chunker.peek_first_record(rec);
    if (!got) return o.error = "header: " + got.error(), o;
    if (*got) o.header.push_back({std::to_string(rec.size())});
  }
  for (;;) {
    auto got = chunker.read_record(rec);
    if (!got) return o.error = got.error(), o;
    if (!*got) return o;
    o.records.push_back(rec.texts());
  }
}

}  // namespace

TEST(CsvChunks, EveryCutParsesAsTheWholeText) {
  struct Case {
    const char* what;
    std::string text;
    char delimiter = ',';
    bool has_headers = true;
    std::size_t max_record_bytes = kMaxCsvRecordBytes;
    std::size_t fail_after = std::string::npos;
  };
  const Case cases[] = {
      {"plain", "a,b\n1,2\n3,4\n5,6\n"},
      {"no line feed at the end", "a,b\n1,2\n3,4"},
      {"quoted field spanning lines", "a,b\n\"x\ny\nz\",1\n\"p\r\nq\",2\n3,\"r\rs\"\n"},
      {"CR LF at every cut", "a,b\r\n1,2\r\n3,4\r\n5,\"6\r\n7\"\r\n8,9\r\n"},
      {"lone CR records", "a,b\r1,2\r\r3,4\r"},
      {"CR then a closing quote then LF", "a,b\n\"x\r\",1\n2,\"y\r\"\r\n3,4\n"},
      {"doubled quotes at cuts", "a,b\n\"\"\"\",1\n\"x\"\"\ny\",2\n\"\",3\n"},
      {"a stray quote in an unquoted field", "a,b\n5\" screen,1\n2,it\"s\n\"x\"y\"z,3\n4,5\n"},
      {"blank lines between records", "a,b\n\n\n1,2\n\r\n\r\n3,4\n\n"},
      {"UTF-8 byte-order mark, and one on a later line", "\xEF\xBB\xBF" "a,b\n1,2\n\xEF\xBB\xBF" "3,4\n"},
      {"byte-order mark without a header", "\xEF\xBB\xBF" "1,2\n3,4\n", ',', false},
      {"no header line", "1,2,3\n4,5\n\"6\n7\",8\n", ',', false},
      {"semicolons", "a;b\n1;\"2;3\"\n4;5\n", ';'},
      {"trimmed fields", "a,b\n 1 , 2 \n\t3\t,\" 4 \"\n"},
      {"header only", "a,b\n"},
      {"empty", ""},
      {"smaller than any chunk", "a\n1"},
      {"unclosed quote at the end", "a,b\n1,2\n3,\"4\n5,6\n7,8\n"},
      {"unclosed quote in the header", "a,\"b\n1,2\n"},
      {"unclosed quote without a header", "1,2\n\"3\n", ',', false},
      {"record over the bound", "a,b\n1,2\n333333,444444\n5,6\n", ',', true, 10},
      {"quoted record over the bound", "a,b\n1,2\n\"33\n3333\",\"4\"\"4\"\n5,6\n", ',', true, 8},
      {"empty fields do not count to the bound", "a,b\n1,2\n,,,,,,,,,,,,,,,,,,,,,,\n5,6\n", ',', true, 4},
      {"read failure mid-record", "a,b\n1,2\n3,4\n5,6\n", ',', true, kMaxCsvRecordBytes, 13},
      {"read failure at a record end", "a,b\n1,2\n3,4\n5,6\n", ',', true, kMaxCsvRecordBytes, 12},
      {"read failure in the header", "a,b\n1,2\n", ',', true, kMaxCsvRecordBytes, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CsvOptions opt = options(c.delimiter, c.has_headers, c.max_record_bytes);
    const Outcome expected = whole(c.text, opt, c.fail_after);
    EXPECT_EQ(streamed(c.text, opt, c.fail_after), expected);
    for (std::size_t bytes : {1u, 2u, 5u, 6u, 64u, 1u << 20}) {
      SCOPED_TRACE("spans of " + std::to_string(bytes) + " bytes");
      EXPECT_EQ(spanned(c.text, opt, c.fail_after, bytes), expected);
    }
    for (std::size_t max_records : {1u, 2u, 3u, 1000u})
      for (std::size_t max_bytes : {1u, 6u, 64u, 1u << 20}) {
        SCOPED_TRACE(std::to_string(max_records) + " records, " + std::to_string(max_bytes) + " bytes");
        std::size_t chunks = 0;
        EXPECT_EQ(chunked(c.text, opt, c.fail_after, max_records, max_bytes, &chunks), expected);
        if (max_records == 1 && expected.error.empty()) {
          EXPECT_EQ(chunks, expected.records.size());
        }
      }
  }
}

// A line longer than the record bound with no line break in it is refused once the bound is
// passed, as one reader refuses it, without the rest of the file read into memory first.
TEST(CsvChunks, SpansStopAtTheRecordBoundOnALongLine) {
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
  const CsvOptions opt = options(',', true, 1000);
  auto source = std::make_unique<Endless>();
  Endless* endless = source.get();
  CsvChunker chunker(std::move(source), opt);
  ASSERT_TRUE(chunker.headers());
  std::optional<CsvSpan> carry;
  std::string error;
  Records records;
  while (error.empty()) {
    CsvSpan span;
    auto more = chunker.next_span(span, 64);
    ASSERT_TRUE(more && *more);
    if (carry) join_csv_spans(std::move(*carry), span);
    CsvRecord rec;
    std::vector<std::size_t> ends{0};
    auto parsed = parse_csv_span(span, opt, rec, ends);
    carry = std::move(parsed.carry);
    for (std::size_t r = 1; r < ends.size(); ++r) records.push_back({std::string(rec[ends[r - 1]])});
    if (parsed.failure) error = *parsed.failure;
    ASSERT_LT(endless->given, 100'000u);
  }
  EXPECT_EQ(records, (Records{{"1"}}));
  EXPECT_EQ(error, "in.csv: the record that starts on line 3 is longer than 1000 bytes, the most one record may hold");
}

// A chunk's options carry the line its text starts on: an error names the file's line, not the
// chunk's.
TEST(CsvChunks, ErrorsNameTheFilesLines) {
  CsvChunker chunker(std::make_unique<PieceReader>("a\n1\n\n2\r\n\"3\n", 64), options(',', true, kMaxCsvRecordBytes));
  ASSERT_TRUE(chunker.headers());
  CsvChunk chunk;
  std::string error;
  while (error.empty()) {
    auto more = chunker.next(chunk, 1, 1);
    ASSERT_TRUE(more && *more);
    CsvReader r(chunk.text, chunk_options(options(',', true, kMaxCsvRecordBytes), chunk));
    CsvRecord rec;
    while (true) {
      auto got = r.read_record(rec);
      if (!got) error = got.error();
      if (!got || !*got) break;
    }
  }
  EXPECT_EQ(chunk.first_line, 5u);
  EXPECT_EQ(error, "in.csv: the quoted field that opens on line 5 is not closed before the end of the file");
}
