// The rows of a database source as an export reads them: the source query's statement, run the
// way its engine reads fastest. PostgreSQL rows come through COPY in its binary form (the cells'
// bytes are those of the row-by-row read), read by threads of their own ahead of the caller in
// bounded blocks; a plain table is cut into ranges of its pages, read on several connections at
// once inside one snapshot that the first connection exports, and handed on in page order, so
// the rows are those of one moment in the order of one scan. Other engines run the statement as
// the query's use runs it. Called on the export's thread; the answer's rows are fetched by one
// thread at a time and must be dropped before the session is used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "database/connect.h"
#include "database/session.h"
#include "database/source_query.h"

namespace kv::database {

struct SourceReadOptions {
  unsigned connections = 0;               // at most, for a table read in page ranges (1: one statement; 0: the cores, up to 4)
  std::uint64_t range_pages = 512;        // table pages per range (4 MiB of 8 KiB pages)
  std::size_t read_ahead_bytes = 1 << 20; // cell bytes each reading thread may hold before the caller takes them
};

// `session` is open and `query` bound to it; a table's extra connections are opened through
// `connector` with the query's record (one that cannot be opened or join the snapshot is left
// out, and the ranges are read on the others). The failure is the statement's, as
// `SourceQuery::run` would answer it.
std::expected<std::unique_ptr<Rows>, QueryError> read_source(Session& session, const SourceQuery& query, std::shared_ptr<Connector> connector,
                                                             const SourceReadOptions& options = {});

}  // namespace kv::database
