// The rows of a database source as an export reads them: the source query's statement, run the
// way its engine reads fastest. PostgreSQL rows come through COPY in its binary form (the cells'
// bytes are those of the row-by-row read), read by blocking jobs (parallel/blocking.h) ahead of the caller in
// bounded blocks. A table is read inside one snapshot (a transaction of the first connection);
// where the processors allow more than one statement at once (a server on this machine shares
// them with this process), a plain table is cut into ranges of its pages, read on several connections at once that join
// the snapshot the first connection exports, and handed on in page order, so the rows are those
// of one moment in the order of one scan. What the caller runs before the first row (the count)
// runs inside that snapshot: a table cut into ranges hands it a connection of its own in the
// snapshot, to count beside the reading (where none could join, the table is counted in parts on
// every connection at once before its reading starts). A custom query runs in the caller's read-only transaction, one
// snapshot for its count and its rows. Other engines run the statement as the query's use runs it,
// MySQL's rows received by a blocking job of their own ahead of the caller. Called on the export's thread; the answer's
// rows are fetched by one thread at a time and must be dropped before the session is used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/connect.h"
#include "database/session.h"
#include "database/source_query.h"
#include "env/env.h"

namespace kv::database {

struct SourceReadOptions {
  // At most, for a table read in page ranges (1: one statement). 0: as many as the processors
  // allow, up to 4; one for a server seen on this machine (parallel::server_statements).
  unsigned connections = 0;
  std::uint64_t range_pages = 128;         // table pages per range (1 MiB of 8 KiB pages)
  std::size_t read_ahead_bytes = 8 << 20;  // memory the rows read ahead may hold, shared by the reading threads as if
                                           // four or more (a range or more each)
  // Where given, the reading's facts (where the server runs, the ranges it reads on how many
  // connections) are handed here as debug lines, for the caller to write after lines of its own
  // that come first (an export's row total), rather than written at once.
  std::vector<std::string>* facts = nullptr;
};

// Run by `read_source` on `session` before the first row is read: for a table, inside the
// snapshot its rows are read in. `counted`, where present, is the number of rows the statement
// gives in that snapshot, counted already (a table cut into page ranges is counted in parts on
// every connection at once, where no connection of its own could join the snapshot).
// `in_snapshot`, where present, is such a connection of its own, in the same snapshot, on which
// the caller may count the rows beside their reading. False stops the reading, and `read_source`
// answers an empty failure (the caller knows why).
using BeforeRows =
    std::function<bool(Session&, std::optional<std::uint64_t> counted, std::unique_ptr<Session> in_snapshot)>;

// The connections a PostgreSQL table's rows may be read on besides the export's own, and the one
// they may be counted on beside the reading, opened while the export's own is opened and bound:
// up to as many as the connections. Nothing for a custom query, other engines, with one
// connection, or for a server that may run on this machine (its processors are known only once
// the export's own connection is open, and may hold one statement only). Those not used are closed.
class ReadingConnections {
 public:
  ReadingConnections() = default;
  static ReadingConnections open(const SourceQuery& query, std::shared_ptr<Connector> connector,
                                 const SourceReadOptions& options = {});
  ReadingConnections(ReadingConnections&&) = default;
  ReadingConnections& operator=(ReadingConnections&&) = default;
  ~ReadingConnections();
  // One that opened, waiting for it; none once every one was taken or failed.
  std::unique_ptr<Session> take();
  // Closes every one, waiting for them: whether any had opened (so the server took the login,
  // and a connection refused meanwhile may have lost its place to them).
  bool release();

 private:
  std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
  std::vector<std::future<std::unique_ptr<Session>>> opening_;
};

// The rows of a checked read, on its session and in its transaction (for a table, the snapshot
// of every range); a table's extra connections are opened through `connector` with the query's
// record (one that cannot be opened or join the snapshot is left out, and the ranges are read on
// the others); a server on this machine is looked for on `files`. `before_rows` runs first where
// the statement fails. The failure is the statement's, as `CheckedSource::run_select` would
// answer it.
// `early` (may be null) holds connections opened ahead, used before any is opened here.
std::expected<std::unique_ptr<Rows>, QueryError> read_source(const CheckedSource& checked,
                                                             std::shared_ptr<Connector> connector, env::Env& files,
                                                             const SourceReadOptions& options = {},
                                                             const BeforeRows& before_rows = {},
                                                             ReadingConnections* early = nullptr);

}  // namespace kv::database
