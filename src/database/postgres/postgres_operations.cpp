// PostgreSQL's row of the engines' table: binary cells (postgres_cells.h), the server's own parser
// on custom queries, types the binary readers do not know read in the server's text form, the
// catalogue's lists and estimates, how it writes SQL text and words its commands and a failed
// connect, and what its commands and exports do as PostgreSQL.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ranges>

#include "core/text.h"
#include "core/utf8.h"
#include "database/bounded_job.h"
#include "database/catalogue.h"
#include "database/cell_values.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/postgres/postgres_analysed.h"
#include "database/postgres/postgres_backend.h"
#include "database/postgres/postgres_cells.h"
#include "database/postgres/postgres_parse_check.h"
#include "database/postgres/postgres_session.h"
#include "database/postgres/postgres_table_read.h"
#include "database/postgres/postgres_tables.h"
#include "database/row_cells.h"
#include "database/sql_text.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

// Types whose binary form is the text itself: name, text, unknown, bpchar, varchar.
bool text_type(std::uint32_t oid) { return oid == 19 || oid == 25 || oid == 705 || oid == 1042 || oid == 1043; }

bool binary(const Column&, const Cell&) { return false; }

// A type outside the binary readers' table must have been asked for in its text form.
CellRefusal refusal(const Column& column, const Cell& cell) {
  if (!postgres_reads_binary(column.type)) return CellRefusal::TextFormOnly;
  return text_type(column.type) && !utf8::valid(cell.bytes) ? CellRefusal::NotUtf8 : CellRefusal::None;
}

json::Value cell_json(const Column& column, const Cell& cell) {
  return postgres_value_to_json(postgres_cell_value(column.type, cell));
}

// Integers, dates and numerics written straight from their bytes; texts are their own bytes.
bool text_append(const Column& column, const Cell& cell, std::string& arena, std::string_view& own) {
  const std::string_view b = cell.bytes;
  const std::size_t before = arena.size();
  auto big_endian = [&](auto v) {
    std::memcpy(&v, b.data(), sizeof v);
    if constexpr (sizeof v == 2)
      v = static_cast<decltype(v)>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    else if constexpr (sizeof v == 4)
      v = static_cast<decltype(v)>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    else
      v = static_cast<decltype(v)>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
    return append_integer(v, arena);
  };
  switch (column.type) {
    case 21:
      if (b.size() == 2) return big_endian(std::int16_t{});
      break;  // int2
    case 23:
      if (b.size() == 4) return big_endian(std::int32_t{});
      break;  // int4
    case 20:
      if (b.size() == 8) return big_endian(std::int64_t{});
      break;  // int8
    case 26:
      if (b.size() == 4) return big_endian(std::uint32_t{});
      break;    // oid
    case 1082:  // date
      if (postgres_date_text_into(b, arena)) return true;
      break;
    case 1700:  // numeric
      if (postgres_numeric_text_into(b, arena)) return true;
      arena.resize(before);
      break;
    default:
      break;
  }
  if (text_type(column.type)) return own_utf8_text(b, own);
  if (!postgres_reads_binary(column.type)) return false;
  std::string value;
  postgres_value_text_into(postgres_cell_value(column.type, cell), value);
  arena.append(value);
  return true;
}

std::optional<std::int64_t> cell_int64(const Column& column, const Cell& cell) {
  PostgresValue v = postgres_cell_value(column.type, cell);
  if (v.kind == PostgresValue::Kind::Integer) return v.integer;
  return whole_number(v.text);
}

// Money as the numeric the server makes of it (its digits are the currency's, which only the
// server knows); the types the binary readers do not know in the server's text form.
ColumnReading column_reading(const Column& column) {
  return column.type == kPostgresMoney        ? ColumnReading::Numeric
         : postgres_reads_binary(column.type) ? ColumnReading::AsIs
                                              : ColumnReading::Text;
}

// The statement as a subquery whose columns are renamed by position (so that columns of one name
// stay apart), each selected under its own name; a column read in text form as the text of its
// type's output function, NULL staying NULL (format writes NULL as the empty text; num_nulls
// tells a NULL apart from a row whose fields are all NULL); money as the numeric the server makes
// of it, with the digits its currency has (lc_monetary: two, three for a dinar, none for a yen).
std::string select_in_forms(const std::string& statement, std::span<const std::pair<std::string, ColumnReading>> forms,
                            std::size_t& statement_at) {
  const auto indexes = std::views::iota(std::size_t{0}, forms.size());
  auto position = [](std::size_t i) { return "c" + std::to_string(i + 1); };
  const std::string list = text::join(indexes, ", ", [&](std::size_t i) {
    const std::string cell = "_kv." + position(i);
    std::string read = cell;
    if (forms[i].second == ColumnReading::Text)
      read = "CASE WHEN pg_catalog.num_nulls(" + cell + ") OPERATOR(pg_catalog.=) 0 THEN pg_catalog.format('%s', " +
             cell + ") END";
    else if (forms[i].second == ColumnReading::Numeric)
      read = "CAST(" + cell + " AS pg_catalog.numeric)";
    return read + " AS " + double_quoted_name(forms[i].first);
  });
  const std::string before = "SELECT " + list + " FROM (";
  statement_at = before.size();
  return before + statement + ") AS _kv(" + text::join(indexes, ", ", position) + ")";
}

std::expected<void, std::string> set_limit(Session& s, std::uint64_t limit_ms) {
  return s.execute("SET statement_timeout = " + std::to_string(limit_ms));
}

constexpr std::string_view kList =
    "\n        SELECT \n            table_name,\n            table_schema,\n            table_type\n        FROM "
    "information_schema.tables \n"
    "        WHERE table_schema::pg_catalog.name OPERATOR(pg_catalog.=) $1::pg_catalog.name\n        ORDER BY "
    "table_name\n    ";

std::expected<std::vector<records::TableInfo>, std::string> list_tables(Session& session,
                                                                        const records::DatabaseConfig& c) {
  const std::vector<Param> params{c.schema.value_or("public")};
  auto list = run_all(session, kList, params);
  if (!list) return std::unexpected("Failed to query tables: " + list.error().text);
  Estimates estimates;
  collect_estimates(
      session,
      "SELECT c.relname, c.reltuples::pg_catalog.int8 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
      "ON n.oid OPERATOR(pg_catalog.=) c.relnamespace WHERE n.nspname OPERATOR(pg_catalog.=) $1::pg_catalog.name "
      "AND c.relkind OPERATOR(pg_catalog.=) ANY ('{r,p}'::pg_catalog.\"char\"[]) "
      "AND c.reltuples OPERATOR(pg_catalog.>) 0::pg_catalog.float4",
      params, estimates);
  return table_records(session, *list, estimates);
}

std::expected<std::optional<std::int64_t>, std::string> estimate_rows(Session& session, const std::string& table_name) {
  auto quoted = quote_sql_identifier(table_name, session.dialect());
  if (!quoted) return std::unexpected(quoted.error());
  const std::vector<Param> params{*quoted};
  auto v =
      first_number(session,
                   "SELECT c.reltuples::pg_catalog.int8 FROM pg_catalog.pg_class c WHERE c.oid OPERATOR(pg_catalog.=) "
                   "pg_catalog.to_regclass($1::pg_catalog.text)::pg_catalog.oid",
                   params);
  if (!v) return v;
  if (*v && **v > 0) return *v;
  return std::optional<std::int64_t>();
}

// Why a custom query cannot be checked where the server keeps no temporary view for this role.
constexpr std::string_view kNoViewHere =
    "Custom query cannot be checked on this server: the check has PostgreSQL keep its reading of the query as a "
    "temporary view, which ";
constexpr std::string_view kByNameStillReads = "; a table chosen by name instead of a custom query still reads here.";

// The server's own reading of the statement, by object identity (postgres_analysed.h): refused
// where anything in it reaches past what a custom query may use. The statement then runs as the
// view the server made of it, bound to what it resolved.
std::expected<std::optional<CheckedStatement>, std::variant<std::string, QueryError>> check_on_server(
    Session& session, std::string_view statement, std::string_view query, std::span<const std::string> column_names) {
  using Verdict = std::variant<std::string, QueryError>;
  auto unread = [](QueryError error) {
    return std::unexpected(Verdict(std::in_place_type<QueryError>, std::move(error)));
  };
  auto refused = [](std::string text) {
    return std::unexpected(Verdict(std::in_place_type<std::string>, std::move(text)));
  };
  auto reading = session.analyse(statement, column_names);
  if (!reading) {
    if (reading.error().text == kNoTemporaryRight)
      return refused(std::string(kNoViewHere) +
                     "this role may not make in this database (it lacks the right TEMPORARY on it)" +
                     std::string(kByNameStillReads));
    // A hot standby, where every transaction is read-only.
    if (session.error_code() == "25006")
      return refused(std::string(kNoViewHere) +
                     "this server does not allow, as it lets no transaction write (a hot standby, or a server in "
                     "recovery)" +
                     std::string(kByNameStillReads));
    return unread(std::move(reading.error()));
  }
  auto verdict = check_postgres_reading(session, reading->tree, reading->view);
  if (verdict) return std::move(reading->checked);
  if (auto* error = std::get_if<QueryError>(&verdict.error())) return unread(std::move(*error));
  AnalysedRefusal refusal = std::get<AnalysedRefusal>(verdict.error());
  std::size_t statement_at = reading->statement_at;
  if (reading->statement_location) {
    if (refusal.location >= 0) refusal.location = reading->statement_location(refusal.location);
    statement_at = 0;
  }
  return refused(postgres_refusal_text(session, refusal, statement, statement_at, query));
}

// Page ranges are read by TID range scans, which came with PostgreSQL 14; the server process is
// told apart by the columns its backend is asked for.
std::optional<ServerFacts> server_facts(Session& session, env::Env& env) {
  auto facts = first_row(session, "SELECT pg_catalog.current_setting('server_version_num'::pg_catalog.text), " +
                                      std::string(kPostgresBackendColumns));
  if (!facts) return std::nullopt;
  ServerFacts f{.page_ranges = std::atoi((*facts)[0].c_str()) >= 140000};
  if (const auto backend = postgres_backend(std::span(*facts).subspan(1)))
    f.processors = postgres_backend_processors(*backend, env);
  return f;
}

bool snapshot_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// A table or materialized view, its snapshot exported.
std::optional<TablePages> table_pages(Session& session, const std::string& quoted_table) {
  const std::vector<Param> table{quoted_table};
  auto facts = first_row(session,
                         "SELECT pg_catalog.pg_export_snapshot()::pg_catalog.text, c.relkind::pg_catalog.text, "
                         "(pg_catalog.pg_relation_size(c.oid::pg_catalog.regclass) OPERATOR(pg_catalog./) "
                         "pg_catalog.current_setting('block_size')::pg_catalog.int8)::pg_catalog.text "
                         "FROM pg_catalog.pg_class c WHERE c.oid OPERATOR(pg_catalog.=) "
                         "pg_catalog.to_regclass($1::pg_catalog.text)::pg_catalog.oid",
                         table);
  if (!facts || ((*facts)[1] != "r" && (*facts)[1] != "m") || !snapshot_name((*facts)[0])) return std::nullopt;
  return TablePages{(*facts)[0], std::strtoull((*facts)[2].c_str(), nullptr, 10)};
}

bool join_snapshot(Session& session, const std::string& snapshot) {
  return session.execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") &&
         session.execute("SET TRANSACTION SNAPSHOT '" + snapshot + "'");
}

void scan_from_first_page(Session& session) { (void)session.execute("SET synchronize_seqscans = off"); }

// Under a savepoint, so that a count that fails keeps the transaction usable.
std::optional<std::uint64_t> count_rows(Session& session, const std::string& statement) {
  if (!session.execute("SAVEPOINT kv_count")) return std::nullopt;
  auto row = first_row(session, "SELECT pg_catalog.count(*)::pg_catalog.text FROM (" + statement + ") AS _count_part");
  char* stop = nullptr;
  const std::uint64_t n = row ? std::strtoull((*row)[0].c_str(), &stop, 10) : 0;
  const bool counted = row && !(*row)[0].empty() && stop && *stop == '\0';
  (void)session.execute(counted ? "RELEASE SAVEPOINT kv_count" : "ROLLBACK TO SAVEPOINT kv_count");
  return counted ? std::optional(n) : std::nullopt;
}

void end_snapshot(Session& session) { (void)session.execute("COMMIT"); }

// Under a savepoint, so that a server without the setting keeps the transaction usable.
void one_process_per_statement(Session& session) {
  if (session.execute("SAVEPOINT kv_one_process"))
    (void)session.execute(session.execute("SET LOCAL max_parallel_workers_per_gather = 0")
                              ? "RELEASE SAVEPOINT kv_one_process"
                              : "ROLLBACK TO SAVEPOINT kv_one_process");
}

// The rows stored in the pages by their tuple ids, under the WHERE part's condition.
std::string select_pages(const PageRange& r) {
  std::string sql = "SELECT " + std::string(r.list) + " FROM " + std::string(r.table) +
                    " WHERE ctid OPERATOR(pg_catalog.>=) '(" + std::to_string(r.first) + ",0)'::pg_catalog.tid";
  if (r.end) sql += " AND ctid OPERATOR(pg_catalog.<) '(" + std::to_string(*r.end) + ",0)'::pg_catalog.tid";
  constexpr std::string_view kWhere = " WHERE ";
  if (r.where.starts_with(kWhere)) sql += " AND (" + std::string(r.where.substr(kWhere.size())) + ")";
  return sql;
}

constexpr SnapshotReading kSnapshot{.server = server_facts,
                                    .one_process_per_statement = one_process_per_statement,
                                    .table_pages = table_pages,
                                    .join = join_snapshot,
                                    .scan_from_first_page = scan_from_first_page,
                                    .select_pages = select_pages,
                                    .count_rows = count_rows,
                                    .end = end_snapshot};

void cancel_unsent(std::string_view what, const std::string& error) {
  telemetry::log_warning_message("Could not cancel abandoned Postgres " + std::string(what) + ": " + error);
}

void stop_failed_count(std::shared_ptr<Canceller> canceller) {
  cancel_detached(std::move(canceller), Engine::Postgres, "count");
}

std::expected<std::string, CommandError> connection_test(const records::DatabaseConfig& c, Connector& connector) {
  auto s = open_source(c, connector, SourceUse::ConnectionTest);
  if (!s) return std::unexpected(std::move(s.error()));
  return version_test(**s, c, "SELECT pg_catalog.version()", "PostgreSQL");
}

// To NDJSON "Processing row {written}" at the rows written; to CSV "Processing row {read} of
// {total}" at the rows read.
records::ExportProgress export_progress(bool ndjson, const ExportCounts& c) {
  return ndjson ? row_progress(c.written, c.written, c.total, false)
                : row_progress(c.processed, c.processed, c.total, true);
}

// A CSV export's columns are mapped at its first row.
std::optional<ColumnMappingLine> column_mapping(bool ndjson, std::size_t columns) {
  if (ndjson) return std::nullopt;
  return ColumnMappingLine{"📊 Column mapping built from first row: " + std::to_string(columns) + " columns", true};
}

std::string csv_commit_line(std::uint64_t rows) {
  return "📊 ✅ Processed " + std::to_string(rows) + " rows from PostgreSQL";
}

std::string quoted(std::string_view part) { return double_quoted_name(part); }

// "Contains" ignores letter case.
std::string contains(std::string_view value, bool backslash_escapes) {
  return contains_test("ILIKE", value, "", backslash_escapes, standard_literal);
}

constexpr SqlWriting kWriting{.name = quoted, .literal = standard_literal, .contains = contains};

// In the order of `SourceUse`.
constexpr EngineWording kWording[] = {kNoStatement,
                                      kNoStatement,
                                      kNoStatement,
                                      kLimitPreview,
                                      count_row(kCountQuery, kCountTable, true, false),
                                      export_row(kQueryFailed, kQueryFailed, kStreamError),
                                      export_row(kQueryFailed, kQueryFailed, kStreamError)};

const EngineWording& wording(SourceUse use) { return kWording[static_cast<int>(use)]; }

// An NDJSON export names the server but not the time of a failed connect.
std::string connect_failed(SourceUse use, const records::DatabaseConfig& c, const ConnectError& e) {
  if (use != SourceUse::ExportNdjson) return connect_failure_text(c, e);
  return "Connection failed to " + located(c) + ": " + (e.text.empty() ? std::string("timeout expired") : e.text);
}

}  // namespace

const EngineOperations kPostgresOperations{
    .engine = Engine::Postgres,
    .db_type = "postgresql",
    .name = "PostgreSQL",
    .open = open_postgres,
    .connect_failed = connect_failed,
    .dialect = {.writing = &kWriting},
    .wording = wording,
    .cells = {.binary = binary, .refusal = refusal, .json = cell_json, .text_append = text_append, .int64 = cell_int64},
    .queries = &kPostgresQueries,
    .parse_check = check_postgres_parse,
    .column_forms = {.reading = column_reading, .select = select_in_forms},
    // A subquery keeps repeated names apart, but a filter could not tell them apart; the subquery's
    // column aliases name them by position.
    .query_by_position = "SELECT * FROM ({q}) AS _kv_by_position({cols})",
    .check_on_server = check_on_server,
    .describes_in_check = true,
    .check_table_read = check_postgres_table_read,
    .stops = {.set_limit = set_limit, .unsent = cancel_unsent, .failed_count = stop_failed_count},
    .connection_test = connection_test,
    .list_tables = list_tables,
    .estimate_rows = estimate_rows,
    .exports = {.read = ExportRead::CopyInSnapshot,
                .count = ExportCount::Session,
                .snapshot = &kSnapshot,
                .progress = export_progress,
                .column_mapping = column_mapping,
                .csv_commit_line = csv_commit_line},
};

}  // namespace kv::database
