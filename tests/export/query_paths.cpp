/*
 * Puts one database source, a table or a query, through the preview, the row count and the CSV
 * export, and turns what comes back into text that tests can compare. One group of helpers gathers
 * the three outcomes in a `Paths`, with failures kept as text, for queries that should be refused.
 * The other group compares the rows of each path with those given by the engine's own command-line
 * client. The preview runs first there, because its columns name the ones the export writes. A
 * recording connector wraps real sessions and logs the statements they are sent, so a test can
 * also check how a query reached the server.
 */
#include "export/query_paths.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/number.h"
#include "core/record.h"
#include "core/text.h"
#include "database/row_cells.h"
#include "database/source_commands.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "sources/csv/csv_writer.h"
#include "support/db_servers.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace kv::test {

// Built on the first call and shared by later ones, so the counts these helpers start go through
// one registry, apart from the previews' one.
CancelRegistry& count_registry() {
  static CancelRegistry registry;
  return registry;
}

CancelRegistry& preview_registry() {
  static CancelRegistry registry;
  return registry;
}

namespace {

// The CSV export of a table read by name, or of a query, writing `columns` to `out`.
records::DatabaseStreamingExportConfig csv_export(const records::DatabaseConfig& db,
                                                  const std::optional<std::string>& table,
                                                  const std::optional<std::string>& query,
                                                  const std::vector<std::string>& columns,
                                                  const std::filesystem::path& out, bool headers) {
  // Just one of `table` and `query` holds a value in the calls from this file. Headers are asked
  // for where the output is kept as text, and left out where it is compared with rows alone.
  records::DatabaseStreamingExportConfig c;
  c.database_config = db;
  c.table_name = table;
  c.query = query;
  c.output_file_path = out.string();
  c.delimiter = ",";
  for (const auto& name : columns) c.columns.push_back(exporter::fakes::col(name));
  c.include_headers = headers;
  c.export_format = "csv";
  return c;
}

}  // namespace

// The three paths run one after another on the same connector, and a failure of one does not stop
// the next. A refused source therefore leaves three failures side by side for `refused_everywhere`
// to compare.
Paths run_source_paths(const records::DatabaseConfig& db, const std::optional<std::string>& table,
                       const std::optional<std::string>& query, const std::vector<std::string>& columns,
                       const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out) {
  Paths p;
  auto preview =
      database::preview_database_data(preview_registry(), {db, table, query, std::nullopt, std::nullopt}, connector);
  // The prefix tells a failure from rows in the one string. `refused_everywhere` cuts it off
  // again, so the two must change together.
  p.preview = preview.success ? rec::to_json(preview.data->rows) : "error: " + preview.error_details.value_or("");
  auto count = database::count_database_rows(count_registry(), {"guard", db, table, query, std::nullopt}, connector);
  p.count = count ? rec::to_json(*count) : "error: " + count.error();
  auto exported = exporter::export_database(csv_export(db, table, query, columns, out, true),
                                            exporter::fakes::fixed_keys(), {}, TestServices(connector).view);
  p.exported = exported.message;
  // The file is read only after a success, so a failed export leaves `output` empty whatever
  // stands at `out`.
  if (exported.success) p.output = read_file(out);
  return p;
}

namespace {

// A real session whose statements the connector notes.
struct Recording final : database::Session {
  // The session is owned but the connector is only referred to, so the connector must outlive each
  // session it opened.
  Recording(std::unique_ptr<database::Session> s, RecordingConnector& to) : inner(std::move(s)), log(to) {}
  database::Engine engine() const override { return inner->engine(); }
  database::SqlDialect dialect() const override { return inner->dialect(); }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> query(
      std::string_view sql, std::span<const database::Param> params) override {
    // Noted before it is sent, so a statement the server refuses is in the log too. Text sent
    // through `query` or `execute` carries no prefix, which marks it as run directly.
    log.note(sql);
    return inner->query(sql, params);
  }
  std::expected<void, std::string> execute(std::string_view sql) override {
    log.note(sql);
    return inner->execute(sql);
  }
  std::expected<std::vector<database::Column>, database::QueryError> describe(std::string_view sql) override {
    // The words in brackets say which call took the statement. `refused_everywhere` looks for this
    // prefix and the one of `analyse` letter by letter, so a change here must be made there as
    // well.
    log.note("(described) " + std::string(sql));
    return inner->describe(sql);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> copy_out(
      std::string_view select, const std::vector<database::Column>& columns) override {
    log.note("(copied) " + std::string(select));
    return inner->copy_out(select, columns);
  }
  std::expected<database::ServerReading, database::QueryError> analyse(
      std::string_view sql, std::span<const std::string> column_names) override {
    log.note("(analysed) " + std::string(sql));
    return inner->analyse(sql, column_names);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> run_checked(
      const database::CheckedStatement& checked) override {
    // The checked calls take a statement object rather than a text; its SQL is what goes in the
    // log.
    log.note("(checked run) " + checked.statement);
    return inner->run_checked(checked);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> copy_out_checked(
      const database::CheckedStatement& checked) override {
    log.note("(checked copy) " + checked.statement);
    return inner->copy_out_checked(checked);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> count_checked(
      const database::CheckedStatement& checked) override {
    log.note("(checked count) " + checked.statement);
    return inner->count_checked(checked);
  }
  std::expected<void, std::string> begin_read_only() override {
    // The transaction calls take no SQL, so a fixed text stands in the log and shows where the
    // transaction begins and ends among the statements.
    log.note("(read-only transaction)");
    return inner->begin_read_only();
  }
  std::expected<void, std::string> begin_writable_for_checked_view() override {
    log.note("(read-only transaction after its checked view)");
    return inner->begin_writable_for_checked_view();
  }
  void end_read_only() override {
    log.note("(end of the read-only transaction)");
    inner->end_read_only();
  }
  // Passed on without a note, like the calls below it, so the log holds just statements and
  // transaction steps.
  void judge_as_table_read(bool table) override { inner->judge_as_table_read(table); }
  std::string error_code() const override { return inner->error_code(); }
  std::shared_ptr<database::Canceller> canceller() override { return inner->canceller(); }
  std::unique_ptr<database::Session> inner;
  RecordingConnector& log;
};

}  // namespace

std::expected<std::unique_ptr<database::Session>, database::ConnectError> RecordingConnector::open(
    const records::DatabaseConfig& config, const database::ConnectOptions& options) {
  // The real connector is made at the first open and kept for the later ones.
  if (!real_) real_ = server_connector();
  auto s = real_->open(config, options);
  // A failed connection goes back as it came, with no session to wrap and nothing noted.
  if (!s) return s;
  return std::make_unique<Recording>(std::move(*s), *this);
}

Paths run_paths(const records::DatabaseConfig& db, const std::string& query,
                const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out) {
  return run_source_paths(db, std::nullopt, query, {"id"}, connector, out);
}

// A failed query gives its error's text after "error: ", while a failed read, a row count other
// than one or a cell without text gives the bare word "error". Cells beyond the first column are
// ignored.
std::string rows_of(database::Session& s, const std::string& sql) {
  auto rows = s.query(sql, {});
  if (!rows) return "error: " + rows.error().text;
  auto block = database::read_all(**rows);
  // The row count is checked before the cell is touched, since a result without rows has no cell
  // at 0, 0.
  if (!block || block->rows() != 1) return "error";
  return database::cell_text(s.engine(), (*rows)->columns()[0], block->cell(0, 0)).value_or("error");
}

// The preview sets the wording the other two are held to. With a preview of "error: no such table"
// the count must be the same text and the export "Database streaming failed: no such table". The
// bare refusal is returned so that the caller can check the wording itself.
std::string refused_everywhere(const Paths& p, const std::vector<std::string>& sent, const std::string& query,
                               bool postgres) {
  // 7 is the length of "error: ". A preview that ran gives a text in brackets instead, which makes
  // the comparisons below fail and shows the rows that came back.
  const std::string refusal =
      p.preview.starts_with("error: ") ? p.preview.substr(7) : "(preview ran: " + p.preview + ")";
  EXPECT_EQ(p.count, "error: " + refusal) << query;
  EXPECT_EQ(p.exported, "Database streaming failed: " + refusal) << query;
  EXPECT_EQ(p.output, "") << query;
  // The query is looked for anywhere in a statement, so one that wraps it in further SQL is
  // checked as well.
  if (postgres)
    for (const auto& s : sent)
      if (s.find(query) != std::string::npos) {
        EXPECT_TRUE(s.starts_with("(analysed) ") || s.starts_with("(described) ")) << "sent: " << s;
      }
  return refusal;
}

std::string joined(const std::vector<std::string>& parts, const std::string& by) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : by) + p;
  return out;
}

namespace {

// A preview's cell as text: a text as it is, NULL as nothing, a number in its shortest digits (as
// the export writes it), any other value as its JSON.
std::string cell_text(const json::Value* v) {
  // A column the row does not hold reads the same as NULL.
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->as_string();
  // Integers pass this test by and get their JSON text below, so only numbers with a fractional
  // type go through the shortest-digits form.
  if (v->is_number() && !v->is_integer()) return number::plain_number_text(v->as_double());
  return rec::to_json(*v);
}

// sqlite3 writes a real number that is whole with ".0" (3.0), the program in its shortest digits
// (3): the same value.
std::string without_point_zero(std::string cell) {
  // The first character that is neither a digit nor a minus must be the point just before the last
  // zero. In "-3.0" it is at 2, which is 4 - 2, so the cell becomes "-3"; in "1.2.0" it is at 1,
  // not 3, and the cell stays. The size check and the last comparison keep ".0" and "-.0", which
  // have no digit before the point.
  const bool whole = cell.size() > 2 && cell.ends_with(".0") &&
                     cell.find_first_not_of("-0123456789", 0) == cell.size() - 2 && cell != "-.0";
  if (whole) cell.resize(cell.size() - 2);
  return cell;
}

// Text split at each `by`, the part after the last one kept only when not empty.
std::vector<std::string> split_all(const std::string& text, char by) {
  std::vector<std::string> out;
  for (std::string_view part : text::split(text, by)) out.emplace_back(part);
  // At most one empty part goes, the one a closing separator leaves behind. Empty parts before it
  // stay, as they may be rows whose single cell is NULL.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

// The order of cells comes from the result's columns, and each cell is looked up by its name in
// the row.
std::vector<std::string> preview_lines(const records::QueryResult& r, const std::string& by) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) {
    std::vector<std::string> cells;
    for (const auto& c : r.columns) cells.push_back(cell_text(row.find(c.name)));
    out.push_back(joined(cells, by));
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) { return split_all(text, '\n'); }

std::vector<std::vector<std::string>> client_rows(const records::DatabaseConfig& db, const std::string& query) {
  const DatabaseServers& servers = DatabaseServers::get();
  const auto q = DatabaseServers::shell_quote;
  // Cells apart by the unit separator and rows by the record separator, which no test's text
  // holds; MariaDB's batch output keeps tabs and line feeds, and writes NULL as NULL.
  std::string output;
  // These hold for psql and sqlite3, which are given the same two characters on their command
  // lines; the MariaDB branch replaces both.
  char cell = '\x1f', row = '\x1e';
  if (db.db_type == "postgresql") {
    const auto& pg = servers.postgres();
    // -X skips the user's startup file, -A and -t leave out alignment, headings and the row count,
    // so only cells and the two separators are printed.
    output = DatabaseServers::run("PGPASSWORD=" + pg.password + " psql -X -q -A -t -F " + q("\x1f") + " -R " +
                                  q("\x1e") + " -h " + pg.host + " -p " + std::to_string(pg.port) + " -U " + pg.user +
                                  " -d " + pg.database + " -c " + q(query));
    if (output.ends_with('\n')) output.pop_back();  // psql ends its output with a line feed
  } else if (db.db_type == "mysql") {
    const auto& my = servers.mariadb();
    // --no-defaults has to be the first option for the client to heed it. -N drops the column
    // names, and -r keeps -B from escaping special characters in the cells.
    output = DatabaseServers::run("mariadb --no-defaults -N -B -r -h " + my.host + " -P " + std::to_string(my.port) +
                                  " -u " + my.user + " -p" + my.password + " " + my.database + " -e " + q(query));
    cell = '\t', row = '\n';
  } else {
    output = DatabaseServers::run("sqlite3 -separator " + q("\x1f") + " -newline " + q("\x1e") + " " + db.database +
                                  " " + q(query));
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : split_all(output, row)) {
    auto cells = text::split(line, cell);
    // The cells are copied into strings of their own because they are edited below and outlive the
    // split line.
    std::vector<std::string> r(cells.begin(), cells.end());
    for (auto& c : r) {
      // Emptied so that NULL looks the same as from psql and sqlite3, which print nothing for it
      // by default.
      if (db.db_type == "mysql" && c == "NULL") c.clear();
      if (db.db_type == "sqlite") c = without_point_zero(std::move(c));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Each ASSERT ends the function, since the later steps build on the earlier ones: the preview's
// data is read after its success is known, and the export's file only after the export succeeded.
void expect_rows_on_every_path(const records::DatabaseConfig& db, const std::filesystem::path& out,
                               const std::string& source, bool query,
                               const std::vector<std::vector<std::string>>& rows) {
  SCOPED_TRACE(db.db_type + ": " + source);
  // Exactly one of the two is set, which tells the commands whether to read a table by name or run
  // a query.
  const std::optional<std::string> table = query ? std::nullopt : std::optional(source);
  const std::optional<std::string> custom = query ? std::optional(source) : std::nullopt;
  const database::PreviewRequest request{db, table, custom, 1000, std::nullopt, std::nullopt};
  auto preview = database::preview_database_data(preview_registry(), request, server_connector());
  ASSERT_TRUE(preview.success) << preview.error_details.value_or("");
  std::vector<std::vector<std::string>> shown;
  for (const auto& r : preview.data->rows) {
    std::vector<std::string> cells;
    for (const auto& c : preview.data->columns) cells.push_back(cell_text(r.find(c.name)));
    shown.push_back(std::move(cells));
  }
  EXPECT_EQ(shown, rows);
  auto count =
      database::count_database_rows(count_registry(), {"analyst", db, table, custom, std::nullopt}, server_connector());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->count, rows.size());
  std::vector<std::string> columns;
  for (const auto& column : preview.data->columns) columns.push_back(column.name);
  auto exported = exporter::export_database(csv_export(db, table, custom, columns, out, false),
                                            exporter::fakes::fixed_keys(), {}, TestServices().view);
  ASSERT_TRUE(exported.success) << exported.message;
  std::string expected;
  // The expected file is built with the program's own CSV record function, so this compares cells,
  // order and line count, while the quoting rules need tests of their own.
  for (const auto& r : rows) sources::append_csv_record(expected, std::span<const std::string>(r));
  EXPECT_EQ(read_file(out), expected);
}

void expect_clients_rows(const records::DatabaseConfig& db, const std::filesystem::path& out,
                         const std::string& query) {
  const auto rows = client_rows(db, query);
  // An empty answer is refused, as paths that return nothing would then agree with it and prove
  // nothing.
  ASSERT_FALSE(rows.empty()) << db.db_type << ": " << query;
  expect_rows_on_every_path(db, out, query, true, rows);
}

// It returns a value, and GoogleTest's ASSERT macros work only in functions returning void. It
// therefore uses EXPECT and returns nothing on failure, which its caller turns into a stop.
std::optional<std::vector<records::ColumnInfo>> expect_previews_rows(const records::DatabaseConfig& db,
                                                                     const std::string& query,
                                                                     const std::vector<std::string>& rows) {
  const std::string& name = db.db_type;
  EXPECT_FALSE(rows.empty()) << name << ": " << query;
  auto preview = database::preview_database_data(
      preview_registry(), {db, std::nullopt, query, std::nullopt, std::nullopt}, server_connector());
  EXPECT_TRUE(preview.success) << name << ": " << query << "\n" << preview.error_details.value_or("");
  if (!preview.success) return std::nullopt;
  EXPECT_EQ(preview_lines(*preview.data, "|"), rows) << name << ": " << query;
  return preview.data->columns;
}

// The client is asked twice, with "|" for the preview's lines and with "," for the file's. The
// second answer is compared with the CSV as it stands, so the query's cells should need no CSV
// quoting: a cell holding a comma would be quoted in the file but not by the client.
void expect_clients_rows(const records::DatabaseConfig& db, const std::filesystem::path& out, const std::string& query,
                         const std::function<std::vector<std::string>(const std::string&)>& client) {
  const std::string& name = db.db_type;
  const auto rows = client("|");
  ASSERT_FALSE(rows.empty()) << name << ": " << query;
  const auto columns = expect_previews_rows(db, query, rows);
  // Stops here when the preview failed, because the export takes its column names from it.
  ASSERT_TRUE(columns);
  auto count = database::count_database_rows(count_registry(), {"analyst", db, std::nullopt, query, std::nullopt},
                                             server_connector());
  ASSERT_TRUE(count) << name << ": " << query << "\n" << count.error();
  EXPECT_EQ(count->count, rows.size()) << name << ": " << query;
  std::vector<std::string> names;
  for (const auto& column : *columns) names.push_back(column.name);
  auto exported = exporter::export_database(csv_export(db, std::nullopt, query, names, out, false),
                                            exporter::fakes::fixed_keys(), {}, TestServices().view);
  ASSERT_TRUE(exported.success) << name << ": " << query << "\n" << exported.message;
  EXPECT_EQ(lines_of(read_file(out)), client(",")) << name << ": " << query;
}

}  // namespace kv::test
