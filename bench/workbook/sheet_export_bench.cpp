// An Excel sheet to CSV: a generated xlsx of clinical rows (nine columns: numbers, NHS numbers,
// shared strings, dates) exported to CSV on one core and on every core, beside `xlsx2csv` on the
// same file and beside inflating the sheet part alone (isa-l and zlib), with the ratios to the
// goals; then the peak memory of the export at 125,000 and 1,000,000 rows; then a workbook of two
// rows whose shared strings hold 1.2 GB of text in a few megabytes of package (refused past the
// bound on what shared strings may take) and one holding 400 MB (read), each previewed and
// exported: time and peak memory.
// Each run happens in a child process; its wall time, CPU time and peak resident memory come
// from the kernel, and the machine's load is printed with every row.
// Usage: sheet_export_bench [rows [job]]   (default 500,000 rows). With a job (part of its name,
// such as "all cores"), runs only that one, in this process, on a generated file kept in the
// temporary folder for the next run: for profiling.
#include <unistd.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/child_run.h"
#include "common/nhs_number.h"
#include "env/env.h"
#include "export/file_export.h"
#include "parallel/cpu_budget.h"
#include "preview/excel_preview.h"
#include "protect/pseudonymiser.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/zip_archive.h"
#include "support/test_services.h"

namespace {

using namespace kv;
namespace fs = std::filesystem;

// The path of the sheet part inside the package. generate writes the rows under this name and
// inflate_only opens it directly, so it has to agree with the target that the workbook's
// relationships give.
constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";

// ---- the generated workbook ----

std::string col_letter(int c) { return std::string(1, static_cast<char>('A' + c)); }

using bench::nhs_number;

// Writes one zip package as a stream, one entry at a time: open, any number of writes, close, or
// add for an entry whose text is already in memory. It owns the zip handle, so one object stands
// for one archive and must not be copied, or two destructors would close the same handle.
class ZipOut {
 public:
  explicit ZipOut(const fs::path& p) : zf_(zipOpen64(p.c_str(), APPEND_STATUS_CREATE)) {}
  // zipClose writes the central directory, so the package can be read only after this object is
  // gone. Both generators rely on that by letting it go out of scope before they return.
  ~ZipOut() {
    if (zf_) zipClose(zf_, nullptr);
  }
  bool ok() const { return zf_ != nullptr; }
  void open(const std::string& name) {
    // The 6 is the deflate level. The final 1 asks for zip64 fields, which have to be requested
    // before the first byte, because the entry's size is not known while it is streamed and a long
    // sheet may pass 4 GiB.
    zip_fileinfo zi{};
    zipOpenNewFileInZip64(zf_, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1);
  }
  // The length is narrowed to unsigned, so a single write has to stay below 4 GiB. The generators
  // hand over the growing parts in pieces of little more than 1 MiB.
  void write(std::string_view s) { zipWriteInFileInZip(zf_, s.data(), static_cast<unsigned>(s.size())); }
  void close() { zipCloseFileInZip(zf_); }
  void add(const std::string& name, std::string_view s) {
    open(name);
    write(s);
    close();
  }

 private:
  zipFile zf_;
};

// A workbook of `rows` data rows under a header row, written as a spreadsheet program writes it
// (cell references, shared strings, a date style).
void generate(const fs::path& path, std::uint64_t rows) {
  fs::remove(path);
  ZipOut z(path);
  // The common prefix of the relationship types. It also serves as the namespace bound to r:,
  // which the r:id attribute of the sheet element needs.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  z.add(
      "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
      "Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>");
  z.add("_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  // The r:id links the sheet named Data to the relationship rId1 in xl/_rels/workbook.xml.rels.
  // read_rows and export_sheet ask for the sheet by this name, so a new name has to be changed
  // there too.
  z.add("xl/workbook.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
            rel + "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // Targets are relative to xl/, so worksheets/sheet1.xml resolves to kSheetPart.
  z.add("xl/_rels/workbook.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel +
            "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"" +
            rel +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"" +
            rel + "/styles\" Target=\"styles.xml\"/></Relationships>");
  // A cell's s attribute is a position in cellXfs, counted from 0: s="1" selects the second entry,
  // whose number format 14 is a built-in date format. Cells without s take entry 0, the general
  // format.
  z.add(
      "xl/styles.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
  // Shared strings: the header, 100,000 names, 10 postcodes, 40 wards and one note.
  std::string ss =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // These take the string positions 0 to 8 in column order, which lets the header row use the
  // column number as its string index. columns() repeats the same names.
  const char* headers[] = {"id", "nhs_number", "mother_nhs", "name", "postcode", "admitted", "ward", "cost", "notes"};
  for (const char* h : headers) ss += std::string("<si><t>") + h + "</t></si>";
  // Positions of the first string of each group, which must follow the order of the loops below.
  // The names fill 9 to 100008, the postcodes 100009 to 100018, the wards 100019 to 100058, and
  // the note is 100059. A string added in between shifts the groups after it.
  const std::uint64_t names = 9, postcodes = names + 100000, wards = postcodes + 10, note = wards + 40;
  for (int i = 0; i < 100000; ++i) ss += "<si><t>Patient " + std::to_string(i) + "</t></si>";
  for (int i = 0; i < 10; ++i) ss += "<si><t>SW1A " + std::to_string(i) + "AA</t></si>";
  for (int i = 0; i < 40; ++i) ss += "<si><t>Ward " + std::to_string(i) + "</t></si>";
  // The comma is also the delimiter that export_sheet sets, so the last field of each data row
  // needs quoting in the CSV.
  ss += "<si><t>note, with comma</t></si></sst>";
  z.add("xl/sharedStrings.xml", ss);

  z.open(kSheetPart);
  // The stated range counts the header too: 500,000 data rows give A1:I500001.
  z.write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
      rel + "\"><dimension ref=\"A1:I" + std::to_string(rows + 1) + "\"/><sheetData>");
  std::string x = "<row r=\"1\" spans=\"1:9\">";
  // With t="s" the value is an index into the shared strings, so column c shows header c.
  for (int c = 0; c < 9; ++c) x += "<c r=\"" + col_letter(c) + "1\" t=\"s\"><v>" + std::to_string(c) + "</v></c>";
  x += "</row>";
  // The fixed seed yields the same sequence on each run, so timings of separately generated
  // workbooks of one size can be compared.
  std::mt19937_64 rng(42);
  for (std::uint64_t i = 0; i < rows; ++i) {
    // Sheet rows count from 1 and the header holds row 1, so the first data row (i = 0) is row 2.
    const std::string r = std::to_string(i + 2);
    auto cell = [&](int c, const std::string& v, const char* attrs = "") {
      x += "<c r=\"" + col_letter(c) + r + "\"" + attrs + "><v>" + v + "</v></c>";
    };
    x += "<row r=\"" + r + "\" spans=\"1:9\">";
    cell(0, std::to_string(i + 1));
    cell(1, nhs_number(rng));
    cell(2, nhs_number(rng));
    cell(3, std::to_string(names + rng() % 100000), " t=\"s\"");
    cell(4, std::to_string(postcodes + rng() % 10), " t=\"s\"");
    // Dates are stored as day numbers, here 45292 to 45561. The s="1" style alone marks them as
    // dates; without it they would be ordinary integers.
    cell(5, std::to_string(45292 + rng() % 270), " s=\"1\"");
    cell(6, std::to_string(wards + rng() % 40), " t=\"s\"");
    // Adding 10 keeps the decimals at two digits, 10 to 99, so a cost never comes out as a single
    // decimal such as 123.5.
    cell(7, std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90));
    cell(8, std::to_string(note), " t=\"s\"");
    x += "</row>";
    // Passing the text on after about 1 MiB keeps the generator's memory flat whatever the row
    // count. What is left in x at the end goes out with the closing tags.
    if (x.size() > (1 << 20)) {
      z.write(x);
      x.clear();
    }
  }
  x += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
       "footer=\"0.3\"/></worksheet>";
  z.write(x);
  z.close();
}

// A workbook of two data rows under a header whose shared strings hold about `text_bytes` of text:
// strings of 6,000 characters of repeated words (a few of them in the rows), as a hostile or a
// careless package holds them.
void generate_shared(const fs::path& path, std::uint64_t text_bytes) {
  fs::remove(path);
  ZipOut z(path);
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  z.add("_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  z.add("xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                               rel +
                               "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // There is no styles relationship in this workbook because none of its cells carries an s
  // attribute.
  z.add("xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel +
            "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"" +
            rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
  z.open("xl/sharedStrings.xml");
  z.write(
      "<sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>id</t></si><si><t>note</t></si>");
  // One string's text: random words added until it reaches 6,000 characters. The last word may
  // overshoot, so the length is 6,000 to 6,010.
  std::string words;
  const char* vocabulary[] = {"ward ", "admitted ", "patient ", "discharged ", "review ", "clinic ", "notes "};
  std::mt19937_64 rng(9);
  while (words.size() < 6000) words += vocabulary[rng() % 7];
  std::string x;
  // Only the text counts towards text_bytes, not the tags around it. Rotating leaves the length
  // unchanged, so 1200 MiB takes about 209,000 strings.
  for (std::uint64_t done = 0; done < text_bytes; done += words.size()) {
    // Turning the text by 0 to 63 characters makes neighbouring strings differ in most cases, yet
    // the previous string still lies within deflate's 32 KiB window and matches almost entirely.
    // That is how so much text fits in a small package.
    std::rotate(words.begin(), words.begin() + static_cast<long>(rng() % 64), words.end());
    x += "<si><t>" + words + "</t></si>";
    if (x.size() > (1 << 20)) {
      z.write(x);
      x.clear();
    }
  }
  z.write(x + "</sst>");
  z.close();
  // Strings 0 and 1 are the headers id and note; 2 and 3 are the first two long strings, so
  // text_bytes has to be large enough for two of them. The rest are never referenced, which makes
  // the cost of the shared strings stand out against two rows.
  z.add("xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\" t=\"s\"><v>3</v></c></row></sheetData></worksheet>");
}

// Returns false when the preview is refused, after printing the reason. For the workbook past the
// bound that is the expected answer.
bool preview_sheet(const fs::path& book) {
  preview::ExcelPreviewRequest req;
  req.file_path = book;
  auto r = preview::preview_excel_data(req, kv::env::Env::posix());
  if (!r) std::fprintf(stderr, "preview: %s\n", r.error().c_str());
  return r.has_value();
}

// The limit is read from the string pool itself, so the comparison in main follows a change to it.
// The 512 MiB in the printed heading is plain text and has to be edited by hand.
std::uint64_t shared_strings_bound() { return workbook::StringPool::kMaxBytes; }

// An existing file is reused as it is, keyed by its row count alone. After a change to generate,
// the old files in the temporary folder have to be deleted before the new contents are measured.
fs::path cached_book(std::uint64_t rows) {
  const fs::path p = fs::temp_directory_path() / ("kv-sheet-bench-" + std::to_string(rows) + ".xlsx");
  if (!fs::exists(p)) generate(p, rows);
  return p;
}

// ---- measuring ----

using bench::load_average;
using bench::measure;

// Adds the machine's load to the measured figures, so a slow run can be told from a busy machine.
struct Outcome : bench::Outcome {
  double load = 0;  // the load average when it started
};

// Measures either work or, when argv is given, an external command; the caller then leaves work
// empty.
Outcome measure_loaded(const std::function<bool()>& work, const std::vector<std::string>& argv = {}) {
  Outcome o;
  // Read before the run starts, since the run itself would raise the figure.
  o.load = load_average();
  // Assigns the base part alone, which leaves the load stored just above untouched.
  static_cast<bench::Outcome&>(o) = measure(work, argv);
  return o;
}

// Prints one result row. The rate is the row count the caller passes divided by the wall time; it
// is not counted from the output. A failed run gets a line without figures, as its time would mean
// nothing.
void report(const std::string& name, std::uint64_t rows, const Outcome& o) {
  if (!o.ok) {
    std::printf("%-44s failed or not available\n", name.c_str());
    return;
  }
  std::printf("%-44s %7.2f s %9.0f rows/s | %6.2f s cpu | %7.1f MB peak | load %.1f\n", name.c_str(), o.seconds,
              rows / o.seconds, o.cpu_seconds, o.peak_kb / 1024.0, o.load);
}

// The sheet part inflated once.
bool inflate_only(const fs::path& book) {
  // Decompression is the floor for any reader of this sheet: comparing it with the other jobs
  // shows how much of their time goes into XML and cells.
  auto zip = workbook::ZipArchive::open(book, kv::env::Env::posix());
  if (!zip) return false;
  auto in = zip->inflate(kSheetPart);
  if (!in) return false;
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) return false;
    // A read of zero bytes marks the end of the part; a failed read has already returned.
    if (*n == 0) break;
    total += *n;
  }
  return total > 0;
}

// The sheet's first pass alone, or its rows read and parsed on this thread without an export.
struct NoCells final : workbook::CellSink {
  std::uint64_t n = 0;
  void cell(std::uint64_t, std::uint64_t, const workbook::CellView&) override { ++n; }
};
// With parse false it stops after the first pass, so the difference between the two kinds of job
// is the second pass. The thread count applies to opening the rows; the parse calls below run one
// after another on the calling thread.
bool read_rows(const fs::path& path, bool parse, unsigned threads = 0) {
  auto book = workbook::open_workbook(path, kv::env::Env::posix());
  if (!book) return false;
  workbook::SheetOpen open;
  open.threads = threads;
  auto rows = (*book)->open_rows("Data", open);
  // read_whole reports a problem by returning something that tests true, hence the test without a
  // negation.
  if (!rows || (*rows)->read_whole()) return false;
  if (!parse) return (*rows)->extent().height > 0;
  workbook::SheetChunk chunk;
  NoCells sink;
  for (;;) {
    // There are three outcomes: an error, false when no rows are left, or true with chunk filled.
    // The same chunk object serves for the whole loop.
    auto more = (*rows)->next_chunk(chunk, {});
    if (!more) return false;
    if (!*more) break;
    if (!(*rows)->parse(chunk, sink)) return false;
  }
  // A pass that finds no cells counts as a failure, so an empty read can't be taken for a fast
  // one.
  return sink.n > 0;
}

// The import list for the workbook made by generate: its nine headers in sheet order, with the
// names spelled as they are there.
std::vector<records::ColumnConfig> columns() {
  std::vector<records::ColumnConfig> cols;
  for (const char* n : {"id", "nhs_number", "mother_nhs", "name", "postcode", "admitted", "ward", "cost", "notes"}) {
    records::ColumnConfig c;
    c.name = n;
    c.should_import = true;
    cols.push_back(std::move(c));
  }
  return cols;
}

// Exports the sheet Data to out and tells whether it worked. A thread count of 0 is what the jobs
// labelled "all cores" pass. cols has to name the headers of the given workbook, so the
// shared-strings workbook needs its own list.
bool export_sheet(const fs::path& book, const fs::path& out, unsigned threads,
                  const std::vector<records::ColumnConfig>& cols = columns()) {
  records::ExcelStreamingExportConfig c;
  c.input_file_path = book.string();
  c.output_file_path = out.string();
  c.sheet_name = "Data";
  c.has_headers = true;
  c.include_headers = true;
  c.delimiter = ",";
  c.columns = cols;
  // Keys made here: the benchmark measures the export, not the key service.
  static const std::vector<std::uint8_t> key(32, 5);
  exporter::KeyServices keys;
  // Stands in for the key service by building the pseudonymiser from the local key, used for both
  // arguments. The key is static, so the lambda needs no capture and the spans stay valid after
  // this function returns.
  keys.prepare_pseudonymiser =
      [](const protect::PseudonymiserRequest&) -> std::expected<protect::Pseudonymiser, std::string> {
    return protect::build_pseudonymiser(std::span<const std::uint8_t>(key), std::span<const std::uint8_t>(key));
  };
  exporter::ExportTuning tuning;
  tuning.threads = threads;
  test::TestServices services;
  auto r = exporter::export_excel_sheet(c, keys, {}, services.view, tuning);
  if (!r.success) std::fprintf(stderr, "export failed: %s\n", r.error.value_or("").c_str());
  return r.success;
}

}  // namespace

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());  // the CPU budget reads the cgroup files
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500'000;
  const std::string only = argc > 2 ? argv[2] : "";
  // The CSV output goes into a folder named after the process id, so two benchmarks can run side
  // by side. It is removed at the end, while the generated workbooks lie outside it and survive.
  const fs::path dir = fs::temp_directory_path() / ("kv-sheet-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The workbook is made before any measurement starts, so its generation never enters a timing.
  const fs::path book = cached_book(rows);

  struct Job {
    std::string name;
    std::function<bool()> run;
  };
  // The names serve both as labels of the printed rows and as the text a job argument is matched
  // against. The lambdas refer to book and dir by reference, so they must not outlive main.
  const std::vector<Job> jobs = {
      {"inflate the sheet part, isa-l", [&] { return inflate_only(book); }},
      {"first pass (check, extent, map of rows), 1 core", [&] { return read_rows(book, false, 1); }},
      {"first pass (check, extent, map of rows), all cores", [&] { return read_rows(book, false); }},
      {"both passes, rows parsed on one thread", [&] { return read_rows(book, true); }},
      {"xlsx -> CSV, 1 core", [&] { return export_sheet(book, dir / "one.csv", 1); }},
      {"xlsx -> CSV, all cores", [&] { return export_sheet(book, dir / "all.csv", 0); }},
  };
  if (!only.empty()) {
    // The first name containing the argument wins. "all cores" therefore selects the first pass on
    // all cores, while "CSV, all cores" selects the export.
    for (const auto& j : jobs)
      if (j.name.find(only) != std::string::npos) {
        std::printf("%s: %s\n", j.name.c_str(), j.run() ? "done" : "failed");
        break;
      }
    fs::remove_all(dir);
    return 0;
  }

  std::uint64_t part_bytes = 0;
  // The size the package states for the part, used for the heading alone. It stays 0 if the
  // package can't be opened.
  if (auto zip = workbook::ZipArchive::open(book, kv::env::Env::posix())) part_bytes = zip->stated_size(kSheetPart);
  std::printf("xlsx -> CSV benchmark: %llu rows, %.1f MB xlsx, %.1f MB sheet XML, %u cores; load average %.1f\n",
              static_cast<unsigned long long>(rows), fs::file_size(book) / 1e6, part_bytes / 1e6,
              kv::parallel::cpu_threads(), load_average());
  std::vector<Outcome> got;
  for (const auto& j : jobs) {
    got.push_back(measure_loaded(j.run));
    report(j.name, rows, got.back());
  }
  // The outside reference on the same workbook. If the tool is not installed, its row says so and
  // the benchmark goes on.
  const Outcome anchor = measure_loaded({}, {"xlsx2csv", book.string(), (dir / "xlsx2csv.csv").string()});
  report("xlsx2csv", rows, anchor);

  std::printf("\ngoals (wall time)\n");
  const Outcome& all = got[6];
  if (all.ok) {
    // The goal is 2.5 s for 500,000 rows and grows in proportion: 1,000,000 rows are allowed 5 s,
    // 125,000 rows 0.625 s.
    const double goal_seconds = 2.5 * rows / 500'000.0;
    std::printf("  %-60s %6.2f s (goal <= %.2f s) %s\n", "xlsx -> CSV, all cores", all.seconds, goal_seconds,
                all.seconds <= goal_seconds ? "ok" : "MISSED");
    if (anchor.ok)
      std::printf("  %-60s %6.2fx (goal >= 5x) %s\n", "xlsx2csv / ours, all cores", anchor.seconds / all.seconds,
                  anchor.seconds / all.seconds >= 5 ? "ok" : "MISSED");
    if (got[5].ok) std::printf("  %-60s %6.2fx\n", "all cores / 1 core", got[5].seconds / all.seconds);
  }

  // Memory: the export at 125,000 and 1,000,000 rows, each in a child of its own.
  std::printf("\npeak memory of xlsx -> CSV, all cores (goal <= 64 MB, flat within 10 %%)\n");
  const fs::path small = cached_book(125'000), large = cached_book(1'000'000);
  // The peak moves by a few megabytes from run to run with how full the stages happen to be:
  // each size runs three times, alternately, and the run of median peak stands for it.
  std::vector<Outcome> smalls, larges;
  // Alternating the sizes spreads a change in the machine's load over both, so it does not fall on
  // one side of the ratio.
  for (int i = 0; i < 3; ++i) {
    smalls.push_back(measure_loaded([&] { return export_sheet(small, dir / "small.csv", 0); }));
    larges.push_back(measure_loaded([&] { return export_sheet(large, dir / "large.csv", 0); }));
  }
  // Expects exactly three runs and returns the one with the middle peak. If one of them failed,
  // that run is returned, so the row reads as failed and no ratio is printed. The list is taken by
  // value, which leaves the callers' runs in the order they were made for the line of single peaks
  // below.
  auto median = [](std::vector<Outcome> runs) {
    std::sort(runs.begin(), runs.end(), [](const Outcome& a, const Outcome& b) { return a.peak_kb < b.peak_kb; });
    for (const auto& r : runs)
      if (!r.ok) return r;
    return runs[1];
  };
  const Outcome m_small = median(smalls), m_large = median(larges);
  report("xlsx -> CSV, all cores, 125,000 rows (median)", 125'000, m_small);
  report("xlsx -> CSV, all cores, 1,000,000 rows (median)", 1'000'000, m_large);
  std::printf("  %-60s", "peaks of the three runs, 125,000 | 1,000,000 rows (MB)");
  for (const auto& r : smalls) std::printf(" %.1f", r.peak_kb / 1024.0);
  std::printf(" |");
  for (const auto& r : larges) std::printf(" %.1f", r.peak_kb / 1024.0);
  std::printf("\n");
  if (m_small.ok && m_large.ok) {
    // Tests that memory does not grow with the row count: 50 MB against 54 MB gives 1.08 and
    // passes, although the larger sheet has eight times the rows. The 64 MB limit is checked
    // separately on the larger peak, which is held in kB.
    const double ratio = static_cast<double>(m_large.peak_kb) / static_cast<double>(m_small.peak_kb);
    std::printf("  %-60s %6.2fx (goal <= 1.10) %s; largest %.1f MB %s\n", "peak 1,000,000 rows / 125,000 rows", ratio,
                ratio <= 1.10 ? "ok" : "MISSED", m_large.peak_kb / 1024.0,
                m_large.peak_kb <= 64 * 1024 ? "ok" : "MISSED");
  }

  // Shared strings: time and peak memory of a preview and of the export of the two rows.
  std::printf(
      "\nshared strings held: two rows beside 1.2 GB and 400 MB of shared strings (bound: 512 MiB, refused past it)\n");
  // Column settings for the workbooks of generate_shared, whose headers are id and note.
  std::vector<records::ColumnConfig> two;
  for (const char* n : {"id", "note"}) {
    records::ColumnConfig c;
    c.name = n;
    c.should_import = true;
    two.push_back(std::move(c));
  }
  // One size lies beyond the string pool's bound and one below it, so both the refusal and the
  // successful read are measured.
  for (const std::uint64_t text : {std::uint64_t{1200} << 20, std::uint64_t{400} << 20}) {
    const fs::path strings =
        fs::temp_directory_path() / ("kv-sheet-bench-strings-" + std::to_string(text >> 20) + ".xlsx");
    if (!fs::exists(strings)) generate_shared(strings, text);
    // The whole division drops to tenths of a megabyte and substr cuts the zeros that to_string
    // adds: 3,456,789 bytes become 34, then 3.4, printed as 3.40.
    const std::string what = std::to_string(text >> 20) + " MB of strings, " +
                             std::to_string(fs::file_size(strings) / 100'000 / 10.0).substr(0, 4) + " MB xlsx: ";
    const Outcome preview = measure_loaded([&] { return preview_sheet(strings); });
    const Outcome two_rows = measure_loaded([&] { return export_sheet(strings, dir / "two.csv", 0, two); });
    // Used in place of report, which hides the figures of a run that did not succeed. Here the
    // time and memory spent before a refusal are part of the result.
    auto line = [&](const std::string& name, const Outcome& o) {
      std::printf("%-44s %7.2f s | %6.2f s cpu | %7.1f MB peak | %s | load %.1f\n", name.c_str(), o.seconds,
                  o.cpu_seconds, o.peak_kb / 1024.0, o.ok ? "read" : "refused", o.load);
    };
    line(what + "preview", preview);
    line(what + "2-row export", two_rows);
    // Applies to a workbook whose strings fit the bound. Their own size is taken off the peak: a
    // peak of 450 MB with 400 MB of strings leaves 50 MB, within the goal of 64.
    if (text < shared_strings_bound())
      std::printf("  %-60s %7.1f MB (goal <= 64 MB) %s\n", "export peak beyond the strings themselves",
                  two_rows.peak_kb / 1024.0 - static_cast<double>(text >> 20),
                  two_rows.peak_kb / 1024.0 - static_cast<double>(text >> 20) <= 64 ? "ok" : "MISSED");
  }
  fs::remove_all(dir);
  return 0;
}
