// CSV folder scan and import into SQL Server.
#include "import/csv_import.h"
#include "import/folder_scan.h"
#include "records/csv_import_records.h"
#include "records/dialog_records.h"
#include "records/progress_events.h"
#include "shell/command.h"

namespace kv::shell {

namespace {

// Progress goes to every web view; an event that cannot be delivered is ignored.
import::ImportEnv import_env(const App& app) {
  import::ImportEnv env;
  env.progress = [&app](const records::CsvImportProgress& p) { app.emit(records::kCsvImportProgressEvent, rec::to_json(p)); };
  return env;
}

}  // namespace

void add_import_commands(std::vector<Command>& t) {
  t.push_back({"scan_csv_folder", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto folder, a.text("folderPath"));
                 KV_TRY(auto delimiter, a.opt_text("delimiter"));
                 KV_TRY(auto auto_detect, a.opt_flag("autoDetectDelimiter"));
                 KV_TRY(auto preview_rows, a.opt_count("previewRows"));
                 auto files = import::scan_csv_folder(folder, {delimiter, auto_detect.value_or(true), preview_rows, false});
                 if (!files) return std::unexpected(std::move(files).error());
                 return ok(*files);
               }});
  t.push_back({"import_csv_to_sqlserver", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, a.required<records::CsvImportConfig>("config"));
                 return ok(import::import_csv_to_sqlserver(config, import_env(app)));
               }});
  t.push_back({"streamlined_csv_import", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, a.required<records::CsvImportConfig>("config"));
                 return ok(import::streamlined_csv_import(config, import_env(app)));
               }});
}

}  // namespace kv::shell
