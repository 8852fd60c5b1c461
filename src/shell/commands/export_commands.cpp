// Streaming export commands.
#include "export/database_export.h"
#include "export/file_export.h"
#include "protect/pseudonymiser.h"
#include "records/dialog_records.h"
#include "records/export_config.h"
#include "records/progress_events.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "shell/services.h"

namespace kv::shell {
namespace {

// Builds the key services anew for each export, but `placeholders` belongs to the application's
// services, so successive exports are given the same one.
exporter::KeyServices keys_for(const App& app) {
  return exporter::key_services(config_loader(app), app.services.placeholders);
}

// The one argument of every export: its configuration record. Strip masks are compiled when the
// request is read: a mask that cannot be compiled refuses the request instead of becoming a step
// that silently does nothing.
template <class Config>
struct ExportArgs {
  // The exporters take different records; each must have a `columns` member, because `check` reads
  // it.
  Config config;
  static constexpr auto fields = std::make_tuple(arg("config", &ExportArgs::config));
  // A returned error makes reading the arguments fail, and `run_typed` then answers with it before
  // the handler runs. So a bad mask stops the export before an output is begun.
  std::optional<ArgError> check() const {
    // The error is tied to "config", the argument's name on the page, and carries the text of the
    // pattern check.
    if (auto checked = protect::check_strip_patterns(config.columns); !checked)
      return ArgError{"config", checked.error()};
    return std::nullopt;
  }
};

// The four exports report through this one event, so the page tells them apart by the payload, not
// by the event's name. The sink refers to `app` and must not outlive it.
exporter::ProgressSink progress_to(const App& app) {
  return [&app](const records::ExportProgress& p) { emit(app, records::kExportProgressEvent, p); };
}

}  // namespace

// The rows differ only in their record and exporter. A new format needs a configuration record
// with `columns` and an exporter; wrapping the record in `ExportArgs` brings the mask check with
// it, which a plain argument struct would miss.
void add_export_commands(std::vector<Command>& t) {
  t.push_back(typed("streaming_csv_export", Kind::Async,
                    [](const ExportArgs<records::StreamingExportConfig>& a, App& app) -> Answer<records::ExportResult> {
                      return exporter::export_csv_file(a.config, keys_for(app), progress_to(app), app.services.view());
                    }));
  t.push_back(typed("streaming_ndjson_export", Kind::Async,
                    [](const ExportArgs<records::NdjsonExportConfig>& a, App& app) -> Answer<records::ExportResult> {
                      return exporter::export_ndjson_file(a.config, keys_for(app), progress_to(app),
                                                          app.services.view());
                    }));
  t.push_back(
      typed("streaming_excel_export", Kind::Async,
            [](const ExportArgs<records::ExcelStreamingExportConfig>& a, App& app) -> Answer<records::ExportResult> {
              return exporter::export_excel_sheet(a.config, keys_for(app), progress_to(app), app.services.view());
            }));
  t.push_back(
      typed("streaming_database_export", Kind::Async,
            [](const ExportArgs<records::DatabaseStreamingExportConfig>& a, App& app) -> Answer<records::ExportResult> {
              // Takes no connector argument of its own: like the file exports, it gets what it
              // needs from the application through `view()`.
              return exporter::export_database(a.config, keys_for(app), progress_to(app), app.services.view());
            }));
}

}  // namespace kv::shell
