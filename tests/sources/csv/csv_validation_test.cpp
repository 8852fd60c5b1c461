/*
 * Checks the guesses made about a CSV file before it is read in earnest: its first lines, its
 * delimiter, whether it has a header and whether its records agree in width. The first tests call
 * these steps one by one on text in memory. The later ones run validate_csv_file on real paths and
 * compare its whole answer as JSON, so the order of the fields and which of them are null are
 * fixed as well. Files that cannot be CSV text must be refused with a message of their own.
 */
#include "sources/csv/csv_validation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/record.h"
#include "support/joined.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::sources;

TEST(CsvValidation, FirstLines) {
  // Lines end at LF, and a CR is dropped only right before one, so the lone CR in `b\rc` and the
  // one at the end of `x\r` stay. The `|` after each line tells no lines, "", from one empty line,
  // "|".
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {first_lines("a\r\nb\rc\n", 10), "a|b\rc|"},
      {first_lines("", 10), ""},
      {first_lines("\n", 10), "|"},
      {first_lines("1\n2\n3\n4\n5\n6\n7", 5), "1|2|3|4|5|"},
      {first_lines("x\r", 10), "x\r|"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(test::joined(got), want);
}

TEST(CsvValidation, DelimiterDetection) {
  // Comma is also the answer when nothing can be told, as for a single column or empty text.
  const std::pair<std::string_view, char> cases[] = {
      {"a;b;c\n1;2;3\n4;5;6\n", ';'},
      {"a,b\n1,2\n", ','},
      {"a\tb\tc\n1\t2\t3", '\t'},
      {"a|b\n1|2", '|'},
      {"single\n1\n2\n", ','},
      {"", ','},
      {"a,b;c\n1,2;3", ','},             // equal scores: the comma comes
                                         // first
      {"a;b;c\n1;2;3\nx,y\n", ';'},      // the semicolon lines agree, the comma line is alone
      {"\"x;y\",z\n\"1;2\",3", ','},     // a quoted delimiter does not split
      {"a,b\n1,2,3,4,5\n1;2;3\n", ';'},  // one steady semicolon line beats two disagreeing comma lines
  };
  for (auto [text, want] : cases) EXPECT_EQ(detect_csv_delimiter(text), want) << text;
}

TEST(CsvValidation, HeaderGuess) {
  // A line is taken for a header when some field is neither blank nor a number. Spaces around a
  // number do not matter, and inf and NaN are numbers, but a quoted "1" counts as text. The
  // delimiter decides what a field is: `1;2` is two numbers when split at the semicolon.
  const std::tuple<std::string_view, char, bool> cases[] = {
      {"1,2.5,-3e2", ',', false},   {"id,2,3", ',', true},  {"  ,  ", ',', false}, {"", ',', false},
      {"inf, NaN ,+7", ',', false}, {"\"1\",2", ',', true}, {"a;b", ',', true},    {"1;2", ';', false},
  };
  for (auto [line, delim, want] : cases) EXPECT_EQ(guess_has_header(line, delim), want) << line;
}

TEST(CsvValidation, StructureCheck) {
  auto rows = [](int good, int bad) {
    std::string t = "h1,h2,h3\n";
    for (int i = 0; i < good; ++i) t += "1,2,3\n";
    // Bad rows are five wide, two more than the good ones, because a difference of one field is
    // tolerated and would not count.
    for (int i = 0; i < bad; ++i) t += "1,2,3,4,5\n";
    return t;
  };
  // The error is copied into a string of its own, since the reader is gone on return and the text
  // passed in is often a temporary that lasts only for the calling statement.
  auto fault_of = [](std::string_view text, char delimiter) {
    CsvReader r(text, CsvOptions{.delimiter = delimiter, .has_headers = true});
    auto checked = check_csv_structure(r);
    return checked ? std::nullopt : std::optional<std::string>(checked.error());
  };
  // Up to a fifth of the examined records may differ: 20 of 100 pass and 21 do not. The share is
  // what counts, so 2 of 9, about 22 percent, fail below.
  EXPECT_EQ(fault_of(rows(80, 20), ','), std::nullopt);
  EXPECT_EQ(fault_of(rows(79, 21), ','),
            "Too many lines with inconsistent field counts. Expected around 3 fields, but 21 out of 100 lines had "
            "different counts");
  EXPECT_EQ(fault_of(rows(100, 50), ','), std::nullopt);  // only the first 100 are examined
  EXPECT_EQ(fault_of(rows(7, 2), ','),
            "Too many lines with inconsistent field counts. Expected around 3 fields, but 2 out of 9 lines had "
            "different counts");
  EXPECT_EQ(fault_of("a,b,c\n1,2,3\n1,2,3,4\n1,2\n", ','), std::nullopt);  // one field either way is tolerated
  // Two records of five fields pass under a header of three, so the expected width comes from the
  // records and not from the header.
  EXPECT_EQ(fault_of("h1,h2,h3\n1,2,3,4,5\n1,2,3,4,5\n", ','), std::nullopt);
  EXPECT_EQ(fault_of("h1,h2\n", ','), "No valid CSV records found");
}

TEST(CsvValidation, WholeFileAnswers) {
  kv::test::TempDir dir;
  struct Case {
    std::string name, bytes;
    std::optional<std::string> delimiter;
    std::string json;
  };
  // The row estimate counts lines, the header and an unfinished last line included: semi.csv has
  // 3. A file with a header alone is invalid but keeps its guesses, while an empty one, or one
  // with just a byte-order mark, reports only its encoding. An empty delimiter string still yields
  // a detected comma in latin.csv. That row needs the `j` in its raw string, because the `)"`
  // after "detected" would end a plain one.
  const Case cases[] = {
      {"semi.csv", "a;b;c\n1;2;3\n4;5;6", std::nullopt,
       R"({"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"UTF-8","estimated_rows":3,"has_header":true})"},
      {"header.csv", "a,b\r\n", std::nullopt,
       R"({"is_valid":false,"error":"CSV structure validation failed: No valid CSV records found","detected_delimiter":",","detected_encoding":"UTF-8","estimated_rows":1,"has_header":true})"},
      {"empty.csv", "", std::nullopt,
       R"({"is_valid":false,"error":"File is empty","detected_delimiter":null,"detected_encoding":"UTF-8","estimated_rows":null,"has_header":null})"},
      {"bom.csv", "\xEF\xBB\xBF", std::nullopt,
       R"({"is_valid":false,"error":"File is empty","detected_delimiter":null,"detected_encoding":"UTF-8","estimated_rows":null,"has_header":null})"},
      {"latin.csv", "n\xE9,v\n1,2\n", std::string(""),
       R"j({"is_valid":true,"error":null,"detected_delimiter":",","detected_encoding":"windows-1252 (detected)","estimated_rows":2,"has_header":true})j"},
      {"two.csv", "a|b\n1|2\n", std::string("|;"),
       R"({"is_valid":true,"error":null,"detected_delimiter":"|","detected_encoding":"UTF-8","estimated_rows":2,"has_header":true})"},
      {"wide.csv", "a,b\n1,2\n", std::string("\xC2\xA7"),
       "{\"is_valid\":false,\"error\":\"Unsupported delimiter '\xC2\xA7': the delimiter must be a single ASCII "
       "character\",\"detected_delimiter\":null,\"detected_encoding\":\"UTF-8\",\"estimated_rows\":null,\"has_header\":"
       "null}"},
  };
  for (const auto& c : cases) {
    auto path = dir / c.name;
    kv::test::write_file(path, c.bytes);
    EXPECT_EQ(rec::to_json(validate_csv_file(path, c.delimiter, env::Env::posix())), c.json) << c.name;
  }
  // A missing file has no encoding either, unlike an empty one, which reports UTF-8.
  EXPECT_EQ(
      rec::to_json(validate_csv_file(dir.path() / "missing.csv", std::nullopt, env::Env::posix())),
      R"({"is_valid":false,"error":"File does not exist","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})");
}

// The file is streamed: its lines are all counted, but only the head is kept for the guesses and
// only the first 100 records are checked; what is no text, or no file, is refused before reading.
TEST(CsvValidation, StreamedAndRefused) {
  kv::test::TempDir dir;
  auto utf16 = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    // Braces make a string of two characters, the byte and a zero, which is UTF-16LE for ASCII
    // input only. With parentheses the same arguments would mean `c` copies of a zero byte.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  std::string long_file = "id;note\n";
  for (int i = 0; i < 100; ++i) long_file += std::to_string(i) + ";" + std::string(3000, 'n') + "\n";
  // These lines have commas and no semicolon, so they would speak for the wrong delimiter if the
  // guess took them in. They still count as rows: 1 + 100 + 5000 + 1 = 5102.
  for (int i = 0; i < 5000; ++i) long_file += "past the checked records,,,,,,\n";
  long_file += "last line without a break";
  auto refused = [](std::string error) {
    return R"({"is_valid":false,"error":")" + error +
           R"(","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})";
  };
  // Opening a pipe for reading normally waits for a writer, and there is none here, so the check
  // of the file type has to come before the open or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.csv");
  const struct {
    std::string name, bytes, json;
  } cases[] = {
      {"utf16.csv", utf16("a;b\r\n1;2\r\n3;4"),
       R"({"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"UTF-16LE","estimated_rows":3,"has_header":true})"},
      {"long.csv", long_file,
       R"({"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"UTF-8","estimated_rows":5102,"has_header":true})"},
      {"export.tgz", "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x2B\x2D\x2E\x49\x2C\x62\x00\x00",
       refused("This is a gzip-compressed file: unpack it and choose the CSV file inside")},
      {"report.csv", "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n1 0 obj\n",
       refused("This is a PDF document, not a CSV file: choose a CSV file")},
      {"pipe.csv", "", refused("This is a named pipe (FIFO), not a regular file")},
      {"folder.csv", "", refused("This is a folder, not a file: choose a CSV file inside it")},
  };
  for (const auto& c : cases) {
    auto path = dir / c.name;
    // The pipe and the folder already exist and have no bytes to write; writing to the pipe would
    // block for want of a reader.
    if (!c.bytes.empty()) kv::test::write_file(path, c.bytes);
    EXPECT_EQ(rec::to_json(validate_csv_file(path, std::nullopt, env::Env::posix())), c.json) << c.name;
  }
  // /dev/zero never reports an end, so counting its lines would not finish; it must be refused by
  // its type.
  EXPECT_EQ(rec::to_json(validate_csv_file("/dev/zero", std::nullopt, env::Env::posix())),
            refused("This is a character device, not a regular file"));
}
