// What a preview of a hostile file costs next to what it returns: a CSV header of 20,000,000
// empty fields, a workbook whose one 60 MiB shared string is named by 20 cells, an OpenDocument
// cell of 640,000 spaces written as space elements and repeated over 100 columns and 20 rows.
// The workbooks' first rows are still kept whole by the reader, one copy per repeated cell: the
// peak memory of the last two follows the copies in those rows.
// Each preview runs in a child process; printed are the file's size, the answer's JSON size,
// the child's peak memory and that memory per input byte.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/child_run.h"
#include "core/record.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "workbook/fixture_book.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

void write_text(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The answer's JSON size, written to `size_file` for the parent to read.
bool answer(const std::expected<records::CsvPreviewResult, std::string>& r, const fs::path& size_file) {
  if (!r) {
    std::fprintf(stderr, "preview failed: %s\n", r.error().c_str());
    return false;
  }
  write_text(size_file, std::to_string(rec::to_json(*r).size()));
  return true;
}

std::string ods_content(const std::string& table) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>" +
         table + "</office:spreadsheet></office:body></office:document-content>";
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kv-preview-cost-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path size_file = dir / "answer-size";

  const fs::path csv = dir / "wide.csv";
  write_text(csv, std::string(20'000'000 - 1, ',') + "\n1\n");

  const fs::path xlsx = dir / "shared.xlsx";
  {
    test::FxSheet sheet{"S", false, {}};
    sheet.cells.push_back({0, 0, test::FxValue::str("text")});
    const std::string big(std::size_t{60} << 20, 'x');
    for (std::uint32_t r = 1; r <= 20; ++r) sheet.cells.push_back({r, 0, test::FxValue::str(big)});
    test::FxBook book;
    book.sheets.push_back(std::move(sheet));
    test::write_xlsx(xlsx, book);
  }

  const fs::path ods = dir / "spaces.ods";
  {
    std::string spaces;
    for (int i = 0; i < 10; ++i) spaces += "<text:s text:c=\"64000\"/>";
    const std::string cell = "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"100\"><text:p>a" + spaces +
                             "</text:p></table:table-cell>";
    test::write_zip(ods, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                          {"content.xml", ods_content("<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"20\">" +
                                                      cell + "</table:table-row></table:table>")}});
  }

  struct Job {
    std::string name;
    fs::path file;
    std::function<bool()> run;
  };
  auto excel = [&](const fs::path& p) {
    preview::ExcelPreviewRequest req;
    req.file_path = p;
    req.preview_rows = 50;
    return answer(preview::preview_excel_data(req), size_file);
  };
  const Job jobs[] = {
      {"CSV header of 20,000,000 empty fields", csv, [&] { return answer(preview::preview_csv_data({.file_path = csv.string()}), size_file); }},
      {"xlsx: one 60 MiB shared string in 20 cells", xlsx, [&] { return excel(xlsx); }},
      {"ods: 640,000 spaces repeated over 100 columns and 20 rows", ods, [&] { return excel(ods); }},
  };
  std::printf("%-62s %12s %12s %10s %12s\n", "preview of", "file bytes", "answer bytes", "peak MiB", "peak/byte");
  for (const auto& j : jobs) {
    fs::remove(size_file);
    const bench::Outcome o = bench::measure(j.run);
    const std::uint64_t file_bytes = fs::file_size(j.file);
    std::string answer_bytes = "failed";
    if (o.ok) {
      std::ifstream in(size_file);
      std::getline(in, answer_bytes);
    }
    std::printf("%-62s %12llu %12s %10.1f %12.2f\n", j.name.c_str(), static_cast<unsigned long long>(file_bytes), answer_bytes.c_str(),
                o.peak_kb / 1024.0, o.peak_kb * 1024.0 / static_cast<double>(file_bytes));
  }
  fs::remove_all(dir);
  return 0;
}
