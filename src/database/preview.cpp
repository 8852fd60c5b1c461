// preview_database_data: the first rows of a table or custom query, with the row filter as a WHERE
// clause and typed column descriptions. Custom queries are checked before anything of them is
// sent and run in a read-only transaction. A row that cannot be read fails the preview. The
// preview is bounded in time and can be cancelled by its id; the server is then told to stop it.
#include <map>
#include <unordered_map>

#include "database/bounded_job.h"
#include "database/engine_operations.h"
#include "database/row_cells.h"
#include "database/source_commands.h"
#include "database/source_query.h"
#include "database/sql_text.h"
#include "filter/header_index.h"
#include "sources/analyze_columns.h"
#include "sources/row_map.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// The columns' types by the catalogue, and which of them the rows may not type again: a column
// whose cells are bytes (MySQL's binary strings, BIT and geometry, written as \x hex) is binary,
// not a boolean or a text; one read in the server's text form (the PostgreSQL types the program
// reads as no number, date or boolean: bit strings, intervals, arrays, ranges, ...) is text,
// whatever its values look like ('00000000' of a bit(8) is no number).
// Each type is one the export treats the column as, the same for every engine: a MySQL or MariaDB
// text column (TEXT, and MariaDB's JSON, come as BLOB types in a character set) is no binary one,
// and JSON and UUID values are written as the texts they are, as from an engine without such types.
struct CatalogueTypes {
  std::vector<records::ColumnInfo> infos;
  std::vector<bool> settled;
};
CatalogueTypes infos_of(const SourceQuery& q, const std::vector<Column>& columns) {
  CatalogueTypes out;
  const bool byte_columns = engine_operations(q.engine()).binary_columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    std::string type = classify_db_column_type(c.type_name);
    bool settled = false;
    if (type == "json" || type == "uuid" || (byte_columns && type == "binary" && !c.binary)) type = "string";
    if (byte_columns && c.binary) type = "binary", settled = true;
    if (q.reads_text_form(i)) type = "string", settled = true;
    out.infos.push_back(records::ColumnInfo{c.name, std::move(type), true});
    out.settled.push_back(settled);
  }
  return out;
}

// The preview's rows (JSON objects) as the row maps the column analysis reads.
std::vector<sources::RowMap> row_maps(const std::vector<json::Value>& rows) {
  std::vector<sources::RowMap> out;
  for (const auto& r : rows) {
    if (!r.is_object()) continue;
    sources::RowMap m;
    for (const auto& member : r.as_object()) m.insert_or_assign(member.key, member.value);
    out.push_back(std::move(m));
  }
  return out;
}

// Columns the catalogue left as "string" typed again from the preview's rows; columns it typed as
// numbers keep their text where the rows' typing would keep it (an identifier, a code), so that a
// column is typed alike whichever engine holds it.
std::vector<records::ColumnInfo> refine_string_column_types(CatalogueTypes catalogue,
                                                            const std::vector<json::Value>& rows) {
  std::vector<records::ColumnInfo>& columns = catalogue.infos;
  const auto maps = row_maps(rows);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto& c = columns[i];
    if (catalogue.settled[i]) continue;
    if (c.type == "string") names.push_back(c.name);
    if ((c.type == "integer" || c.type == "decimal") && sources::numbers_keep_text(c.name, maps)) c.type = "string";
  }
  if (names.empty()) return std::move(columns);
  const auto analysed = sources::analyze_columns(names, maps, nullptr, std::nullopt);
  std::unordered_map<std::string, std::string> refined;
  for (const auto& a : analysed)
    if (a.type != "string") refined[a.name] = a.type;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (catalogue.settled[i]) continue;
    auto& c = columns[i];
    auto it = refined.find(c.name);
    if (it == refined.end()) continue;
    telemetry::debug_log([&] {
      return "🔍 Refined column '" + c.name + "' type from '" + c.type + "' to '" + it->second +
             "' based on data analysis";
    });
    c.type = it->second;
  }
  return std::move(columns);
}

// The preview connects before it refuses a source it cannot read (the connect's failure comes
// first); only a filter that cannot become SQL is refused without a connection.
std::expected<records::QueryResult, CommandError> run_preview(const records::DatabaseConfig& config,
                                                              std::expected<SourceQuery, SourceError> planned,
                                                              Connector& connector, std::uint64_t limit_ms,
                                                              JobStop& stop) {
  auto opened = open_source(config, connector, SourceUse::Preview);
  if (!opened) return std::unexpected(opened.error());
  if (!planned) return std::unexpected(std::move(planned.error().failure));
  const Engine engine = planned->engine();
  const EngineOperations& ops = engine_operations(engine);
  auto step = [&ops](PreviewStep at, std::string_view statement = {}, std::size_t count = 0) {
    if (ops.preview_step) ops.preview_step(at, statement, count);
  };
  Session& s = **opened;
  auto bound = std::move(*planned).bind(s);
  if (!bound) return std::unexpected(std::move(bound.error().failure));

  (void)set_statement_limit(s, limit_ms);  // a wall behind the preview's own limit
  auto begun = std::move(*bound).begin();
  if (!begun) return std::unexpected(std::move(begun.error()));
  if (!stop.arm(s)) return std::unexpected(CommandError{"abandoned", kStageLimit});
  auto checked = std::move(*begun).check();
  if (!checked) return std::unexpected(std::move(checked.error().failure));
  const SourceQuery& q = checked->query();
  step(PreviewStep::Executing, q.select());
  auto rows = checked->run_select();
  if (!rows) return std::unexpected(q.statement_failure(rows.error(), s));
  step(PreviewStep::Executed);
  std::vector<Column> columns = (*rows)->columns();
  // Each column by its position, under the name the user is shown: the source's own name for it
  // made unique as every path makes it, so that no two columns share a key in a row.
  const auto shown = filter::unique_header_names(q.column_names(columns)).names;
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = shown[i];
  auto read = read_all(**rows);
  stop.disarm();
  // A row that cannot be read fails the preview: rows shown without it would look complete.
  if (!read) return std::unexpected(q.read_failure(read.error(), s));
  const RowBlock all = std::move(*read);
  rows->reset();
  records::QueryResult result;
  result.query_used = q.shown_select();
  step(PreviewStep::Got, {}, all.rows());

  // A cell that cannot be shown exactly fails the preview, as a row that cannot be read does.
  auto objects = [&]() -> std::expected<std::vector<json::Value>, CommandError> {
    auto o = rows_to_objects(engine, columns, all);
    if (!o) return std::unexpected(q.read_failure(o.error(), s));
    return std::move(*o);
  };
  if (ops.types_from_rows) {
    auto o = objects();
    if (!o) return std::unexpected(std::move(o.error()));
    result.rows = std::move(*o);
    std::vector<std::string> names;
    for (const auto& col : columns) names.push_back(col.name);
    // SQLite declares no types a preview can trust: every column is typed from the rows.
    for (const auto& c : sources::analyze_columns(names, row_maps(result.rows), nullptr, std::nullopt))
      result.columns.push_back({c.name, c.type, c.nullable});
  } else if (all.rows() > 0) {
    step(PreviewStep::Extracting);
    s.resolve_type_names(columns);
    auto o = objects();
    if (!o) return std::unexpected(std::move(o.error()));
    result.rows = std::move(*o);
    step(PreviewStep::Found, {}, columns.size());
    result.columns = refine_string_column_types(infos_of(q, columns), result.rows);
  }
  result.total_rows = result.rows.size();
  return result;
}

std::string preview_limit_text(std::chrono::milliseconds limit) {
  return "The preview stopped after " + std::to_string(limit.count() / 1000) +
         " seconds because the database took too long to answer. Narrow the query or add a filter, then preview again.";
}

}  // namespace

records::DatabasePreviewResult preview_database_data(CancelRegistry& previews, const PreviewRequest& req,
                                                     std::shared_ptr<Connector> connector,
                                                     std::chrono::milliseconds limit) {
  const auto& c = req.config;
  telemetry::debug_log(
      [&] { return "Previewing database data for: " + c.host + ":" + std::to_string(c.port) + "/" + c.database; });
  records::DatabasePreviewResult out;
  auto q = SourceQuery::plan({c, req.table_name, req.query, req.filter, req.preview_rows}, SourceUse::Preview);
  if (!q && q.error().filter_error) {
    out.error_details = std::move(q.error().failure.text);  // nothing was tried: no connection, no telemetry
    return out;
  }
  const auto start = Clock::now();
  const std::string source = req.query ? "query" : "table";
  std::optional<CancelToken> token;
  if (req.preview_id) token = previews.register_count(*req.preview_id);
  // The preview's job owns what it uses: a preview given up goes on until the server has stopped it.
  auto work = [c, q = std::move(q), connector = std::move(connector),
               limit_ms = static_cast<std::uint64_t>(limit.count())](JobStop& stop) mutable {
    return run_preview(c, std::move(q), *connector, limit_ms, stop);
  };
  auto [end, finished] =
      run_bounded<records::QueryResult>(std::move(work), "preview", limit, token ? &*token : nullptr);
  if (token) previews.unregister_count(*req.preview_id, *token);
  if (end == JobEnd::Cancelled) {
    out.error_details = "Preview cancelled";  // the user's own doing: nothing is logged
    return out;
  }
  std::expected<records::QueryResult, CommandError> result =
      std::unexpected(CommandError{preview_limit_text(limit), kStageLimit, {}});
  if (end == JobEnd::Finished) result = std::move(*finished);
  const std::string ms =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (!result) {
    log_db_failure("db_query_failed",
                   {{"op", "preview"}, {"db_type", c.db_type}, {"source", source}, {"duration_ms", ms}},
                   result.error());
    out.error_details = std::move(result.error().text);
    return out;
  }
  telemetry::log_event(telemetry::Level::Info, "db_query_completed",
                       {{"op", "preview"},
                        {"db_type", c.db_type},
                        {"source", source},
                        {"rows", std::to_string(result->rows.size())},
                        {"columns", std::to_string(result->columns.size())},
                        {"duration_ms", ms}});
  out.success = true;
  out.data = std::move(*result);
  return out;
}

}  // namespace kv::database
