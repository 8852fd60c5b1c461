// CSV folder scan and import into SQL Server.
#include "shell/command.h"
#include "records/csv_import_records.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_import_commands(std::vector<Command>& t) {
  t.push_back({"scan_csv_folder", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto folder, a.text("folderPath"));
                 KV_TRY(auto delimiter, a.opt_text("delimiter"));
                 KV_TRY(auto auto_detect, a.opt_flag("autoDetectDelimiter"));
                 KV_TRY(auto preview_rows, a.opt_count("previewRows"));
                 return not_built(a);
               }});
  t.push_back({"import_csv_to_sqlserver", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::CsvImportConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"streamlined_csv_import", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::CsvImportConfig>("config"));
                 return not_built(a);
               }});
}

}  // namespace kv::shell
