// What a preview of a hostile file costs next to what it returns, and what the export of the same
// workbook costs next to what it writes: a CSV header of 20,000,000 empty fields, a workbook whose
// one 60 MiB shared string is named by 20 cells, one whose 16 MiB shared string is the header of
// 64 columns and every cell of the 20 rows under it, an OpenDocument cell of 640,000 spaces
// written as space elements and repeated over 100 columns and 20 rows, and one of a short text
// repeated over 16,384 columns and 256 rows (as many copies as a sheet may repeat).
// Each job runs in a child process; printed are the file's size, the answer's JSON size (or the
// export's file size), the child's peak memory, its wall and CPU time, and the peak memory and CPU
// time per input byte. Arguments, where given, choose the jobs whose names hold any of them.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/child_run.h"
#include "core/record.h"
#include "env/env.h"
#include "export/file_export.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "protect/pseudonymiser.h"
#include "sources/workbook/column_window.h"
#include "support/test_services.h"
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

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());  // the CPU budget reads the cgroup files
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

  // One 16 MiB shared string as the header of 64 columns and in the 20 rows under it.
  const fs::path header_xlsx = dir / "header.xlsx";
  {
    // Written part by part: the fixture book would hold the text once per cell.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet " + ns + "><sheetData>";
    for (std::uint32_t r = 1; r <= 21; ++r) {
      sheet += "<row r=\"" + std::to_string(r) + "\">";
      for (std::uint64_t c = 0; c < 64; ++c)
        sheet += "<c r=\"" + workbook::excel_column_letters(c) + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
      sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    test::write_zip(
        header_xlsx,
        {{"[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
         {"_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
              rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook " + ns + " xmlns:r=\"" + rel +
                                 "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
              rel +
              "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"" +
              rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", sheet},
         {"xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst " + ns +
                                      " uniqueCount=\"1\"><si><t>" + std::string(std::size_t{16} << 20, 'y') +
                                      "</t></si></sst>"}});
  }

  const fs::path wide_ods = dir / "repeated.ods";
  test::write_zip(
      wide_ods, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                 {"content.xml",
                  ods_content("<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"256\">"
                              "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"16384\">"
                              "<text:p>x</text:p></table:table-cell></table:table-row></table:table>")}});

  const fs::path ods = dir / "spaces.ods";
  {
    std::string spaces;
    for (int i = 0; i < 10; ++i) spaces += "<text:s text:c=\"64000\"/>";
    const std::string cell =
        "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"100\"><text:p>a" + spaces +
        "</text:p></table:table-cell>";
    test::write_zip(
        ods, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
              {"content.xml",
               ods_content("<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"20\">" + cell +
                           "</table:table-row></table:table>")}});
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
    return answer(preview::preview_excel_data(req, kv::env::Env::posix()), size_file);
  };
  // The whole sheet to CSV, every column under its letters; the output's size is the answer.
  auto export_sheet = [&](const fs::path& p, std::uint64_t columns) {
    records::ExcelStreamingExportConfig c;
    c.input_file_path = p.string();
    c.output_file_path = (dir / "export.csv").string();
    c.sheet_name = "S";
    c.include_headers = true;
    c.delimiter = ",";
    for (std::uint64_t i = 0; i < columns; ++i) {
      records::ColumnConfig col;
      col.name = "Column_" + workbook::excel_column_letters(i);
      col.should_import = true;
      c.columns.push_back(std::move(col));
    }
    // Keys made here: the bench measures the reading, not the key service.
    static const std::vector<std::uint8_t> key(32, 5);
    exporter::KeyServices keys;
    keys.prepare_pseudonymiser =
        [](const protect::PseudonymiserRequest&) -> std::expected<protect::Pseudonymiser, std::string> {
      return protect::build_pseudonymiser(std::span<const std::uint8_t>(key), std::span<const std::uint8_t>(key));
    };
    test::TestServices services;
    auto r = exporter::export_excel_sheet(c, keys, {}, services.view);
    if (!r.success) {
      std::fprintf(stderr, "export failed: %s\n", r.error.value_or("").c_str());
      return false;
    }
    write_text(size_file, std::to_string(fs::file_size(c.output_file_path)));
    fs::remove(c.output_file_path);
    return true;
  };
  const Job jobs[] = {
      {"preview: CSV header of 20,000,000 empty fields", csv,
       [&] { return answer(preview::preview_csv_data({.file_path = csv.string()}, env::Env::posix()), size_file); }},
      {"preview: xlsx, one 60 MiB shared string in 20 cells", xlsx, [&] { return excel(xlsx); }},
      {"export:  xlsx, one 60 MiB shared string in 20 cells", xlsx, [&] { return export_sheet(xlsx, 1); }},
      {"preview: xlsx, a 16 MiB string as header and cells of 64 x 20", header_xlsx,
       [&] { return excel(header_xlsx); }},
      {"export:  xlsx, a 16 MiB string as header and cells of 64 x 20", header_xlsx,
       [&] { return export_sheet(header_xlsx, 64); }},
      {"preview: ods, 640,000 spaces over 100 columns x 20 rows", ods, [&] { return excel(ods); }},
      {"export:  ods, 640,000 spaces over 100 columns x 20 rows", ods, [&] { return export_sheet(ods, 100); }},
      {"preview: ods, a text over 16,384 columns x 256 rows", wide_ods, [&] { return excel(wide_ods); }},
      {"export:  ods, a text over 16,384 columns x 256 rows", wide_ods, [&] { return export_sheet(wide_ods, 16'384); }},
  };
  std::printf("load average %.1f (wall times on a busy machine say little; CPU times more)\n", bench::load_average());
  std::printf("%-56s %10s %12s %9s %8s %8s %12s %12s\n", "job", "file B", "answer B", "peak MiB", "wall s", "cpu s",
              "peak B/B", "cpu us/B");
  for (const auto& j : jobs) {
    // Jobs may be chosen by words of their names ("export:", "16 MiB"): any of them selects a job.
    bool chosen = argc < 2;
    for (int a = 1; a < argc && !chosen; ++a) chosen = j.name.find(argv[a]) != std::string::npos;
    if (!chosen) continue;
    fs::remove(size_file);
    const bench::Outcome o = bench::measure(j.run);
    const double file_bytes = static_cast<double>(fs::file_size(j.file));
    std::string answer_bytes = "failed";
    if (o.ok) {
      std::ifstream in(size_file);
      std::getline(in, answer_bytes);
    }
    std::printf("%-56s %10.0f %12s %9.1f %8.2f %8.2f %12.1f %12.3f\n", j.name.c_str(), file_bytes, answer_bytes.c_str(),
                o.peak_kb / 1024.0, o.seconds, o.cpu_seconds, o.peak_kb * 1024.0 / file_bytes,
                o.cpu_seconds * 1e6 / file_bytes);
  }
  fs::remove_all(dir);
  return 0;
}
