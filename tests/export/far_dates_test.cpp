// Date-styled serials at and around the edges of the years a date text is written for, through
// every workbook reader, read alike by the preview and both exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/export_test_support.h"
#include "export/file_export.h"
#include "preview/excel_preview.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "workbook/fixture_book.h"

using namespace kv;

namespace {

struct FarDate {
  double serial;     // as the workbook stores it, in its own date system
  const char* date;  // the date and time the serial stands for, worked out by counting years
  bool written;      // whether the date is written (a year from -32,767 to 32,767), else the number
  const char* number;
};

// The dates below were worked out apart from the program: by Python's day ordinals of the same day
// a whole number of 400-year cycles (146,097 days each) later, and by counting years of 365 and 366
// days. Year 0 is 1 BC, year -1 2 BC, year -100 101 BC (no leap year, as 100 BC is not).

// The 1900 date system as its writers count it: day 1 is 1900-01-01, day 59 1900-02-28, day 60 the
// 29 February 1900 that never was, day 61 1900-03-01; day 0 is 1899-12-30, and the days before it,
// like those from 61 on, count from there.
const FarDate k1900[] = {
    {1, "1900-01-01 00:00:00", true, "1"},
    {59.5, "1900-02-28 12:00:00", true, "59.5"},
    {60, "1900-02-29 00:00:00", false, "60"},
    {60.75, "1900-02-29 18:00:00", false, "60.75"},
    {61, "1900-03-01 00:00:00", true, "61"},
    {0.5, "1899-12-30 12:00:00", true, "0.5"},  // a time of day alone
    {-694324, "-0001-01-01 00:00:00", true, "-694324"},
    {-693960, "-0001-12-31 00:00:00", true, "-693960"},
    {-730424, "-0100-03-01 00:00:00", true, "-730424"},
    {-730425, "-0100-02-28 00:00:00", true, "-730425"},
    {2958465.5, "9999-12-31 12:00:00", true, "2958465.5"},
    {2958466, "10000-01-01 00:00:00", true, "2958466"},
    {11274306.75, "32767-12-31 18:00:00", true, "11274306.75"},
    // The last second of the last year rounds to the first day past it.
    {11274306.9999999, "32768-01-01 00:00:00", false, "11274306.9999999"},
    {11274307, "32768-01-01 00:00:00", false, "11274307"},
    {11274673, "32769-01-01 00:00:00", false, "11274673"},
    {19032019, "54007-11-23 00:00:00", false, "19032019"},
    {23242573, "65536-01-01 00:00:00", false, "23242573"},  // a 16-bit year would be 0
    {35830291, "100000-01-01 00:00:00", false, "35830291"},
    {-12661859, "-32767-01-01 00:00:00", true, "-12661859"},
    {-12661860, "-32768-12-31 00:00:00", false, "-12661860"},
    {-694265, "-0001-03-01 00:00:00", true, "-694265"},
    // Before day 0 the day is the whole day at or before the serial, and the fraction its time of
    // day (as in the 1904 system below).
    {-1.25, "1899-12-28 18:00:00", true, "-1.25"},
    {45292.25, "2024-01-01 06:00:00", true, "45292.25"},
};

// The 1904 date system: serial 0 is 1904-01-01, and every day counts from it (no day that never was).
const FarDate k1904[] = {
    {0, "1904-01-01 00:00:00", true, "0"},
    {1, "1904-01-02 00:00:00", true, "1"},
    {59, "1904-02-29 00:00:00", true, "59"},
    {60, "1904-03-01 00:00:00", true, "60"},
    {61, "1904-03-02 00:00:00", true, "61"},
    {-1461, "1899-12-31 00:00:00", true, "-1461"},
    {-1460, "1900-01-01 00:00:00", true, "-1460"},
    {-1.5, "1903-12-30 12:00:00", true, "-1.5"},
    {-0.25, "1903-12-31 18:00:00", true, "-0.25"},
    {-1402, "1900-02-28 00:00:00", true, "-1402"},
    {-1401, "1900-03-01 00:00:00", true, "-1401"},
    {-695786, "-0001-01-01 00:00:00", true, "-695786"},
    {-731886, "-0100-03-01 00:00:00", true, "-731886"},
    {-731887, "-0100-02-28 00:00:00", true, "-731887"},
    {11272844.5, "32767-12-31 12:00:00", true, "11272844.5"},
    // Past the last year only once moved to the 1900 system; the number is the one stored.
    {11272845, "32768-01-01 00:00:00", false, "11272845"},
    {-12663321, "-32767-01-01 00:00:00", true, "-12663321"},
    {-12663322, "-32768-12-31 00:00:00", false, "-12663322"},
};

// "2024-01-01 06:00:00" as the export writes it: "2024-01-01T06:00:00Z".
std::string export_form(std::string date) { return date.replace(date.find(' '), 1, "T") + "Z"; }

// Serials of a second column, "far", under the date-time style: days no date is written for, so that
// the preview shows the column as the numbers it holds, not as dates.
const char* const kFar1900[] = {"19032019", "60"};
const char* const kFar1904[] = {"11272845", "-12663322"};

// A one-sheet workbook of `ext` holding a header "d" over the serials under a date-time style, and
// beside it (but in an OpenDocument file, whose dates are texts) the column "far" of `far`.
std::filesystem::path write_book(const test::TempDir& t, const std::string& ext, bool date1904,
                                 const std::vector<FarDate>& cases, const std::vector<std::string>& far) {
  const auto path = t / ((date1904 ? "b1904." : "b1900.") + ext);
  if (ext == "xls") {
    std::string script =
        "import sys, xlwt\n"
        "wb = xlwt.Workbook()\n"
        "wb.dates_1904 = " +
        std::string(date1904 ? "True" : "False") +
        "\n"
        "ws = wb.add_sheet('S')\n"
        "st = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm:ss')\n"
        "ws.write(0, 0, 'd')\n"
        "ws.write(0, 1, 'far')\n"
        "for i, v in enumerate(sys.argv[2].split(',')): ws.write(i + 1, 1, float(v), st)\n"
        "for i, v in enumerate(sys.argv[3:]): ws.write(i + 1, 0, float(v), st)\n"
        "wb.save(sys.argv[1])\n";
    std::ofstream(t / "make.py") << script;
    std::string cmd = "/usr/bin/python3 " + (t / "make.py").string() + " " + path.string() + " ";
    for (std::size_t i = 0; i < far.size(); ++i) cmd += (i ? "," : "") + far[i];
    for (const auto& c : cases) cmd += std::string(" ") + c.number;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
  }
  test::FxBook book;
  book.date1904 = date1904;
  test::FxSheet sheet{"S", false, {}};
  sheet.cells.push_back({0, 0, test::FxValue::str("d")});
  const bool ods = ext == "ods";
  if (!ods) sheet.cells.push_back({0, 1, test::FxValue::str("far")});
  for (std::uint32_t i = 0; i < std::max(cases.size(), far.size()); ++i) {
    if (i < cases.size()) sheet.cells.push_back({i + 1, 0, test::FxValue::datetime(cases[i].serial)});
    if (!ods && i < far.size()) sheet.cells.push_back({i + 1, 1, test::FxValue::datetime(std::stod(far[i]))});
  }
  book.sheets.push_back(sheet);
  if (ext == "xlsx") test::write_xlsx(path, book);
  if (ext == "xlsb") test::write_xlsb(path, book);
  if (ext == "ods") test::write_ods(path, book);
  return path;
}

}  // namespace

TEST(FarDates, EveryReaderThePreviewAndBothExportsWriteOneDateOrTheNumber) {
  test::TestServices services;
  test::TempDir t;
  struct Book {
    const char* ext;
    bool date1904;
  };
  const Book books[] = {{"xlsx", false}, {"xlsx", true}, {"xlsb", false}, {"xlsb", true},
                        {"xls", false},  {"xls", true},  {"ods", false}};
  for (const auto& b : books) {
    std::vector<FarDate> cases(b.date1904 ? std::begin(k1904) : std::begin(k1900),
                               b.date1904 ? std::end(k1904) : std::end(k1900));
    const bool ods = std::string(b.ext) == "ods";
    // An OpenDocument date is stored as its text, whatever its year, and written as it stands; the
    // serials whose date is a spreadsheet's own rule (a time rounded to the next day) are no such
    // text.
    // Nor are the 1900 system's days 1 to 60, which count from 1899-12-31: an OpenDocument file counts
    // every day from 1899-12-30.
    if (ods)
      std::erase_if(cases,
                    [](const FarDate& c) { return c.serial == 11274306.9999999 || (c.serial >= 1 && c.serial < 61); });
    const std::vector<std::string> far = b.date1904
                                             ? std::vector<std::string>(std::begin(kFar1904), std::end(kFar1904))
                                             : std::vector<std::string>(std::begin(kFar1900), std::end(kFar1900));
    const auto path = write_book(t, b.ext, b.date1904, cases, far);
    // What each row must read: the date, or the number as stored; an OpenDocument date is its stored text.
    std::vector<std::string> want;
    for (const auto& c : cases) {
      std::string date = c.date;
      want.push_back(ods ? date.replace(date.find(' '), 1, "T") : c.written ? date : c.number);
    }
    auto in_export = [&](const std::string& w) { return ods || w.find(' ') == std::string::npos ? w : export_form(w); };

    preview::ExcelPreviewRequest req;
    req.file_path = path;
    req.preview_rows = 50;
    auto p = preview::preview_excel_data(req, kv::env::Env::posix());
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->rows.size(), std::max(cases.size(), ods ? 0 : far.size()));
    // A date-styled column is typed as dates where its cells are shown as dates, as numbers where
    // they are shown as the numbers they store.
    ASSERT_EQ(p->columns.size(), ods ? 1u : 2u) << b.ext;
    EXPECT_EQ(p->columns[0].type, "datetime") << b.ext;
    if (!ods) {
      EXPECT_EQ(p->columns[1].type, "decimal") << b.ext << (b.date1904 ? " 1904" : " 1900");
      for (std::size_t i = 0; i < far.size(); ++i) {
        const json::Value* shown = p->rows[i].find("far");
        ASSERT_TRUE(shown && shown->is_string());
        EXPECT_EQ(shown->as_string(), far[i]);
      }
    }
    std::string csv = "d\n", ndjson;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(b.ext) + (b.date1904 ? " 1904 " : " 1900 ") + cases[i].number);
      const json::Value* shown = p->rows[i].find("d");
      ASSERT_TRUE(shown && shown->is_string());
      EXPECT_EQ(shown->as_string(), want[i]);
      csv += in_export(want[i]) + "\n";
      ndjson += "{\"d\":\"" + in_export(want[i]) + "\"}\n";
    }
    for (const char* format : {"csv", "ndjson"}) {
      records::ExcelStreamingExportConfig config;
      config.input_file_path = path.string();
      config.output_file_path = (t / (std::string("out.") + format)).string();
      config.has_headers = true;
      config.include_headers = true;
      config.export_format = format;
      config.columns = {exporter::fakes::col("d")};
      auto r = exporter::export_excel_sheet(config, exporter::fakes::fixed_keys(), {}, services.view);
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_EQ(test::read_file(config.output_file_path), format == std::string("csv") ? csv : ndjson)
          << b.ext << (b.date1904 ? " 1904 " : " 1900 ") << format;
    }
  }
}
