// Database source commands and row-count cancellation.
#include "shell/command.h"
#include "records/dialog_records.h"
#include "records/row_filter.h"
#include "records/database_config.h"
#include "database/operations.h"
#include "core/cancel_registry.h"

namespace kv::shell {

void add_database_commands(std::vector<Command>& t) {
  t.push_back({"test_database_connection", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 return ok(database::test_database_connection(config));
               }});
  t.push_back({"load_database_tables", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 return ok(database::load_database_tables(config));
               }});
  t.push_back({"preview_database_data", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 KV_TRY(auto table_name, a.opt_text("tableName"));
                 KV_TRY(auto query, a.opt_text("query"));
                 KV_TRY(auto preview_rows, a.opt_count32("previewRows"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 return ok(database::preview_database_data({std::move(config), std::move(table_name), std::move(query), preview_rows, std::move(filter)}));
               }});
  t.push_back({"estimate_database_rows", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 KV_TRY(auto table_name, a.text("tableName"));
                 auto estimate = database::estimate_database_rows(config, table_name);
                 if (!estimate) return std::unexpected(std::move(estimate).error());
                 return ok(*estimate);
               }});
  t.push_back({"count_database_rows", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto count_id, a.text("countId"));
                 KV_TRY(auto config, a.required<records::DatabaseConfig>("config"));
                 KV_TRY(auto table_name, a.opt_text("tableName"));
                 KV_TRY(auto query, a.opt_text("query"));
                 KV_TRY(auto filter, a.optional<records::RowFilter>("filter"));
                 auto result = database::count_database_rows(
                     {std::move(count_id), std::move(config), std::move(table_name), std::move(query), std::move(filter)});
                 if (!result) return std::unexpected(std::move(result).error());
                 return ok(*result);
               }});
  t.push_back({"cancel_row_count", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto count_id, a.text("countId"));
                 cancel_row_count(count_id);
                 return ok_null();
               }});
}

}  // namespace kv::shell
