// CSV and Excel source commands.
#include "shell/command.h"
#include "records/dialog_records.h"
#include "records/row_filter.h"
#include "preview/csv_count.h"
#include "preview/csv_preview.h"
#include "sources/csv_validation.h"
#include "preview/excel_preview.h"

namespace kv::shell {

void add_source_commands(std::vector<Command>& t) {
  t.push_back({"validate_csv_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto delimiter, a.opt_text("delimiter"));
                 return ok(sources::validate_csv_file(path, delimiter));
               }});
  t.push_back({"preview_csv_data", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto delimiter, a.opt_text("delimiter"));
                 KV_TRY(auto has_headers, a.opt_flag("hasHeaders"));
                 KV_TRY(auto preview_rows, a.opt_count("previewRows"));
                 KV_TRY(auto date_locale, a.opt_text("dateLocale"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 KV_TRY(auto count_rows, a.opt_flag("countRows"));
                 auto result = preview::preview_csv_data(
                     {path, delimiter, has_headers, preview_rows, date_locale, std::move(filter), count_rows});
                 if (!result) return std::unexpected(std::move(result).error());
                 return ok(*result);
               }});
  t.push_back({"count_csv_rows", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto count_id, a.text("countId"));
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto delimiter, a.opt_text("delimiter"));
                 KV_TRY(auto has_headers, a.opt_flag("hasHeaders"));
                 KV_TRY(auto date_locale, a.opt_text("dateLocale"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 auto result = preview::count_csv_rows({count_id, path, delimiter, has_headers, date_locale, std::move(filter)});
                 if (!result) return std::unexpected(std::move(result).error());
                 return ok(*result);
               }});
  t.push_back({"get_excel_sheets", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 auto names = preview::get_excel_sheets(path);
                 if (!names) return std::unexpected(names.error());
                 return ok(*names);
               }});
  t.push_back({"validate_excel_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 return ok(preview::validate_excel_file(path));
               }});
  t.push_back({"preview_excel_data", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto sheet_name, a.opt_text("sheetName"));
                 KV_TRY(auto sheet_index, a.opt_count("sheetIndex"));
                 KV_TRY(auto has_headers, a.opt_flag("hasHeaders"));
                 KV_TRY(auto start_row, a.opt_count("startRow"));
                 KV_TRY(auto end_row, a.opt_count("endRow"));
                 KV_TRY(auto start_column, a.opt_text("startColumn"));
                 KV_TRY(auto end_column, a.opt_text("endColumn"));
                 KV_TRY(auto preview_rows, a.opt_count("previewRows"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 KV_TRY(auto range_origin, a.optional<records::RangeOrigin>("rangeOrigin"));
                 preview::ExcelPreviewRequest req;
                 req.file_path = path;
                 req.sheet_name = std::move(sheet_name);
                 req.sheet_index = sheet_index;
                 req.has_headers = has_headers.value_or(true);
                 req.start_row = start_row.value_or(1);
                 req.start_column = std::move(start_column);
                 req.end_column = std::move(end_column);
                 req.end_row = end_row;
                 req.preview_rows = preview_rows;
                 req.filter = std::move(filter);
                 req.origin_a1 = range_origin == records::RangeOrigin::A1;
                 auto result = preview::preview_excel_data(req);
                 if (!result) return std::unexpected(result.error());
                 return ok(*result);
               }});
}

}  // namespace kv::shell
