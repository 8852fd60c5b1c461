// Streaming export commands.
#include "shell/command.h"
#include "records/export_config.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_export_commands(std::vector<Command>& t) {
  t.push_back({"streaming_csv_export", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::StreamingExportConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"streaming_ndjson_export", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::NdjsonExportConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"streaming_excel_export", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::ExcelStreamingExportConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"streaming_database_export", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseStreamingExportConfig>("config"));
                 return not_built(a);
               }});
}

}  // namespace kv::shell
