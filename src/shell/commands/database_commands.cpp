// Database source commands and row-count cancellation.
#include "shell/command.h"
#include "records/dialog_records.h"
#include "records/row_filter.h"
#include "records/database_config.h"
#include "preview/row_count_registry.h"

namespace kv::shell {

void add_database_commands(std::vector<Command>& t) {
  t.push_back({"test_database_connection", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"load_database_tables", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 return not_built(a);
               }});
  t.push_back({"preview_database_data", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 KV_TRY(auto table_name, a.opt_text("tableName"));
                 KV_TRY(auto query, a.opt_text("query"));
                 KV_TRY(auto preview_rows, a.opt_count32("previewRows"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 return not_built(a);
               }});
  t.push_back({"estimate_database_rows", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 KV_TRY(auto table_name, a.text("tableName"));
                 return not_built(a);
               }});
  t.push_back({"count_database_rows", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto count_id, a.text("countId"));
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 KV_TRY(auto table_name, a.opt_text("tableName"));
                 KV_TRY(auto query, a.opt_text("query"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 return not_built(a);
               }});
  t.push_back({"cancel_row_count", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto count_id, a.text("countId"));
                 preview::cancel_row_count(count_id);
                 return ok_null();
               }});
}

}  // namespace kv::shell
