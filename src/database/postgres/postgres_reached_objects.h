// What PostgreSQL may call for a statement that no node of its tree names: the objects another
// role can attach to what the statement reaches, read from the catalogue for the rounds of
// check_postgres_reading (postgres_analysed.h). For a relation the statement reads (and every
// partition and inheritance child of it, at any depth), the planner folds the IMMUTABLE functions
// it finds with constant arguments in its indexes' expressions and predicates (pg_index), its
// extended statistics' expressions (pg_statistic_ext, 14 and later), its partition key
// (pg_partitioned_table) and its CHECK constraints (pg_constraint), and calls the support
// functions of a partition key's operator classes. For a type of a value the statement reads or
// makes (and every type inside it: array elements, composite fields, range subtypes, domain
// bases, a multirange's range), built-ins look up its casts (to_json, to_jsonb, json_agg,
// row_to_json and json_build_* call a cast from it to json), and the planner calls a range's
// subtype difference; a range's canonical function makes its values. Objects the server made
// with its database (OIDs below 16384) are its own. Session's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/session.h"

namespace kv::database {

// What a round reaches beyond the trees' nodes: stored trees to walk as the rounds walk a view's
// (their holder: the index, the statistics object, the table of a partition key or the
// constraint), and functions to hold to the allow-list (a cast's, a range type's, a partition
// key's operator class's).
enum class ReachedObject : std::uint8_t { Index, Statistics, PartitionKey, Constraint, Cast, Range };
struct ReachedObjects {
  struct Tree {
    ReachedObject holder;
    std::uint32_t holder_oid;
    std::string tree;
  };
  struct Function {
    ReachedObject holder;
    std::uint32_t holder_oid;
    std::uint32_t function;
    std::string role;  // what the function is to its holder, as the refusal words it
  };
  std::vector<Tree> trees;
  std::vector<Function> functions;
};

// The common table expression `reach(t)` of a catalogue query that begins WITH RECURSIVE: the
// types of the oid[] parameter `types` ("$2") and every type inside them at any depth (array
// elements, domain bases, composite fields, range subtypes, a multirange's range).
std::string reached_types(std::string_view types);

// One catalogue read of what `relations` (user tables, partitioned tables, materialized views and
// foreign tables) and `types` (the user types of values read or made) reach, as above. Nothing is
// asked where both are empty.
std::expected<ReachedObjects, QueryError> read_reached_objects(Session& session,
                                                               std::span<const std::uint32_t> relations,
                                                               std::span<const std::uint32_t> types);

// The refusal in words where an object read above (`holder`, of OID `holder_oid`; `role`: what
// the function is to it) holds what a custom query may not use: `object` is what it would do
// ("call public.f(integer)"), `why` why that may not be.
std::string reached_object_refusal_text(Session& session, ReachedObject holder, std::uint32_t holder_oid,
                                        const std::string& role, const std::string& object, const std::string& why);

}  // namespace kv::database
