// The row count of a database source: its count statement on an open session, or on a
// connection of its own raced against a time limit and a cancel token. A count given up while its
// statement runs is stopped on the server from another thread (PostgreSQL cancel request, MySQL
// KILL QUERY, SQLite interrupt, SQL Server attention); nobody waits for that. Blocking; the
// count runs as a blocking job (parallel/blocking.h) that owns what it uses, so an abandoned count
// may outlive the call (the process's end waits for it).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "core/cancel_registry.h"
#include "database/connect.h"
#include "database/source_query.h"

namespace kv::database {

// The first column of the count statement's first row, read to the end of its result; worded
// and judged as the query's use words counts (source_wording.h).
std::expected<std::uint64_t, CommandError> read_count(const CheckedSource& read);

struct CountOutcome {
  enum Kind { Counted, Cancelled, TimedOut, Failed } kind = Failed;
  std::uint64_t count = 0;
  CommandError error;  // Failed: the connect's failure (stage "connect") or the count's
};

// The count of `query` (planned, and bound where a session of the use has been opened already)
// on a connection opened for it through `connector`. `cancel` (may be null) is looked at while
// the count runs.
CountOutcome count_on_own_connection(const SourceQuery& query, std::shared_ptr<Connector> connector,
                                     std::chrono::milliseconds limit, const CancelToken* cancel = nullptr);

}  // namespace kv::database
