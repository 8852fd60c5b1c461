// A custom PostgreSQL query as the server itself resolved it, checked by object identity. The
// server prints a statement's analysed and rewritten tree when it prepares it (the setting
// debug_print_rewritten, its nodeToString text of PostgreSQL 15): every function, operator,
// aggregate, window function, cast, sort and group operator, table-sample method and domain it
// resolved, by OID, in every position (select list, conditions, VALUES rows, LIMIT and OFFSET,
// window frames, sublinks, WITH, the views the rewriter expanded, row security policies). Each is
// held to what a custom query may use, resolved in pg_catalog on the same session; a node kind
// or member this reading does not know is refused, as is anything but one plain SELECT. Nothing
// of the statement runs to give this reading. Pure but for the two readers of the catalogue,
// which run on the session's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "database/session.h"

namespace kv::database {

// What a custom query may use, by OID.
struct PostgresAllowed {
  std::unordered_set<std::uint32_t> functions;  // the allow-list's names in pg_catalog (calls, aggregates, windows)
  std::unordered_set<std::uint32_t> casts;      // pg_catalog's cast functions, where the tree uses them as casts
  std::unordered_map<std::uint32_t, std::uint32_t> operators;  // pg_catalog's operators of the allowed symbols → code
  std::unordered_set<std::uint32_t> samplers;                  // the BERNOULLI and SYSTEM handlers
  std::unordered_set<std::uint32_t> in_range;  // pg_catalog's in_range functions (window frames with offsets)
  std::unordered_set<std::uint32_t> domains;   // domains of pg_catalog and information_schema
};

// Read on an open session; the error is the server's.
std::expected<PostgresAllowed, QueryError> read_postgres_allowed(Session& session);

// What the tree holds that a custom query may not use. `location` is the byte offset in the
// statement the server gives for it (-1 where it gives none, as inside a view); `view` the view
// whose definition holds it (0 when none is known); `clause` the clause it stands in, as words.
struct AnalysedRefusal {
  enum class Kind : std::uint8_t { Function, Operator, Sampler, Domain, Statement, Unknown };
  Kind kind = Kind::Unknown;
  std::uint32_t oid = 0;
  int location = -1;
  std::uint32_t view = 0;
  std::string clause;
  std::string what;  // Statement: what it does; Unknown: the node kind or member
};

std::expected<void, AnalysedRefusal> check_postgres_analysed(std::string_view tree, const PostgresAllowed& allowed);

// The refusal in words, the objects named as the catalogue names them (read on the session):
// where it stands in `query`, which `statement` wraps, or the view that holds it.
std::string postgres_refusal_text(Session& session, const AnalysedRefusal& refusal, std::string_view statement,
                                  std::string_view query);

// Why a statement that was read by `Session::analyse` on PostgreSQL failed: the server read it again before it
// ran (something it uses changed meanwhile) and read it otherwise; its rows are never given.
inline constexpr std::string_view kReadAgain =
    "PostgreSQL read the query again before running it, as something it uses changed meanwhile, and read it "
    "otherwise than it was checked; nothing of it was shown or exported. Run it again.";

// Whether two printed trees are the same reading, apart from where the statement's text put
// each node (locations).
bool same_postgres_reading(std::string_view a, std::string_view b);

// Whether a printed tree is of a statement the server runs itself, such as COPY (whose query it
// reads and prints apart).
bool postgres_utility_reading(std::string_view tree);

}  // namespace kv::database
