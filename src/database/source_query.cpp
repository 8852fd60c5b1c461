#include "database/source_query.h"

#include <algorithm>

#include "core/utf8.h"
#include "database/engine_operations.h"
#include "database/query_columns.h"
#include "database/query_lexer.h"
#include "database/sql_text.h"
#include "database/where_sql.h"

namespace kv::database {

namespace {

SourceError check_failure(std::string text, std::string_view stage = kStageCheck) {
  return SourceError{CommandError{std::move(text), stage, {}}, std::nullopt};
}

SourceError filter_failure(const std::string& error) {
  return SourceError{CommandError{"Invalid filter: " + error, kStageCheck, {}}, error};
}

// Where the character `n` (counted from 0) of UTF-8 text starts; the text's end for `n` past its
// last character.
std::optional<std::size_t> byte_of_character(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < text.size(); --n) utf8::next(text, i);
  if (n > 0) return std::nullopt;
  return i;
}

// The place of byte `at` of a query as its reader counts it, the line (a line ends at "\n", "\r"
// or "\r\n") and the column in characters, both from 1, then that line with a caret under the
// place (`query_echo`).
std::string place_in_query(std::string_view query, std::size_t at) {
  return " at " + query_position(query, at) + "\n" + query_echo(query, at);
}

}  // namespace

std::expected<SourceQuery, SourceError> SourceQuery::plan(SourceSpec spec, SourceUse use) {
  SourceQuery q;
  q.spec_ = std::move(spec);
  q.use_ = use;
  const std::string& db_type = q.spec_.config.db_type;
  const auto engine = engine_of(db_type);
  const SqlDialect dialect = engine ? engine_operations(*engine).dialect : SqlDialect{};
  auto where = where_clause(q.spec_.filter, dialect);
  if (!where) return std::unexpected(filter_failure(where.error()));
  q.where_ = std::move(*where);
  q.backslash_escapes_ = dialect.backslash_escapes;
  if (!engine) return std::unexpected(check_failure(engine.error(), kStageConnect));
  q.engine_ = *engine;
  if (q.spec_.query) {
    // The query as given is checked, so that what the check reads as its end is what every use cuts
    // off: the statements wrap the query without the blanks, comments and ';' after it.
    // A refusal that names a place in the query shows that line with a caret under the place.
    if (auto v = validate_custom_query(*q.spec_.query, db_type); !v)
      return std::unexpected(check_failure(with_query_echo(*q.spec_.query, v.error())));
    q.query_text_ = std::string(custom_query_statement(*q.spec_.query, db_type));
  } else if (!q.spec_.table_name) {
    return std::unexpected(check_failure("Either table_name or query must be provided"));
  } else {
    auto quoted = quote_sql_identifier(*q.spec_.table_name, dialect);
    if (!quoted) return std::unexpected(check_failure(quoted.error()));
    q.quoted_table_ = std::move(*quoted);
  }
  return q;
}

std::expected<BoundSource, SourceError> SourceQuery::bind(Session& session) && {
  if (auto bound = bind_here(session); !bound) return std::unexpected(std::move(bound.error()));
  return BoundSource(std::move(*this), session);
}

std::expected<void, SourceError> SourceQuery::bind_here(Session& session) {
  if (const SqlDialect d = session.dialect(); d.backslash_escapes != backslash_escapes_) {
    auto where = where_in(d);
    if (!where) return std::unexpected(std::move(where.error()));
    where_ = std::move(*where);
    backslash_escapes_ = d.backslash_escapes;
  }
  const EngineOperations& ops = engine_operations(engine_);
  if (!spec_.query || !ops.describes_in_check)
    if (auto described = describe_columns(session); !described) return described;
  if (guarded_ || !ops.select_list || !use_wording(use_).column_guards) return {};
  auto server_failure = [&](std::string text) {
    return std::unexpected(SourceError{CommandError{std::move(text), kStageQuery, session.error_code()}, std::nullopt});
  };
  if (spec_.query) {
    if (auto g = ops.check_query_columns(session, query_text_); !g) return server_failure(g.error());
  } else {
    auto list = ops.select_list(session, *spec_.table_name);
    if (!list) return server_failure(list.error());
    select_list_ = std::move(list->list);
    converted_ = std::move(list->converted);
  }
  guarded_ = true;
  return {};
}

std::string SourceQuery::first_statement() const {
  return read_only() && use_wording(use_).count_alone ? count() : select();
}

std::expected<void, SourceError> SourceQuery::describe_columns(Session& session) {
  if (spec_.query && !named_) {
    named_ = true;
    if (auto named = name_columns(session); !named) return named;
  }
  const EngineOperations& ops = engine_operations(engine_);
  if (!ops.column_forms.reading || !use_wording(use_).reads_cells || described_) return {};
  described_ = true;
  // The select of a described query gives the query's own columns (its shapes select them all, in
  // order), so it is not described again.
  std::vector<Column> columns;
  if (!query_described_.empty()) {
    columns = query_described_;
    std::vector<std::string> names = select_column_names();
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = std::move(names[i]);
  } else if (auto described = session.describe(select())) {
    columns = std::move(*described);
  } else {
    return {};  // a statement that cannot be described fails when it runs, with the same text
  }
  bool any = false;
  for (const auto& c : columns)
    any |= text_form_.emplace_back(c.name, ops.column_forms.reading(c)).second != ColumnReading::AsIs;
  if (!any) text_form_.clear();
  return {};
}

std::vector<std::string> SourceQuery::select_column_names() const {
  if (!by_position_) return query_columns_;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < query_columns_.size(); ++i) names.push_back(position_name(i));
  return names;
}

std::expected<void, SourceError> SourceQuery::name_columns(Session& session) {
  if (engine_operations(engine_).query_by_position.empty()) return {};
  auto described = session.describe(query_text_);
  if (!described && described.error().unavailable) return {};  // named as the result comes
  if (!described) {
    if (use_wording(use_).count_alone)
      return std::unexpected(
          SourceError{CommandError{std::string(wording().count_failed) + failure_text(described.error()), kStageQuery,
                                   session.error_code()},
                      std::nullopt});
    return std::unexpected(SourceError{statement_failure(described.error(), session), std::nullopt});
  }
  query_described_ = *described;
  for (auto& c : *described) query_columns_.push_back(std::move(c.name));
  by_position_ = needs_position_names(query_columns_);
  if (!by_position_) return {};
  const SqlDialect d = session.dialect();
  auto where = where_in(d);
  if (!where) return std::unexpected(std::move(where.error()));
  where_ = std::move(*where);
  backslash_escapes_ = d.backslash_escapes;
  return {};
}

std::expected<std::string, SourceError> SourceQuery::where_in(const SqlDialect& dialect) const {
  std::optional<records::RowFilter> filter = spec_.filter;
  if (by_position_ && filter) {
    auto positional = filter_by_position(*filter, query_columns_);
    if (!positional) return std::unexpected(filter_failure(positional.error()));
    filter = std::move(*positional);
  }
  auto where = where_clause(filter, dialect);
  if (!where) return std::unexpected(filter_failure(where.error()));
  return std::move(*where);
}

std::vector<std::string> SourceQuery::column_names(const std::vector<Column>& result) const {
  if (!query_columns_.empty() && query_columns_.size() == result.size()) return query_columns_;
  std::vector<std::string> names;
  for (const auto& c : result) names.push_back(c.name);
  return names;
}

PlacedStatement SourceQuery::placed_query() const {
  if (!by_position_) return {query_text_, 0};
  const EngineOperations& ops = engine_operations(engine_);
  const std::string cols = position_names(query_columns_.size(), ops.dialect);
  return fill_shape(ops.query_by_position, {.q = query_text_, .cols = cols});
}

PlacedStatement SourceQuery::placed_select() const { return in_text_form(placed(filled_select(), true)); }

PlacedStatement SourceQuery::filled_select() const {
  const EngineWording& w = wording();
  const std::string limit = std::to_string(spec_.row_limit.value_or(100));
  const std::string_view shape = !spec_.query ? w.table : where_.empty() ? w.query : w.filtered_query;
  const PlacedStatement query = placed_query();
  return fill_shape(shape, {.q = query.text,
                            .t = quoted_table_,
                            .list = select_list_,
                            .w = where_,
                            .n = limit,
                            .q_query_at = query.query_at});
}

PlacedStatement SourceQuery::placed(PlacedStatement statement, bool ordered) const {
  const auto place = engine_operations(engine_).place_query;
  if (!place || !spec_.query) return statement;
  return place(statement, query_text_, ordered, query_columns_, by_position_);
}

PlacedStatement SourceQuery::in_text_form(PlacedStatement statement) const {
  if (text_form_.empty()) return statement;
  std::size_t at = 0;
  std::string text = engine_operations(engine_).column_forms.select(statement.text, text_form_, at);
  return {std::move(text), statement.query_at == std::string::npos ? statement.query_at : at + statement.query_at};
}

bool SourceQuery::reads_text_form(std::size_t i) const {
  return i < text_form_.size() && text_form_[i].second == ColumnReading::Text;
}

std::string SourceQuery::select_pages(std::uint64_t first, std::optional<std::uint64_t> end) const {
  const SnapshotReading& snapshot = *engine_operations(engine_).exports.snapshot;
  return in_text_form({snapshot.select_pages(
                          {.list = select_list_, .table = quoted_table_, .where = where_, .first = first, .end = end})})
      .text;
}

PlacedStatement SourceQuery::placed_count() const {
  const EngineWording& w = wording();
  const std::string_view shape = spec_.query ? w.count_query : w.count_table;
  if (shape.empty()) return {};
  // The query is placed once, in the whole count (its select as filled, unplaced).
  const PlacedStatement statement =
      shape.find("{select}") != std::string_view::npos ? in_text_form(filled_select()) : PlacedStatement{};
  const PlacedStatement query = placed_query();
  return placed(fill_shape(shape, {.q = query.text,
                                   .t = quoted_table_,
                                   .list = select_list_,
                                   .w = where_,
                                   .select = statement.text,
                                   .q_query_at = query.query_at,
                                   .select_query_at = statement.query_at}),
                false);
}

std::expected<std::unique_ptr<Rows>, QueryError> SourceQuery::run(Session& session, std::string_view sql) const {
  return use_wording(use_).calls ? session.call(sql) : session.query(sql);
}

bool SourceQuery::judged() const { return read_only() || engine_operations(engine_).judges_table_reads; }

std::expected<std::optional<CheckedStatement>, SourceError> SourceQuery::check_reading(Session& session) {
  const EngineOperations& ops = engine_operations(engine_);
  const auto check = ops.check_on_server;
  if (!read_only() && ops.check_table_read)
    if (auto judged = ops.check_table_read(session, quoted_table_); !judged) {
      if (auto* refusal = std::get_if<std::string>(&judged.error()))
        return std::unexpected(SourceError{CommandError{std::move(*refusal), kStageCheck, {}}, std::nullopt});
      return std::unexpected(
          SourceError{statement_failure(std::get<QueryError>(judged.error()), session), std::nullopt});
    }
  if (!judged() || !check) return std::nullopt;
  if (read_only() && ops.describes_in_check) {
    // The query's text reaches the server here first, where its check reads it.
    if (auto described = describe_columns(session); !described) return std::unexpected(std::move(described.error()));
  }
  // The one statement of a custom query that the use sends first (the count command sends only
  // its count; the export counts the rows of its select); a table's select (for the count
  // command, the rows it counts).
  const bool count_alone = use_wording(use_).count_alone;
  const bool counted = checks_count();
  const std::string statement = first_statement();
  // Its columns' names, where they are known without asking the server: the count's one, and the
  // select's where the query was described.
  std::vector<std::string> names;
  if (counted)
    names = {"count"};
  else if (!query_described_.empty())
    names = select_column_names();
  // The server could not read the statement: it fails as its run would.
  auto unread = [&](const QueryError& error) {
    if (count_alone)
      return CommandError{std::string(wording().count_failed) + failure_text(error), kStageQuery, session.error_code()};
    return statement_failure(error, session);
  };
  auto judge = [&](const std::string& statement,
                   std::span<const std::string> names) -> std::expected<std::optional<CheckedStatement>, CommandError> {
    auto checked = check(session, statement, query_text_, names);
    if (checked) return std::move(*checked);
    if (auto* refusal = std::get_if<std::string>(&checked.error()))
      return std::unexpected(CommandError{with_query_echo(query_text_, std::move(*refusal)), kStageCheck, {}});
    return std::unexpected(unread(std::get<QueryError>(checked.error())));
  };
  auto checked = judge(statement, names);
  if (!checked) return std::unexpected(SourceError{std::move(checked.error()), std::nullopt});
  // An engine that runs the text as given judges the count's text too.
  if (!*checked && read_only() && !count_alone)
    if (std::string c = count(); !c.empty())
      if (auto judged = judge(c, {}); !judged)
        return std::unexpected(SourceError{std::move(judged.error()), std::nullopt});
  return std::move(*checked);
}

CommandError SourceQuery::statement_failure(const QueryError& error, const Session& session) const {
  const EngineWording& w = wording();
  return CommandError{std::string(error.at_prepare ? w.prepare_failed : w.run_failed) + failure_text(error),
                      kStageQuery, session.error_code()};
}

std::string SourceQuery::failure_text(const QueryError& error) const {
  if (!error.position || !spec_.query) return error.text;
  std::string text = error.primary;
  // The statement that failed is one of this source's, as the use sends it, or the query alone as
  // its columns were asked for.
  for (const PlacedStatement& sent : {placed_select(), placed_count(), PlacedStatement{query_text_, 0}}) {
    if (sent.text != error.statement || sent.query_at == std::string::npos) continue;
    const std::optional<std::size_t> at = byte_of_character(sent.text, *error.position - 1);
    if (!at || *at < sent.query_at || *at > sent.query_at + query_text_.size()) break;
    text += place_in_query(*spec_.query, *at - sent.query_at);
    break;
  }
  if (!error.after.empty()) text += "\n" + error.after;
  return text;
}

CommandError SourceQuery::read_failure(const std::string& error, const Session& session) const {
  return CommandError{std::string(wording().read_failed) + error, kStageRead, session.error_code()};
}

std::expected<ReadOnlyScope, CommandError> ReadOnlyScope::begin(Session& session, const SourceQuery& query) {
  // A custom query's transaction first makes the engine's reading of it (BegunSource::check).
  const bool check_first = query.read_only() && engine_operations(query.engine()).check_on_server;
  if (auto b = check_first ? session.begin_writable_for_checked_view() : session.begin_read_only(); !b)
    return std::unexpected(CommandError{std::string(use_wording(query.use()).read_only_failed) + b.error(), kStageQuery,
                                        session.error_code()});
  return ReadOnlyScope(&session);
}

ReadOnlyScope::~ReadOnlyScope() {
  if (session_) session_->end_read_only();
}

std::expected<BegunSource, CommandError> BoundSource::begin() && {
  auto scope = ReadOnlyScope::begin(*session_, query_);
  if (!scope) return std::unexpected(std::move(scope.error()));
  return BegunSource(std::move(query_), *session_, std::move(*scope));
}

// A check that fails leaves the transaction to this source, which ends it when dropped.
std::expected<CheckedSource, SourceError> BegunSource::check() && {
  auto checked = query_.check_reading(*session_);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const bool count = query_.checks_count();
  CheckedSource read(std::move(query_), *session_, std::move(scope_));
  (count ? read.count_ : read.select_) = std::move(*checked);
  return read;
}

std::expected<std::unique_ptr<Rows>, QueryError> CheckedSource::run_select() const {
  if (select_) return session_->run_checked(*select_);
  return query_.run(*session_, query_.select());
}

std::expected<std::unique_ptr<Rows>, QueryError> CheckedSource::run_count() const {
  if (count_) return session_->run_checked(*count_);
  if (select_) return session_->count_checked(*select_);
  return query_.run(*session_, query_.count());
}

std::expected<std::unique_ptr<Rows>, QueryError> CheckedSource::copy_out_select() const {
  if (select_) return session_->copy_out_checked(*select_);
  const std::string statement = query_.select();
  auto columns = session_->describe(statement);
  if (!columns) return std::unexpected(std::move(columns.error()));
  return session_->copy_out(statement, *columns);
}

std::optional<SideRead> CheckedSource::beside() const {
  if (query_.read_only()) return std::nullopt;
  return SideRead(query_);
}

std::expected<CheckedSource, CommandError> SideRead::open(Session& session, bool own_transaction) const {
  std::optional<ReadOnlyScope> scope;
  if (own_transaction) {
    auto begun = ReadOnlyScope::begin(session, query_);
    if (!begun) return std::unexpected(std::move(begun.error()));
    scope.emplace(std::move(*begun));
  }
  return CheckedSource(query_, session, std::move(scope));
}

}  // namespace kv::database
