#include "database/source_query.h"

#include "database/engine_operations.h"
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
    // off: the statements wrap the query without the blanks and ';' after it.
    if (auto v = validate_custom_query(*q.spec_.query, db_type); !v) return std::unexpected(check_failure(v.error()));
    q.query_text_ = std::string(without_terminators(*q.spec_.query));
  } else if (!q.spec_.table_name) {
    return std::unexpected(check_failure("Either table_name or query must be provided"));
  } else {
    auto quoted = quote_sql_identifier(*q.spec_.table_name, dialect);
    if (!quoted) return std::unexpected(check_failure(quoted.error()));
    q.quoted_table_ = std::move(*quoted);
  }
  return q;
}

std::expected<void, SourceError> SourceQuery::bind(Session& session) {
  if (const SqlDialect d = session.dialect(); d.backslash_escapes != backslash_escapes_) {
    auto where = where_clause(spec_.filter, d);
    if (!where) return std::unexpected(filter_failure(where.error()));
    where_ = std::move(*where);
    backslash_escapes_ = d.backslash_escapes;
  }
  const EngineOperations& ops = engine_operations(engine_);
  if (ops.column_forms.reading && use_wording(use_).reads_cells && !described_) {
    described_ = true;
    // A statement that cannot be described fails when it runs, with the same text.
    if (auto columns = session.describe(select())) {
      bool any = false;
      for (const auto& c : *columns)
        any |= text_form_.emplace_back(c.name, ops.column_forms.reading(c)).second != ColumnReading::AsIs;
      if (!any) text_form_.clear();
    }
  }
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

std::string SourceQuery::select() const {
  const EngineWording& w = wording();
  const std::string limit = std::to_string(spec_.row_limit.value_or(100));
  const std::string_view shape = !spec_.query ? w.table : where_.empty() ? w.query : w.filtered_query;
  return in_text_form(
      fill_shape(shape, {.q = query_text_, .t = quoted_table_, .list = select_list_, .w = where_, .n = limit}));
}

std::string SourceQuery::in_text_form(std::string statement) const {
  if (text_form_.empty()) return statement;
  return engine_operations(engine_).column_forms.select(statement, text_form_);
}

bool SourceQuery::reads_text_form(std::size_t i) const {
  return i < text_form_.size() && text_form_[i].second == ColumnReading::Text;
}

std::string SourceQuery::select_pages(std::uint64_t first, std::optional<std::uint64_t> end) const {
  const SnapshotReading& snapshot = *engine_operations(engine_).exports.snapshot;
  return in_text_form(snapshot.select_pages(
      {.list = select_list_, .table = quoted_table_, .where = where_, .first = first, .end = end}));
}

std::string SourceQuery::count() const {
  const EngineWording& w = wording();
  const std::string_view shape = spec_.query ? w.count_query : w.count_table;
  if (shape.empty()) return {};
  const std::string statement = shape.find("{select}") != std::string_view::npos ? select() : std::string();
  return fill_shape(shape,
                    {.q = query_text_, .t = quoted_table_, .list = select_list_, .w = where_, .select = statement});
}

std::expected<std::unique_ptr<Rows>, QueryError> SourceQuery::run(Session& session, std::string_view sql) const {
  return use_wording(use_).calls ? session.call(sql) : session.query(sql);
}

bool SourceQuery::judged() const { return read_only() || engine_operations(engine_).judges_table_reads; }

std::expected<void, CommandError> SourceQuery::check_reading(Session& session) const {
  const auto check = engine_operations(engine_).check_on_server;
  if (!judged() || !check) return {};
  // Each statement of a custom query that the use sends (the count command sends only its
  // count); a table's select (for the count command, the rows it counts).
  const bool count_alone = use_wording(use_).count_alone;
  std::vector<std::string> statements;
  if (!read_only() || !count_alone) statements.push_back(select());
  if (std::string c = read_only() ? count() : std::string(); !c.empty()) statements.push_back(std::move(c));
  for (const auto& statement : statements) {
    // The server could not read the statement: it fails as its run would.
    auto unread = [&](const QueryError& error) {
      if (count_alone)
        return CommandError{std::string(wording().count_failed) + error.text, kStageQuery, session.error_code()};
      return statement_failure(error, session);
    };
    auto checked = check(session, statement, query_text_);
    if (checked) continue;
    if (auto* refusal = std::get_if<std::string>(&checked.error()))
      return std::unexpected(CommandError{std::move(*refusal), kStageCheck, {}});
    return std::unexpected(unread(std::get<QueryError>(checked.error())));
  }
  return {};
}

CommandError SourceQuery::statement_failure(const QueryError& error, const Session& session) const {
  const EngineWording& w = wording();
  return CommandError{std::string(error.at_prepare ? w.prepare_failed : w.run_failed) + error.text, kStageQuery,
                      session.error_code()};
}

CommandError SourceQuery::read_failure(const std::string& error, const Session& session) const {
  return CommandError{std::string(wording().read_failed) + error, kStageRead, session.error_code()};
}

std::expected<ReadOnlyScope, CommandError> ReadOnlyScope::begin(Session& session, const SourceQuery& query) {
  if (!query.judged()) return ReadOnlyScope(nullptr);
  if (auto b = session.begin_read_only(); !b)
    return std::unexpected(CommandError{std::string(use_wording(query.use()).read_only_failed) + b.error(), kStageQuery,
                                        session.error_code()});
  return ReadOnlyScope(&session);
}

ReadOnlyScope::~ReadOnlyScope() {
  if (session_) session_->end_read_only();
}

}  // namespace kv::database
