// The CSV folder scan over real folders: which entries count as CSV files, delimiter detection
// and its fallbacks, unreadable and linked folders, and the walk's errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "import/folder_scan.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::import;

namespace {
std::vector<std::string> names(const std::vector<records::CsvFileInfo>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    out.push_back(f.file_name + "|" + f.table_name + "|" + f.detected_delimiter + "|" +
                  std::to_string(f.delimiter_confidence).substr(0, 3));
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(FolderScan, FindsCsvFilesByExtensionAndDetectsDelimiters) {
  test::TempDir dir;
  const auto& d = dir.path();
  for (auto n : {"a.csv", "B.CSV", "c.Csv", "d.txt", "e", "f.csv.bak"}) test::write_file(d / n, "x;y\n1;2\n");
  std::filesystem::create_directories(d / "g.csv" / "deeper");
  test::write_file(d / "g.csv" / "deeper" / "data.csv", "p|q\n1|2\n");
  test::write_file(d / "legacy.csv", "na\xefve;b\n1;2\n");  // not UTF-8: read as the preview reads it
  std::filesystem::create_directories(d / "outside");
  test::write_file(d / "outside" / "hidden.csv", "h\n1\n");
  std::filesystem::create_directory_symlink(d / "outside", d / "g.csv" / "link");  // not followed
  std::filesystem::create_directories(d / "locked");
  test::write_file(d / "locked" / "secret.csv", "s\n1\n");
  ::chmod((d / "locked").c_str(), 0);

  ScanOptions o;
  o.delimiter = "|";
  auto files = scan_csv_folder(d.string(), o, env::Env::posix());
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> expected = {"B.CSV|B|;|0.8",       "a.csv|a|;|0.8",           "c.Csv|c|;|0.8",
                                       "data.csv|data|||0.8", "hidden.csv|hidden|,|0.8", "legacy.csv|legacy|;|0.8"};
  if (::geteuid() == 0) expected.push_back("secret.csv|secret|,|0.8");  // root reads any folder
  std::sort(expected.begin(), expected.end());
  // "outside" itself is a real subfolder of the tree; only the link to it is not walked again.
  EXPECT_EQ(names(*files), expected);
  ::chmod((d / "locked").c_str(), 0755);

  o.auto_detect = false;
  o.delimiter.reset();
  files = scan_csv_folder((d / "g.csv").string(), o, env::Env::posix());
  ASSERT_TRUE(files);
  EXPECT_EQ(names(*files), std::vector<std::string>{"data.csv|data|,|1.0"});
  ASSERT_EQ((*files)[0].columns.size(), 1u);  // read with ",": one column "p|q"
  EXPECT_EQ((*files)[0].estimated_rows, 1u);
}

TEST(FolderScan, Errors) {
  test::TempDir dir;
  EXPECT_EQ(scan_csv_folder((dir.path() / "missing").string(), {}, env::Env::posix()).error(), "Folder does not exist");
  const auto file = dir.write("x.csv", "a\n1\n");
  EXPECT_TRUE(scan_csv_folder(file, {}, env::Env::posix())
                  .error()
                  .starts_with("Failed to read directory " + file + ": Not a directory"));
  auto empty = scan_csv_folder(dir.path().string() + "/", {}, env::Env::posix());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 1u);
}

// A file the preview cannot read (a workbook saved under a .csv name) is listed with its problem,
// and the columns of the others are those the import will store: a leading zero or an
// identifier keeps its text; whole numbers with an empty field are integers with a NULL.
TEST(FolderScan, ListsAnUnreadableFileWithItsProblemAndTheStoredTypes) {
  test::TempDir dir;
  test::write_file(dir.path() / "book.csv",
                   std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00", 14) + std::string(200, 'x'));
  // An integer no double holds, with a blank below it, is stored as BIGINT as it is without the blank.
  test::write_file(dir.path() / "visits.csv",
                   "ward_no,mrn,beds,count,big\n007,11,3,5,9007199254740993\n012,12,4,\"\",\n013,13,5,7,2\n");
  auto files = scan_csv_folder(dir.path().string(), {}, env::Env::posix());
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  std::sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  const auto& book = (*files)[0];
  EXPECT_EQ(book.file_name, "book.csv");
  ASSERT_TRUE(book.error);
  EXPECT_FALSE(book.error->empty());
  EXPECT_EQ(book.table_name, "book");
  EXPECT_TRUE(book.columns.empty());
  const auto& visits = (*files)[1];
  EXPECT_FALSE(visits.error);
  std::vector<std::string> types;
  for (const auto& c : visits.columns) types.push_back(c.name + ":" + c.type);
  EXPECT_EQ(types,
            (std::vector<std::string>{"ward_no:string", "mrn:string", "beds:integer", "count:integer", "big:integer"}));
}

// A file without a column (no bytes, blank lines or lines of white space only) is listed with its
// problem, as a file the import leaves out; a first line of white space is no header row, the
// columns named Column1…N; UTF-16 with its byte-order mark is read as the preview reads it, its
// delimiter and columns included.
TEST(FolderScan, ListsFilesWithoutColumnsAndReadsUtf16AsThePreviewDoes) {
  test::TempDir dir;
  test::write_file(dir.path() / "empty.csv", "");
  test::write_file(dir.path() / "blank.csv", "\r\n\n");
  test::write_file(dir.path() / "blanks.csv", "  \n");
  test::write_file(dir.path() / "blank_header.csv", " \t , \n1,2\n");
  // "id;name" / "1;Zoë" / "2;Ann" in UTF-16LE and UTF-16BE, each after its mark.
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (char32_t c : std::u32string(U"id;name\n1;Zo\u00EB\n2;Ann\n")) {
    le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  test::write_file(dir.path() / "le.csv", le);
  test::write_file(dir.path() / "be.csv", be);
  auto files = scan_csv_folder(dir.path().string(), {}, env::Env::posix());
  ASSERT_TRUE(files) << files.error();
  std::sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  ASSERT_EQ(files->size(), 6u);
  const struct {
    std::string name, error, delimiter, columns;
  } expected[] = {
      {"be.csv", "", ";", "id:string name:string "},
      {"blank.csv", "the file has no header row: it holds only blank lines", ",", ""},
      {"blank_header.csv", "", ",", "Column1:integer Column2:integer "},
      {"blanks.csv", "the file has no header row: it holds only blank lines", ",", ""},
      {"empty.csv", "the file is empty", ",", ""},
      {"le.csv", "", ";", "id:string name:string "},
  };
  for (std::size_t i = 0; i < files->size(); ++i) {
    const auto& f = (*files)[i];
    const auto& e = expected[i];
    EXPECT_EQ(f.file_name, e.name);
    EXPECT_EQ(f.error.value_or(""), e.error) << f.file_name;
    EXPECT_EQ(f.detected_delimiter, e.delimiter) << f.file_name;
    std::string columns;
    for (const auto& c : f.columns) columns += c.name + ":" + c.type + " ";
    EXPECT_EQ(columns, e.columns) << f.file_name;
  }
}

// While a CSV file of the folder is open in Excel, Excel keeps its lock file beside it ("~$" and
// the file's name: the user's name's length, the name padded with blanks, the name in UTF-16). The
// scan passes it over, so that the import neither lists it nor counts it as a file that failed; a
// text file under such a name is a CSV file like any other.
TEST(FolderScan, PassesOverExcelsLockFileOfAnOpenCsvFile) {
  test::TempDir dir;
  test::write_file(dir.path() / "data.csv", "id,name\n1,Ann\n2,Bob\n");
  std::string owner =
      "\x03"
      "ann" +
      std::string(50, ' ') + "\x03" + std::string("\0a\0n\0n\0", 7);
  while (owner.size() < 165) owner += owner.size() % 2 == 0 ? ' ' : '\0';
  test::write_file(dir.path() / "~$data.csv", owner);
  test::write_file(dir.path() / "~$notes.csv", "id\n1\n");
  auto files = scan_csv_folder(dir.path().string(), {}, env::Env::posix());
  ASSERT_TRUE(files) << files.error();
  std::sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].file_name, "data.csv");
  EXPECT_FALSE((*files)[0].error);
  EXPECT_EQ((*files)[0].estimated_rows, 2u);
  EXPECT_EQ((*files)[1].file_name, "~$notes.csv");
  EXPECT_FALSE((*files)[1].error);
}
