// CSV and Excel source commands.
#include "preview/csv_count.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "records/dialog_records.h"
#include "records/filter_config.h"
#include "shell/command.h"
#include "shell/services.h"
#include "sources/csv/csv_validation.h"

namespace kv::shell {

namespace {

// Registers the commands that check, preview and count the rows of CSV and Excel files. The page's
// arguments are decoded into one of the structs here, and the handler passes them, with the shared
// environment `app.services.env`, to the sources or preview function that does the work. All of
// them are asynchronous, so reading a file does not hold up the main thread. Settings the page
// leaves out mostly travel on as empty optionals for the called function to settle; the Excel
// preview fills in a few of them here.
struct FileArgs {
  std::string path;
  static constexpr auto fields = std::make_tuple(arg("filePath", &FileArgs::path));
};

struct ValidateArgs {
  std::string path;
  std::optional<std::string> delimiter;
  static constexpr auto fields =
      std::make_tuple(arg("filePath", &ValidateArgs::path), arg("delimiter", &ValidateArgs::delimiter));
};

struct CsvPreviewArgs {
  std::string path;
  std::optional<std::string> delimiter;
  std::optional<bool> has_headers;
  std::optional<rec::Usize> preview_rows;
  std::optional<std::string> date_locale;
  std::optional<records::RowFilter> filter;
  std::optional<bool> count_rows;
  static constexpr auto fields = std::make_tuple(
      arg("filePath", &CsvPreviewArgs::path), arg("delimiter", &CsvPreviewArgs::delimiter),
      arg("hasHeaders", &CsvPreviewArgs::has_headers), arg("previewRows", &CsvPreviewArgs::preview_rows),
      arg("dateLocale", &CsvPreviewArgs::date_locale), arg("filter", &CsvPreviewArgs::filter),
      arg("countRows", &CsvPreviewArgs::count_rows));
};

// Has the same delimiter, header, locale and filter settings as `CsvPreviewArgs`, so a count can
// be asked for under the settings of a preview. A new setting that changes which rows are read
// belongs in both, or the two can disagree about the same file.
struct CsvCountArgs {
  std::string count_id;
  std::string path;
  std::optional<std::string> delimiter;
  std::optional<bool> has_headers;
  std::optional<std::string> date_locale;
  std::optional<records::RowFilter> filter;
  static constexpr auto fields =
      std::make_tuple(arg("countId", &CsvCountArgs::count_id), arg("filePath", &CsvCountArgs::path),
                      arg("delimiter", &CsvCountArgs::delimiter), arg("hasHeaders", &CsvCountArgs::has_headers),
                      arg("dateLocale", &CsvCountArgs::date_locale), arg("filter", &CsvCountArgs::filter));
};

struct ExcelPreviewArgs {
  std::string path;
  std::optional<std::string> sheet_name;
  std::optional<rec::Usize> sheet_index;
  std::optional<bool> has_headers;
  std::optional<rec::Usize> start_row;
  std::optional<rec::Usize> end_row;
  std::optional<std::string> start_column;
  std::optional<std::string> end_column;
  std::optional<rec::Usize> preview_rows;
  std::optional<records::RowFilter> filter;
  std::optional<records::RangeOrigin> range_origin;
  static constexpr auto fields = std::make_tuple(
      arg("filePath", &ExcelPreviewArgs::path), arg("sheetName", &ExcelPreviewArgs::sheet_name),
      arg("sheetIndex", &ExcelPreviewArgs::sheet_index), arg("hasHeaders", &ExcelPreviewArgs::has_headers),
      arg("startRow", &ExcelPreviewArgs::start_row), arg("endRow", &ExcelPreviewArgs::end_row),
      arg("startColumn", &ExcelPreviewArgs::start_column), arg("endColumn", &ExcelPreviewArgs::end_column),
      arg("previewRows", &ExcelPreviewArgs::preview_rows), arg("filter", &ExcelPreviewArgs::filter),
      arg("rangeOrigin", &ExcelPreviewArgs::range_origin));
};

}  // namespace

void add_source_commands(std::vector<Command>& t) {
  t.push_back(typed("validate_csv_file", Kind::Async,
                    [](const ValidateArgs& a, App& app) -> Answer<records::FileValidationResult> {
                      return sources::validate_csv_file(a.path, a.delimiter, app.services.env);
                    }));
  t.push_back(typed("preview_csv_data", Kind::Async,
                    [](const CsvPreviewArgs& a, App& app) -> Answer<records::CsvPreviewResult> {
                      // The braces fill the request by position, so the values must stay in the
                      // order of its members. The delimiter and the date locale are both optional
                      // strings, and swapping them would still compile.
                      return preview::preview_csv_data(
                          {a.path, a.delimiter, a.has_headers, a.preview_rows, a.date_locale, a.filter, a.count_rows},
                          app.services.env);
                    }));
  t.push_back(
      typed("count_csv_rows", Kind::Async, [](const CsvCountArgs& a, App& app) -> Answer<records::RowCountResult> {
        // `row_counts` belongs to the services and so outlasts this call, while the request with
        // its `count_id` is made anew for each one. The request is again filled by position: the
        // id and the path are both strings, so their order matters.
        return preview::count_csv_rows(app.services.row_counts,
                                       {a.count_id, a.path, a.delimiter, a.has_headers, a.date_locale, a.filter},
                                       app.services.env);
      }));
  t.push_back(
      typed("get_excel_sheets", Kind::Async, [](const FileArgs& a, App& app) -> Answer<std::vector<std::string>> {
        return preview::get_excel_sheets(a.path, app.services.env);
      }));
  t.push_back(typed("validate_excel_file", Kind::Async,
                    [](const FileArgs& a, App& app) -> Answer<records::FileValidationResult> {
                      return preview::validate_excel_file(a.path, app.services.env);
                    }));
  t.push_back(typed("preview_excel_data", Kind::Async,
                    [](const ExcelPreviewArgs& a, App& app) -> Answer<records::CsvPreviewResult> {
                      // Each member is set by name, which keeps the many row numbers and column
                      // texts of the same type from changing places unnoticed.
                      preview::ExcelPreviewRequest req;
                      req.file_path = a.path;
                      req.sheet_name = a.sheet_name;
                      req.sheet_index = a.sheet_index;
                      // Only a missing setting becomes true; an explicit false from the page is
                      // kept.
                      req.has_headers = a.has_headers.value_or(true);
                      // A missing start row becomes 1, while `end_row` below stays empty when it
                      // is not given. A start row of 5 goes on as 5.
                      req.start_row = a.start_row.value_or(1);
                      req.start_column = a.start_column;
                      req.end_column = a.end_column;
                      req.end_row = a.end_row;
                      req.preview_rows = a.preview_rows;
                      req.filter = a.filter;
                      // An empty optional never equals a value, so a missing origin gives false,
                      // just as an origin other than A1 does.
                      req.origin_a1 = a.range_origin == records::RangeOrigin::A1;
                      return preview::preview_excel_data(req, app.services.env);
                    }));
}

}  // namespace kv::shell
