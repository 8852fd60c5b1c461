// CSV folder scan and import into SQL Server.
#include "import/csv_import.h"
#include "import/folder_scan.h"
#include "records/csv_import_records.h"
#include "records/dialog_records.h"
#include "records/progress_events.h"
#include "shell/command.h"
#include "shell/services.h"

namespace kv::shell {

namespace {

// Progress goes to every web view; an event that cannot be delivered is ignored.
kv::import::ImportOptions import_options(const App& app) {
  // The callback refers to `app`, so the options must not be used after it is gone.
  return {[&app](const records::CsvImportProgress& p) { emit(app, records::kCsvImportProgressEvent, p); }};
}

struct ScanArgs {
  std::string folder;
  std::optional<std::string> delimiter;
  // Optional so that leaving it out can differ from sending false; the scan row turns a missing
  // value into true.
  std::optional<bool> auto_detect;
  std::optional<rec::Usize> preview_rows;
  static constexpr auto fields =
      std::make_tuple(arg("folderPath", &ScanArgs::folder), arg("delimiter", &ScanArgs::delimiter),
                      arg("autoDetectDelimiter", &ScanArgs::auto_detect), arg("previewRows", &ScanArgs::preview_rows));
};

struct ImportArgs {
  records::CsvImportConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &ImportArgs::config));
};

}  // namespace

void add_import_commands(std::vector<Command>& t) {
  t.push_back(typed(
      "scan_csv_folder", Kind::Async, [](const ScanArgs& a, App& app) -> Answer<std::vector<records::CsvFileInfo>> {
        // Detection stays on unless the page sends false: a delimiter of ";" with no
        // "autoDetectDelimiter" gives {";", true, ...}, and only an explicit false gives {";",
        // false, ...}. The options are filled by position, so their order must follow the
        // declaration.
        return import::scan_csv_folder(a.folder, {a.delimiter, a.auto_detect.value_or(true), a.preview_rows, false},
                                       app.services.env);
      }));
  // Both import commands take the same `ImportArgs` and report through the same event; they differ
  // in the function called. A field added to the configuration record therefore becomes part of
  // both requests.
  t.push_back(typed("import_csv_to_sqlserver", Kind::Async,
                    [](const ImportArgs& a, App& app) -> Answer<records::CsvImportResult> {
                      return import::import_csv_to_sqlserver(a.config, app.services.view(), import_options(app));
                    }));
  t.push_back(typed("streamlined_csv_import", Kind::Async,
                    [](const ImportArgs& a, App& app) -> Answer<records::CsvImportResult> {
                      return import::streamlined_csv_import(a.config, app.services.view(), import_options(app));
                    }));
}

}  // namespace kv::shell
