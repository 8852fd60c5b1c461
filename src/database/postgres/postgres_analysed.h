// A custom PostgreSQL query as the server itself resolved it, checked by object identity. The
// session keeps the server's analysed tree of each statement as a temporary view
// (`Session::analyse`): every function, operator, aggregate, window function, cast, sort and group
// operator, table-sample method, type and relation it resolved, by OID, in every position. The
// tree is read with the server's own grammar (postgres_node_text.h); every member of every node
// is walked; the members that name an object are held to what a custom query may use, resolved
// in pg_catalog on the same session; a node kind this reading does not know is refused, as is
// anything but one plain SELECT. What the statement reaches that keeps a tree of its own is read
// from the catalogue and checked alike, round by round: the views it reads (pg_rewrite), the row
// security policies that apply to this role on the tables it reads (pg_policy), their virtual
// generated columns (pg_attrdef), and the checks of the domains its values are made into, also
// inside arrays, composites and ranges (pg_constraint); and what the server may call for it that
// no node names (postgres_reached_objects.h: indexes, statistics, partition keys and checks of the
// tables it reaches, casts and range functions of the types of its values). Objects the server
// made when its database was created (OIDs below 16384: the catalogue's views, functions and
// types) are the server's own and read as they are. Pure but for the readers of the catalogue,
// which run on the session's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "database/session.h"

namespace kv::database {

// What a tree holds that a custom query may not use. `location` is the byte offset the server
// gives for it in the text the tree was made of (-1 where it gives none: a stored object's tree,
// and every tree of PostgreSQL 17 and later); `holder` the stored object whose tree holds it;
// `clause` the clause it stands in, as words.
struct AnalysedRefusal {
  enum class Kind : std::uint8_t { Function, Operator, Sampler, Statement, Unknown };
  enum class Holder : std::uint8_t {
    Statement,
    View,
    Policy,
    Generated,
    Domain,
    Index,
    Statistics,
    PartitionKey,
    Constraint,
    Cast,
    Range
  };
  Kind kind = Kind::Unknown;
  std::uint32_t oid = 0;
  long location = -1;
  Holder holder = Holder::Statement;
  std::uint32_t holder_oid = 0;  // the view, the table (policy, generated column) or the domain (both last)
  std::string clause;            // for a function a reached object holds (postgres_reached_objects.h): its role
  std::string what;              // Statement: what it does; Unknown: the node kind or member
};

// The statement's tree (`Session::analyse`) and every stored tree it reaches, checked. Each round
// reads the catalogue once on the session (its failure is the second alternative): the functions
// and operators the trees named, by OID, against the allow-list's names in pg_catalog, and the
// stored trees of what they reached, for the next round. `own_view` is the view the tree was read
// from (0: none), which is not read again where its tree names it.
std::expected<void, std::variant<AnalysedRefusal, QueryError>> check_postgres_reading(Session& session,
                                                                                      std::string_view tree,
                                                                                      std::uint32_t own_view = 0);

// A relation read by name and everything it reaches, checked as the rounds of
// check_postgres_reading check what a statement reaches (the read itself, `SELECT *` of it, names
// nothing else and calls nothing that looks a cast up).
std::expected<void, std::variant<AnalysedRefusal, QueryError>> check_postgres_relation_read(Session& session,
                                                                                            std::uint32_t relation,
                                                                                            std::string_view relkind);

// What the check makes of a member of a node of `kind` in a stored tree: one it reads (it names an
// object or says what the node does), a type a value is made in, one reviewed as naming nothing
// that runs, or Unknown (a kind or a member this reading has not classified).
enum class PostgresMemberUse : std::uint8_t { Unknown, NamesNothing, Read, MadeType };
PostgresMemberUse postgres_tree_member_use(std::string_view kind, std::string_view member);

// The refusal in words, the objects named as the catalogue names them (read on the session):
// where it stands in `query`, which `statement` wraps (the tree's locations counted from
// `statement_at` characters before the statement), or the object that holds it.
std::string postgres_refusal_text(Session& session, const AnalysedRefusal& refusal, std::string_view statement,
                                  std::size_t statement_at, std::string_view query);

}  // namespace kv::database
