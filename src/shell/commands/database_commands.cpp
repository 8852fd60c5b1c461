// Database source commands, and the cancellation of row counts and of previews.
#include "core/cancel_registry.h"
#include "database/source_commands.h"
#include "records/database_config.h"
#include "records/dialog_records.h"
#include "records/filter_config.h"
#include "shell/command.h"
#include "shell/services.h"

namespace kv::shell {

namespace {

// Shared by the commands that need nothing but a connection. The text in `arg` is the name the
// page sends, and the same `fields` produce the TypeScript declaration, so changing it changes the
// page's contract.
struct ConfigArgs {
  records::DatabaseConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &ConfigArgs::config));
};

// A preview or table list can be given an id, under which `cancel_database_preview` stops it.
struct TablesArgs {
  records::DatabaseConfig config;
  // Without an id the request still runs, but the page has no name by which to cancel it.
  std::optional<std::string> preview_id;
  static constexpr auto fields =
      std::make_tuple(arg("config", &TablesArgs::config), arg("previewId", &TablesArgs::preview_id));
};

// Only `config` is required. Which of table and query applies, and what happens when both or
// neither are given, is not decided here: the optional values reach `preview_database_data` as
// they came.
struct PreviewArgs {
  records::DatabaseConfig config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> preview_rows;
  std::optional<records::RowFilter> filter;
  std::optional<std::string> preview_id;
  static constexpr auto fields =
      std::make_tuple(arg("config", &PreviewArgs::config), arg("tableName", &PreviewArgs::table_name),
                      arg("query", &PreviewArgs::query), arg("previewRows", &PreviewArgs::preview_rows),
                      arg("filter", &PreviewArgs::filter), arg("previewId", &PreviewArgs::preview_id));
};

// The id is required here, unlike in the requests it refers to, since a cancellation without one
// would name nothing.
struct CancelPreviewArgs {
  std::string preview_id;
  static constexpr auto fields = std::make_tuple(arg("previewId", &CancelPreviewArgs::preview_id));
};

struct EstimateArgs {
  records::DatabaseConfig config;
  std::string table_name;
  static constexpr auto fields =
      std::make_tuple(arg("config", &EstimateArgs::config), arg("tableName", &EstimateArgs::table_name));
};

// Here the id is required, whereas a preview may go without: a count can therefore be named in
// `cancel_row_count` whenever it was accepted.
struct CountArgs {
  std::string count_id;
  records::DatabaseConfig config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;
  std::optional<records::RowFilter> filter;
  static constexpr auto fields = std::make_tuple(
      arg("countId", &CountArgs::count_id), arg("config", &CountArgs::config), arg("tableName", &CountArgs::table_name),
      arg("query", &CountArgs::query), arg("filter", &CountArgs::filter));
};

struct CancelCountArgs {
  std::string count_id;
  static constexpr auto fields = std::make_tuple(arg("countId", &CancelCountArgs::count_id));
};

}  // namespace

// Work that talks to a database is `Kind::Async` and runs as a task; the two cancellations are
// `Kind::Sync`, so they run at once on the main thread and need not wait for the task they are
// meant to stop.
void add_database_commands(std::vector<Command>& t) {
  t.push_back(typed("test_database_connection", Kind::Async,
                    [](const ConfigArgs& a, App& app) -> Answer<records::ConnectionTestResult> {
                      // The connector is dereferenced here and in the estimate, so it must be set
                      // before these commands are served.
                      return database::test_database_connection(a.config, *app.services.connector);
                    }));
  t.push_back(
      typed("load_database_tables", Kind::Async, [](const TablesArgs& a, App& app) -> Answer<records::TableListResult> {
        // Table lists use the same `previews` registry as data previews, which is why one cancel
        // command serves both and why their ids should differ from one another.
        return database::load_database_tables(app.services.previews, a.config, a.preview_id, app.services.connector);
      }));
  t.push_back(typed("preview_database_data", Kind::Async,
                    [](const PreviewArgs& a, App& app) -> Answer<records::DatabasePreviewResult> {
                      // The request is filled by position. `table_name` and `query` have the same
                      // type, so swapping them would compile and send the table's name as a query;
                      // keep this order in step with the request's declaration.
                      return database::preview_database_data(
                          app.services.previews,
                          {a.config, a.table_name, a.query, a.preview_rows, a.filter, a.preview_id},
                          app.services.connector);
                    }));
  // Answers null whatever the registry made of the id, so the page cannot learn from the answer
  // whether something was stopped.
  t.push_back(typed("cancel_database_preview", Kind::Sync, [](const CancelPreviewArgs& a, App& app) -> Answer<Null> {
    app.services.previews.cancel(a.preview_id);
    return Null{};
  }));
  // The inner optional lets the command succeed without a number, which the page can tell apart
  // from a failure, since that arrives as an error text.
  t.push_back(typed("estimate_database_rows", Kind::Async,
                    [](const EstimateArgs& a, App& app) -> Answer<std::optional<std::int64_t>> {
                      return database::estimate_database_rows(a.config, a.table_name, *app.services.connector);
                    }));
  t.push_back(
      typed("count_database_rows", Kind::Async, [](const CountArgs& a, App& app) -> Answer<records::RowCountResult> {
        // Counts are kept in `row_counts`, apart from `previews`: a count id given to
        // `cancel_database_preview` goes to the other registry and does not reach the count.
        return database::count_database_rows(
            app.services.row_counts, {a.count_id, a.config, a.table_name, a.query, a.filter}, app.services.connector);
      }));
  t.push_back(typed("cancel_row_count", Kind::Sync, [](const CancelCountArgs& a, App& app) -> Answer<Null> {
    app.services.row_counts.cancel(a.count_id);
    return Null{};
  }));
}

}  // namespace kv::shell
