#include "sources/csv/csv_line_count.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace kv::sources;
using kv::test::TempDir;

// The records the reader reads, less the header: line breaks inside quoted fields and blank lines
// end no record.
TEST(CsvLineCount, RowCountTable) {
  TempDir d;
  const std::pair<std::string, std::uint64_t> with_headers[] = {
      {"", 0},
      {"h", 0},
      {"h\n", 0},
      {"h\na\nb", 2},
      {"h\r\na\r\nb\r\n", 2},
      {"h\ra\rb", 2},
      {"h\na\nb\n\n", 2},
      {"\n\nh\n\na\r\n\r\n\nb\n", 2},
      {"h,note\n1,\"two\nlines\"\n2,\"three\r\n\r\nlines\"\n3,x\n", 3},
      {"h,note\n1,\"a \"\"quoted\"\"\nword\"\n2,b\n", 2},
      {"\"h\nh\",n\n1,2\n", 1},
      {"h\n  \n", 1},
      {std::string("\xFF\xFE"
                   "h\0\n\0a\0\n\0",
                   10),
       1},
  };
  for (const auto& [text, rows] : with_headers) {
    auto p = d.write("c.csv", text);
    EXPECT_EQ(count_csv_export_rows(p, true, kv::env::Env::posix()), rows) << text;
  }
  EXPECT_EQ(count_csv_export_rows(d.write("c.csv", "h"), false, kv::env::Env::posix()), 1u);
  EXPECT_TRUE(count_csv_export_rows(d.path().string() + "/none.csv", true, kv::env::Env::posix())
                  .error()
                  .starts_with("Failed to open file for counting: "));
}

// The count taken in the encoding pass agrees with the count of the decoded text, for files with
// and without a mark, UTF-8 and not, ending with a line feed or not; the reader still decodes.
TEST(CsvLineCount, CountedOpenAgreesWithDecodedCount) {
  TempDir d;
  const std::string cases[] = {
      "",
      "h",
      "h\n",
      "h\na\nb",
      "h\r\na\r\nb\r\n",
      "h\na\nb\n\n",
      "\xEF\xBB\xBFh\na\n",
      "h\n\xE9t\xE9\nb",
      "h\n\xFF\n",
      std::string("\xFF\xFE"
                  "h\0\n\0a\0\n\0",
                  10),
      "h\n\xC3\xA9\n\xC3",
      std::string(70000, 'x') + "\n\x80" + std::string(70000, '\n'),
      "h,note\n1,\"two\nlines\"\n2,\"\xE9\r\n\"\n",
      std::string("\xFF\xFE"
                  "h\0\n\0\"\0a\0\n\0b\0\"\0\n\0",
                  18),
  };
  for (const auto& text : cases)
    for (bool headers : {true, false}) {
      auto p = d.write("c.csv", text);
      auto counted = open_counted_csv_file(p, headers, 1, kv::env::Env::posix());
      ASSERT_TRUE(counted) << text;
      EXPECT_EQ(counted->rows, count_csv_export_rows(p, headers, kv::env::Env::posix())) << text;
      auto plain = open_transcoding_reader(p, kv::env::Env::posix());
      ASSERT_TRUE(plain);
      EXPECT_EQ(counted->reader->plan().label, (*plain)->plan().label) << text;
    }
  EXPECT_TRUE(open_counted_csv_file(d.path().string() + "/none.csv", true, 1, kv::env::Env::posix())
                  .error()
                  .starts_with("Failed to open file for counting: "));
}
