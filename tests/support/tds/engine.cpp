/*
 * Answers a request's SQL text against the table store and reports the outcome to a result sink.
 * Known catalogue queries are recognised by pattern first; other text is parsed into statements,
 * and each goes to the exec overload for its type. Session state carries the transaction, the SET
 * options and a pending bulk load from one request to the next. A SELECT is built as a chain of
 * sources whose rows are pulled only once the result has begun. A refused statement reports its
 * error and lets the batch go on, while a false from the sink ends the batch.
 */
#include "support/tds/engine.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/json.h"
#include "support/tds/bytes.h"
#include "support/tds/regex.h"

namespace kv::test::tds {
namespace {

// Turns each doubled quote into one: O''Brien becomes O'Brien. The outer quotes are already gone,
// as the patterns capture only what lies between them.
std::string unquote_literal(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

// The schema every stored table lives in.
bool is_dbo(std::string_view schema) { return schema.empty() || same_name(schema, "dbo"); }

std::string base_type_name(const Column& c) {
  std::string t = c.type_text();
  // Cuts at the parenthesis: nvarchar(50) gives nvarchar. A type without one is kept whole, since
  // find then returns npos.
  return t.substr(0, t.find('('));
}

// Sends one result set from literal rows.
bool send_rows(ResultSink& sink, const std::vector<Column>& cols, const std::vector<Row>& rows) {
  if (!sink.begin_result(cols)) return false;
  for (const Row& r : rows)
    if (!sink.row(r)) return false;
  return sink.end_result();
}

// A text cut to a character column's length, as a conversion (CAST, OPENJSON's WITH) cuts it
// where an INSERT would refuse it.
Value cut_to_length(const Value& v, const Column& c) {
  // Other types, values that are not text, and columns whose length is zero or less pass through
  // unchanged.
  bool text =
      c.type == SqlType::Char || c.type == SqlType::VarChar || c.type == SqlType::NChar || c.type == SqlType::NVarChar;
  if (!text || c.length <= 0 || v.kind() != Value::Kind::Text) return v;
  bool wide = c.type == SqlType::NChar || c.type == SqlType::NVarChar;
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < v.text().size();) {
    std::size_t n = 1;
    while (i + n < v.text().size() && (static_cast<unsigned char>(v.text()[i + n]) & 0xC0) == 0x80) ++n;
    std::size_t w = wide && n == 4 ? 2 : 1;  // characters beyond the BMP take two UTF-16 units
    // Stops before a character that does not fit whole: for nchar(3), "ab" followed by an emoji
    // needs 4 units, so the result is "ab" and no half of a surrogate pair.
    if (units + w > static_cast<std::size_t>(c.length)) break;
    units += w;
    out.append(v.text(), i, n);
    i += n;
  }
  return Value(std::move(out));
}

// A SELECT's source: its columns and a way to push its rows.
// A conversion of a selected value that SQL Server refuses, thrown out of the row loop.
struct ConversionFailed {
  ServerMessage message;
};

// The rows and the count are functions, so a SELECT can be checked and its columns described
// before a row is read. A source built on another one wraps its functions.
struct Source {
  std::vector<Column> columns;
  std::function<bool(const std::function<bool(const Row&)>&)> rows;  // false when stopped
  std::function<std::uint64_t()> count;
};

// Runs one request. It holds references to the session, sink and request, so it must not outlive
// them; the lasting effects are in the session state and the store.
class Engine {
 public:
  Engine(SessionState& state, EngineContext ctx, ResultSink& sink, const Request& request)
      : st_(state), ctx_(ctx), sink_(sink), req_(request) {}

  // Returns true when it has answered the request, also with an empty result, and false when the
  // text should go on to the parser.
  bool catalogue() {
    static const Regex list(R"(FROM\s+INFORMATION_SCHEMA\.TABLES\s+WHERE\s+TABLE_SCHEMA\s*=\s*N?'((?:[^']|'')*)')",
                            true);
    static const Regex estimates(
        R"(FROM\s+sys\.tables\s+t\s+JOIN\s+sys\.schemas\s+s.*WHERE\s+s\.name\s*=\s*N?'((?:[^']|'')*)')", true);
    static const Regex estimate(
        R"(^\s*SELECT\s+SUM\(rows\)\s+FROM\s+sys\.partitions\s+WHERE\s+object_id\s*=\s*OBJECT_ID\(N?'((?:[^']|'')*)'\))",
        true);
    static const Regex column_types(
        R"(FROM\s+sys\.columns\s+c\s+JOIN\s+sys\.types\s+t.*WHERE\s+c\.object_id\s*=\s*OBJECT_ID\(N?'((?:[^']|'')*)'\))",
        true);
    const std::string& text = req_.text;
    // A description of a statement (which may be long), read as T-SQL reads its text.
    static constexpr std::string_view kDescribe = "sys.dm_exec_describe_first_result_set(";
    // Comes before the length check because the described statement can make the text long. Only a
    // batch of exactly one SELECT that resolves gives rows; otherwise the description is an empty
    // result. No table row is read, as select_source only prepares.
    if (const auto at = text.find(kDescribe); at != std::string::npos) {
      std::vector<Row> rows;
      const auto statement = sql::text_argument(std::string_view(text).substr(at + kDescribe.size()));
      auto batch = sql::parse_batch(statement.value_or(""));
      if (batch && batch->size() == 1)
        if (auto* sel = std::get_if<sql::Select>(&(*batch)[0].body))
          if (auto src = select_source(*sel))
            for (const auto& c : src->columns) rows.push_back({c.name, c.type_text(), false});
      send_rows(sink_, {{"name", "sysname", true}, {"system_type_name", "nvarchar(256)"}, {"is_hidden", "bit", false}},
                rows);
      return true;
    }
    if (text.size() > 4096) return false;  // other catalogue queries are short; inserts can be huge
    if (auto g = list.groups(text)) {
      std::vector<Row> rows;
      // The literal is unquoted before the comparison. Another schema gives an empty result and
      // not an error, since stored tables live in dbo.
      if (is_dbo(unquote_literal((*g)[1])))
        for (const auto& name : ctx_.store.names()) rows.push_back({name, "dbo", "BASE TABLE"});
      send_rows(sink_, {{"TABLE_NAME", "sysname"}, {"TABLE_SCHEMA", "sysname"}, {"TABLE_TYPE", "varchar(10)"}}, rows);
      return true;
    }
    if (auto g = estimates.groups(text)) {
      std::vector<Row> rows;
      if (is_dbo(unquote_literal((*g)[1])))
        for (const auto& name : ctx_.store.names())
          rows.push_back({name, static_cast<long long>(ctx_.store.count(name))});
      send_rows(sink_, {{"name", "sysname"}, {"", "bigint"}}, rows);
      return true;
    }
    if (auto g = estimate.groups(text)) {
      auto name = sql::parse_object_name(unquote_literal((*g)[1]));
      // The sum stays NULL when the name does not parse, the schema is another one or the table
      // does not exist, so the answer still has its one row.
      Value sum;
      if (name && is_dbo(name->schema) && ctx_.store.exists(name->name))
        sum = Value(static_cast<long long>(ctx_.store.count(name->name)));
      send_rows(sink_, {{"", "bigint"}}, {{sum}});
      return true;
    }
    if (auto g = column_types.groups(text)) {
      std::vector<Row> rows;
      auto name = sql::parse_object_name(unquote_literal((*g)[1]));
      // An unknown table gives the three columns and no rows. The last column tells whether the
      // type is Udt.
      if (name && is_dbo(name->schema))
        if (auto cols = ctx_.store.columns(name->name))
          for (const auto& c : *cols) rows.push_back({c.name, base_type_name(c), c.type == SqlType::Udt});
      send_rows(sink_, {{"name", "sysname"}, {"name", "sysname"}, {"is_assembly_type", "bit", false}}, rows);
      return true;
    }
    return false;
  }

  // Stops at the first statement that returns false. A failed statement returns true through fail,
  // so the ones after it still run.
  bool run(const std::vector<sql::Statement>& batch) {
    for (const auto& s : batch)
      if (!statement(s)) return false;
    return true;
  }

  // Returns false when the request must stop (cancelled or cut).
  bool statement(const sql::Statement& s) {
    return std::visit([&](const auto& body) { return exec(body); }, s.body);
  }

 private:
  // True here means that the request goes on: the error has been reported, and the sink may still
  // take further statements.
  bool fail(const ServerMessage& m) {
    sink_.error(m);
    return true;
  }

  bool exec(const sql::CreateTable& ct) {
    // The session's transaction goes with each change to the store, so that a rollback can name
    // what to undo. It is 0 while no transaction is open.
    auto r = ctx_.store.create(ct.table.name, ct.columns, st_.txn);
    if (!r) return fail(r.error());
    sink_.done(std::nullopt);
    return true;
  }

  bool exec(const sql::DropTable& d) {
    // With IF EXISTS a missing table counts as success; without it the store's own error is
    // reported.
    if (d.if_exists && !ctx_.store.exists(d.table.name)) {
      sink_.done(std::nullopt);
      return true;
    }
    auto r = ctx_.store.drop(d.table.name, st_.txn);
    if (!r) return fail(r.error());
    sink_.done(std::nullopt);
    return true;
  }

  bool exec(const sql::IfObject& i) {
    bool exists = is_dbo(i.object.schema) && ctx_.store.exists(i.object.name);
    // The inner statement runs when the table is missing and the test is IS NULL, or when it
    // exists and the test is the opposite. In the other two cases the statement still ends with a
    // DONE.
    if (exists != i.when_null) return statement(*i.then);
    sink_.done(std::nullopt);
    return true;
  }

  bool exec(const sql::Insert& ins) {
    // Under FMTONLY the insert reports completion but neither reads its JSON nor touches the
    // table.
    if (st_.fmtonly) {
      sink_.done(std::nullopt);
      return true;
    }
    std::vector<Row> rows;
    if (ins.openjson) {
      auto r = openjson_rows(*ins.openjson);
      if (!r) return fail(r.error());
      rows = std::move(*r);
    } else {
      rows = ins.values;
    }
    auto n = ctx_.store.insert(ins.table.name, ins.columns, rows, st_.txn);
    if (!n) return fail(n.error());
    // NOCOUNT leaves the row count out of the DONE; the rows are stored all the same.
    sink_.done(st_.nocount ? std::nullopt : std::optional(*n));
    return true;
  }

  // Builds all rows before the insert, so an error in the last cell means that nothing is stored.
  // A named variable takes the place of the literal.
  std::expected<std::vector<Row>, ServerMessage> openjson_rows(const sql::InsertOpenJson& oj) {
    std::string text = oj.json_literal;
    if (!oj.json_variable.empty()) {
      auto p = std::find_if(req_.params.begin(), req_.params.end(),
                            [&](const Param& p) { return same_name(p.name, oj.json_variable); });
      if (p == req_.params.end())
        return std::unexpected(server_error(137, "Must declare the scalar variable \"" + oj.json_variable + "\"."));
      text = p->value.text();
    }
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(server_error(13609, "JSON text is not properly formatted. " + doc.error()));
    if (oj.with.empty())
      return std::unexpected(server_error(50000, "TDS stand-in: OPENJSON without a WITH clause is not supported"));
    // The WITH entries' member names, and which of them the select list takes.
    std::vector<std::string> keys;
    for (const auto& w : oj.with) {
      auto k = w.has_path ? sql::parse_json_path(w.path) : std::expected<std::string, std::string>(w.column.name);
      if (!k) return std::unexpected(server_error(13607, k.error()));
      keys.push_back(*k);
    }
    // Indexes into oj.with and keys alike, in select-list order. With columns a and b in the WITH
    // clause and "b, a" selected, pick is 1, 0. An empty select list takes the entries as
    // declared.
    std::vector<std::size_t> pick;
    if (oj.select.empty()) {
      for (std::size_t i = 0; i < oj.with.size(); ++i) pick.push_back(i);
    } else {
      for (const auto& name : oj.select) {
        auto it = std::find_if(oj.with.begin(), oj.with.end(),
                               [&](const sql::JsonColumn& w) { return same_name(w.column.name, name); });
        if (it == oj.with.end()) return std::unexpected(server_error(207, "Invalid column name '" + name + "'."));
        pick.push_back(static_cast<std::size_t>(it - oj.with.begin()));
      }
    }
    json::Array single;
    // A lone object counts as an array of one. A scalar document leaves the list empty and inserts
    // no rows.
    if (doc->is_object()) single.push_back(std::move(*doc));
    const json::Array& items = doc->is_array() ? doc->as_array() : single;
    std::vector<Row> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
      Row row;
      row.reserve(pick.size());
      for (std::size_t i : pick) {
        // A missing member, or an item that is not an object, leaves the cell NULL.
        const json::Value* v = item.is_object() ? item.find(keys[i]) : nullptr;
        Value cell;
        if (v) {
          switch (v->type()) {
            case json::Type::Bool:
              cell = Value(v->as_bool());
              break;
            case json::Type::Int:
              cell = Value(static_cast<long long>(v->as_int()));
              break;
            case json::Type::UInt:
              // Passed on as digits, so that a value beyond the signed 64-bit range, such as
              // 18446744073709551615, is not changed by a cast.
              cell = Value(std::to_string(v->as_uint()));
              break;
            case json::Type::Float:
              cell = Value(v->as_double());
              break;
            case json::Type::String:
              cell = Value(v->as_string());
              break;
            default:
              break;  // null, and objects and arrays without AS JSON
          }
        }
        const Column& type = oj.with[i].column;
        // Outside a bit column a JSON boolean becomes the word true or false, which is then cut
        // and converted like other text.
        if (cell.kind() == Value::Kind::Bool && type.type != SqlType::Bit)
          cell = Value(cell.integer() ? "true" : "false");
        // The cut comes before the conversion, so text that is too long is shortened here and does
        // not reach convert at its full length.
        auto cv = convert(cut_to_length(cell, type), type);
        if (!cv) return std::unexpected(cv.error());
        row.push_back(std::move(*cv));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  bool exec(const sql::InsertBulk& b) {
    auto cols = ctx_.store.columns(b.table.name);
    if (!cols)
      return fail(server_error(4701, "Cannot find the object \"" + b.table.name +
                                         "\" because it does not exist or you do not have permissions."));
    for (const auto& c : b.columns) {
      if (std::none_of(cols->begin(), cols->end(), [&](const Column& t) { return same_name(t.name, c.name); }))
        return fail(server_error(207, "Invalid column name '" + c.name + "'."));
    }
    // Kept only after every column has been found in the table. The rows arrive later, through
    // run_bulk_rows, so this statement ends without a count.
    st_.pending_bulk = b;
    sink_.done(std::nullopt);
    return true;
  }

  // The columns and rows a SELECT reads, or its error.
  std::expected<Source, ServerMessage> select_source(const sql::Select& s) {
    Source src;
    if (s.table) {
      std::string name = s.table->name;
      auto cols = is_dbo(s.table->schema) ? ctx_.store.columns(name) : std::nullopt;
      if (!cols) return std::unexpected(server_error(208, "Invalid object name '" + name + "'."));
      src.columns = *cols;
      TableStore& store = ctx_.store;
      // The closure copies the name but refers to the store, so the store must outlive the source.
      // The variable go remembers whether the receiver stopped, which is what the caller is told.
      src.rows = [&store, name](const std::function<bool(const Row&)>& emit) {
        bool go = true;
        store.scan(
            name, UINT64_MAX, [](const std::vector<Column>&) {}, [&](const Row& r) { return go = emit(r); });
        return go;
      };
      src.count = [&store, name] { return store.count(name); };
    } else {
      // A derived table is resolved first by the same function, so nested SELECTs recurse and the
      // innermost error is returned.
      auto inner = select_source(*s.inner);
      if (!inner) return inner;
      src = std::move(*inner);
      if (s.inner->count_big)
        return std::unexpected(server_error(50000, "TDS stand-in: counting a count is not supported"));
    }
    // Projection.
    std::vector<std::size_t> pick;
    // Positions in the source's columns, in output order; a column named twice is taken twice. A
    // count keeps all columns, as its result replaces them later.
    if (s.star || s.count_big) {
      for (std::size_t i = 0; i < src.columns.size(); ++i) pick.push_back(i);
    } else {
      for (const auto& name : s.columns) {
        auto it = std::find_if(src.columns.begin(), src.columns.end(),
                               [&](const Column& c) { return same_name(c.name, name); });
        if (it == src.columns.end()) return std::unexpected(server_error(207, "Invalid column name '" + name + "'."));
        pick.push_back(static_cast<std::size_t>(it - src.columns.begin()));
      }
    }
    Source out;
    std::vector<std::optional<sql::TextConversion>> conversions(pick.size());
    std::vector<Column> types;  // the source type of each item
    for (std::size_t k = 0; k < pick.size(); ++k) {
      const std::size_t i = pick[k];
      types.push_back(src.columns[i]);
      out.columns.push_back(src.columns[i]);
      // Identity survives only when the column is read straight from a table; through a derived
      // table it is dropped.
      out.columns.back().identity = src.columns[i].identity && s.table.has_value();
      // The output column becomes nvarchar(max), while types keeps the source's type for choosing
      // the branch. The alias is applied afterwards because this replaces the whole column, name
      // included.
      if (k < s.conversions.size() && s.conversions[k]) {
        conversions[k] = s.conversions[k];
        out.columns.back() = Column(src.columns[i].name, "nvarchar(max)");
      }
      if (k < s.aliases.size() && !s.aliases[k].empty()) out.columns.back().name = s.aliases[k];
    }
    // WHERE false reads as a limit of 0, and a missing TOP as no practical limit.
    std::uint64_t limit = s.where_false ? 0 : s.top.value_or(UINT64_MAX);
    auto rows = src.rows;
    // Captures by value, because the source it wraps is local and gone when the rows are pulled.
    out.rows = [rows, pick, limit, conversions, types](const std::function<bool(const Row&)>& emit) {
      std::uint64_t n = 0;
      // Needed because the limit is tested after a row has been emitted; without this, a limit of
      // 0 would let one row through.
      if (limit == 0) return true;
      Row projected(pick.size());
      bool go = true;
      rows([&](const Row& r) {
        for (std::size_t k = 0; k < pick.size(); ++k)
          projected[k] = conversions[k] ? converted_text(r[pick[k]], types[k], *conversions[k]) : r[pick[k]];
        go = emit(projected);
        // With TOP 2 the second row makes n equal the limit and ends the scan. go stays true, so
        // reaching the limit is not reported as a stop by the receiver.
        return go && ++n < limit;
      });
      return go;
    };
    auto count = src.count;
    // TOP 10 over 3 rows counts 3, and TOP 2 over them counts 2.
    out.count = [count, limit] { return std::min(count(), limit); };
    return out;
  }

  // A value's text by the first branch for its base type (a sql_variant's, else its column's),
  // else by the ELSE branch; NULL when neither applies. A conversion SQL Server refuses ends the
  // statement with its error (ConversionFailed).
  static Value converted_text(const Value& v, const Column& column, const sql::TextConversion& c) {
    if (v.is_null()) return Value();
    Column type = column;
    // A sql_variant column can hold a different type in each row, so the type comes from the value
    // itself.
    if (column.type == SqlType::SqlVariant) type = Column("", variant_base_type(v));
    const std::string base = ascii_lower(type.type_text().substr(0, type.type_text().find('(')));
    const sql::TextConversion::Branch* branch = nullptr;
    // Two passes, so that a matching type wins over an ELSE branch wherever that stands in the
    // list. Within a pass the first match is kept.
    for (const auto& b : c.branches)
      if (!branch && b.base == base) branch = &b;
    for (const auto& b : c.branches)
      if (!branch && b.base.empty()) branch = &b;
    if (!branch) return Value();
    Value value = v;
    // A branch may convert to another type first; the text is then made from that type, which
    // replaces the column's.
    if (!branch->as.empty()) {
      type = Column("", branch->as);
      auto as = convert(v, type);
      if (!as) throw ConversionFailed{as.error()};
      value = *as;
    }
    auto text = nvarchar_text(value, type, branch->style);
    if (!text) throw ConversionFailed{text.error()};
    return Value(*text);
  }

  bool exec(const sql::Select& s) {
    // The throw comes from inside the row loop, where the callbacks can return only a bool. By
    // then the result has begun and earlier rows may have been sent, so the error follows them in
    // the answer.
    try {
      return select(s);
    } catch (const ConversionFailed& f) {
      return fail(f.message);
    }
  }

  bool select(const sql::Select& s) {
    auto src = select_source(s);
    if (!src) return fail(src.error());
    if (s.count_big) {
      // The optional's presence marks a count, and its value picks the type: bigint when true, int
      // when false.
      Column c(s.count_alias, *s.count_big ? "bigint" : "int");
      Row r{static_cast<long long>(st_.fmtonly ? 0 : src->count())};
      if (!sink_.begin_result({c})) return false;
      if (!st_.fmtonly && !sink_.row(r)) return false;
      return sink_.end_result();
    }
    if (!sink_.begin_result(src->columns)) return false;
    // FMTONLY sends the columns and an empty result. Otherwise a false from the sink travels back
    // through the row functions and ends the batch.
    if (!st_.fmtonly && !src->rows([&](const Row& r) { return sink_.row(r); })) return false;
    return sink_.end_result();
  }

  bool exec(const sql::SelectConstant& c) {
    Column col;
    Value v;
    // Each kind sets a column and a value, and the shared line after the switch sends them as a
    // result of one row. The values of session kinds are read at this moment, so an earlier
    // statement of the batch shows in them.
    switch (c.kind) {
      case sql::SelectConstant::Kind::Integer:
        col = Column(c.alias, "int", false), v = c.value;
        break;
      case sql::SelectConstant::Kind::Text:
        // The column is as long as the text, but at least 1, because varchar(0) is not a valid
        // type.
        col =
            Column(c.alias, "varchar(" + std::to_string(std::max<std::size_t>(1, c.value.text().size())) + ")", false),
        v = c.value;
        break;
      case sql::SelectConstant::Kind::Version:
        col = Column(c.alias, "nvarchar(300)"), v = Value(ctx_.options.version_text);
        break;
      case sql::SelectConstant::Kind::TranCount:
        col = Column(c.alias, "int"), v = Value(st_.trancount);
        break;
      case sql::SelectConstant::Kind::Spid:
        col = Column(c.alias, "smallint"), v = Value(static_cast<long long>(st_.spid));
        break;
      case sql::SelectConstant::Kind::DbName:
        col = Column(c.alias, "nvarchar(128)"), v = Value(st_.database);
        break;
      case sql::SelectConstant::Kind::EncryptOption:
        col = Column(c.alias, "nvarchar(" + std::to_string(c.value.integer()) + ")"),
        v = Value(st_.encrypted ? "TRUE" : "FALSE");
        break;
    }
    return send_rows(sink_, {col}, {{v}});
  }

  bool exec(const sql::Transaction& t) {
    using K = sql::Transaction::Kind;
    if (t.kind == K::Begin) {
      // Nested begins only raise the counter: after two of them trancount is 2, but the store has
      // one transaction and the client was told of one.
      if (st_.trancount++ == 0) {
        st_.txn = ctx_.store.begin();
        sink_.transaction(8, st_.txn);
      }
    } else if (st_.trancount == 0) {
      return fail(t.kind == K::Commit
                      ? server_error(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
                      : server_error(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
    } else if (t.kind == K::Commit) {
      // Only the commit that brings the counter back to 0 reaches the store. The id is cleared
      // last because the store and the sink both need it.
      if (--st_.trancount == 0) {
        ctx_.store.commit(st_.txn);
        sink_.transaction(9, st_.txn);
        st_.txn = 0;
      }
    } else {
      // A rollback undoes the whole transaction at whatever depth, so the counter drops straight
      // to 0, from 3 as from 1.
      ctx_.store.rollback(st_.txn);
      sink_.transaction(10, st_.txn);
      st_.txn = 0;
      st_.trancount = 0;
    }
    sink_.done(std::nullopt);
    return true;
  }

  bool exec(const sql::Set& s) {
    static const std::set<std::string> known = {"ANSI_DEFAULTS",
                                                "ANSI_NULL_DFLT_OFF",
                                                "ANSI_NULL_DFLT_ON",
                                                "ANSI_NULLS",
                                                "ANSI_PADDING",
                                                "ANSI_WARNINGS",
                                                "ARITHABORT",
                                                "ARITHIGNORE",
                                                "CONCAT_NULL_YIELDS_NULL",
                                                "CONTEXT_INFO",
                                                "CURSOR_CLOSE_ON_COMMIT",
                                                "DATEFIRST",
                                                "DATEFORMAT",
                                                "DEADLOCK_PRIORITY",
                                                "FMTONLY",
                                                "FORCEPLAN",
                                                "IDENTITY_INSERT",
                                                "IMPLICIT_TRANSACTIONS",
                                                "LANGUAGE",
                                                "LOCK_TIMEOUT",
                                                "NOCOUNT",
                                                "NOEXEC",
                                                "NUMERIC_ROUNDABORT",
                                                "PARSEONLY",
                                                "QUERY_GOVERNOR_COST_LIMIT",
                                                "QUOTED_IDENTIFIER",
                                                "REMOTE_PROC_TRANSACTIONS",
                                                "ROWCOUNT",
                                                "SHOWPLAN_ALL",
                                                "SHOWPLAN_TEXT",
                                                "SHOWPLAN_XML",
                                                "STATISTICS",
                                                "TEXTSIZE",
                                                "TRANSACTION ISOLATION LEVEL",
                                                "XACT_ABORT"};
    // Options are handled in order, so those before an unknown name keep their effect although the
    // statement fails. Known names other than FMTONLY and NOCOUNT are accepted without effect.
    for (const auto& o : s.options) {
      if (!known.count(o)) return fail(server_error(195, "'" + o + "' is not a recognized SET option."));
      if (o == "FMTONLY") st_.fmtonly = s.value == "ON";
      if (o == "NOCOUNT") {
        st_.nocount = s.value == "ON";
        // The sink counts a SELECT's rows itself, so it has to be told; inserts look at the
        // session's flag.
        sink_.count_rows(!st_.nocount);
      }
    }
    sink_.done(std::nullopt);
    return true;
  }

  bool exec(const sql::Use& u) {
    const auto& dbs = ctx_.options.databases;
    // An empty list of databases accepts any name. With a list, an unknown name leaves the
    // session's database as it was.
    if (!dbs.empty() &&
        std::none_of(dbs.begin(), dbs.end(), [&](const std::string& d) { return same_name(d, u.database); }))
      return fail(server_error(
          911, "Database '" + u.database + "' does not exist. Make sure that the name is entered correctly."));
    // The old name is saved before it is overwritten, as the change notice carries both.
    std::string before = st_.database;
    st_.database = u.database;
    sink_.database_changed(u.database, before);
    sink_.info(server_error(5701, "Changed database context to '" + u.database + "'.", 0));
    sink_.done(std::nullopt);
    return true;
  }

  SessionState& st_;
  EngineContext ctx_;
  ResultSink& sink_;
  const Request& req_;
};

}  // namespace

// Returns true when the request has been answered, be it with an error, and false when the text is
// empty or fails to parse without an error number; the sink has then been given nothing. Whether
// the batch was stopped early is not returned.
bool run_request(const Request& request, SessionState& state, EngineContext ctx, ResultSink& sink) {
  Engine engine(state, ctx, sink, request);
  if (engine.catalogue()) return true;
  auto batch = sql::parse_batch(request.text);
  if (!batch && batch.error().number) {
    sink.error(server_error(batch.error().number, batch.error().text));
    return true;
  }
  if (!batch || batch->empty()) return false;
  engine.run(*batch);
  return true;
}

// The second half of a bulk load, for the statement kept in pending_bulk. It uses the transaction
// and NOCOUNT setting in force when the rows arrive.
void run_bulk_rows(const sql::InsertBulk& bulk, const std::vector<std::string>& columns, const std::vector<Row>& rows,
                   SessionState& state, EngineContext ctx, ResultSink& sink) {
  auto n = ctx.store.insert(bulk.table.name, columns, rows, state.txn);
  if (!n) {
    sink.error(n.error());
    return;
  }
  sink.done(state.nocount ? std::nullopt : std::optional(*n));
}

void end_session(SessionState& state, EngineContext ctx) {
  // Work left uncommitted is rolled back. An id of 0 means no open transaction, so a second call
  // leaves the store alone.
  if (state.txn) ctx.store.rollback(state.txn);
  state.txn = 0;
  state.trancount = 0;
}

}  // namespace kv::test::tds
