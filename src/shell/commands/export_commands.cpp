// Streaming export commands.
#include "export/database_export.h"
#include "export/file_export.h"
#include "protect/pseudonymiser.h"
#include "records/dialog_records.h"
#include "records/export_config.h"
#include "records/progress_events.h"
#include "shell/command.h"
#include "shell/load_config.h"

namespace kv::shell {
namespace {

exporter::KeyServices keys_for(const App& app) {
  return exporter::key_services([&app] { return load_config(app); });
}

// Strip masks are compiled when the request is read: a mask that cannot be compiled refuses the
// request instead of becoming a step that silently does nothing.
template <class Config>
rec::Decoded<Config> read_export_config(const Args& a) {
  KV_TRY(auto config, a.required<Config>("config"));
  if (auto checked = protect::check_strip_patterns(config.columns); !checked) return std::unexpected(a.frame("config", checked.error()));
  return config;
}

exporter::ProgressSink progress_to(const App& app) {
  return [&app](const records::ExportProgress& p) { app.emit(records::kExportProgressEvent, rec::to_json(p)); };
}

}  // namespace

void add_export_commands(std::vector<Command>& t) {
  t.push_back({"streaming_csv_export", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, read_export_config<records::StreamingExportConfig>(a));
                 return ok(exporter::export_csv_file(config, keys_for(app), progress_to(app)));
               }});
  t.push_back({"streaming_ndjson_export", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, read_export_config<records::NdjsonExportConfig>(a));
                 return ok(exporter::export_ndjson_file(config, keys_for(app), progress_to(app)));
               }});
  t.push_back({"streaming_excel_export", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, read_export_config<records::ExcelStreamingExportConfig>(a));
                 return ok(exporter::export_excel_sheet(config, keys_for(app), progress_to(app)));
               }});
  t.push_back({"streaming_database_export", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, read_export_config<records::DatabaseStreamingExportConfig>(a));
                 return ok(exporter::export_database(config, keys_for(app), progress_to(app)));
               }});
}

}  // namespace kv::shell
