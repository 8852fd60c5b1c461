// The server process behind a PostgreSQL session, where the server runs on this machine: the
// processors it may run on, read from its entry under /proc once its process title shows that it
// is the process serving that session (the title names the session's user, database and client
// port). A server elsewhere, in another process namespace or without process titles is not
// found. Pure but for the reads through the file-system seam; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "env/env.h"
#include "parallel/cpu_budget.h"

namespace kv::database {

// What the session says of its server process: its process id, the client port the server sees
// (none on a Unix socket), the login user and the database.
struct PostgresBackend {
  std::uint64_t pid = 0;
  std::optional<unsigned> client_port;
  std::string user, database;
};

// The columns the session is asked for (as text: pid, client port or empty, user, database).
inline constexpr std::string_view kPostgresBackendColumns =
    "pg_catalog.pg_backend_pid()::pg_catalog.text, coalesce(pg_catalog.inet_client_port()::pg_catalog.text, ''), "
    "session_user::pg_catalog.text, pg_catalog.current_database()::pg_catalog.text";

// Those four texts read; none where one is not what it must be.
std::optional<PostgresBackend> postgres_backend(std::span<const std::string> texts);

// Whether a process title (the text of /proc/PID/cmdline) is that of the server process serving
// `backend`'s session: "postgres: [cluster: ]USER DATABASE HOST(PORT) ..." or, on a Unix socket,
// "... USER DATABASE [local] ...".
bool is_backend_title(std::string_view title, const PostgresBackend& backend);

// The processors the session's server process may run on; none where it is not found here.
std::optional<parallel::Processors> postgres_backend_processors(const PostgresBackend& backend, env::Env& env);

}  // namespace kv::database
