/*
 * Judges a read by name before it runs. One catalogue query answers both whether the role reaches
 * outside the database and which relation the name means; when both come back positive, the
 * relation's OID and kind go on to check_postgres_relation_read. A refusal from there is wrapped
 * into a full sentence, while a failed query, here or there, is handed back as a QueryError.
 */
#include "database/postgres/postgres_table_read.h"

#include <utility>
#include <vector>

#include "database/catalogue.h"
#include "database/postgres/postgres_analysed.h"

namespace kv::database {

namespace {

// Whether this session's role reaches outside the database, and the relation `$1` names (its
// OID and kind; empty where it names none). pg_has_role's MEMBER takes memberships
// whose rights are not inherited too: a function may SET ROLE to them.
constexpr std::string_view kTableRead =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_roles s WHERE (s.rolsuper OR s.rolname OPERATOR(pg_catalog.=) "
    "ANY ('{pg_execute_server_program,pg_read_server_files,pg_write_server_files}'::pg_catalog.name[])) "
    "AND pg_catalog.pg_has_role(s.oid, 'MEMBER'::pg_catalog.text))::pg_catalog.text, "
    "c.oid::pg_catalog.text, c.relkind::pg_catalog.text "
    "FROM (SELECT pg_catalog.to_regclass($1::pg_catalog.text)::pg_catalog.oid AS oid) AS r "
    "LEFT JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) r.oid";

// Digits only: "16384" gives 16384, while empty text or any other character gives 0, which
// PostgreSQL keeps as its invalid OID. The largest OID, 4294967295, still fits.
std::uint32_t oid_of(const std::string& text) {
  std::uint32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return v;
}

}  // namespace

std::expected<void, std::variant<std::string, QueryError>> check_postgres_table_read(Session& session,
                                                                                     std::string_view quoted_table) {
  using Verdict = std::variant<std::string, QueryError>;
  const std::vector<Param> params{std::string(quoted_table)};
  auto row = run_all(session, kTableRead, params);
  if (!row) return std::unexpected(Verdict(std::in_place_type<QueryError>, std::move(row.error())));
  const RowBlock& block = row->second;
  // The LEFT JOIN keeps the row when the name finds no relation and leaves its OID null, so that
  // case passes here as an ordinary role does. The comparison is with "true" because that is how
  // PostgreSQL casts a boolean to text.
  if (block.rows() != 1 || block.cell(0, 0).bytes != "true" || block.cell(0, 1).is_null()) return {};
  const std::uint32_t relation = oid_of(std::string(block.cell(0, 1).bytes));
  auto judged = check_postgres_relation_read(session, relation, block.cell(0, 2).bytes);
  if (judged) return {};
  if (auto* error = std::get_if<QueryError>(&judged.error()))
    return std::unexpected(Verdict(std::in_place_type<QueryError>, std::move(*error)));
  return std::unexpected(Verdict(
      std::in_place_type<std::string>,
      "Table " + std::string(quoted_table) +
          " cannot be read by name as this role: the role reaches outside the database (a superuser, or a member of "
          "pg_execute_server_program, pg_read_server_files or pg_write_server_files), where a read-only "
          "transaction does not hold what a function may do, so what the read would run is judged as a custom "
          "query's is. " +
          postgres_refusal_text(session, std::get<AnalysedRefusal>(judged.error()), "", 0, "")));
}

}  // namespace kv::database
