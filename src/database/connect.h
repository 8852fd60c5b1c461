// Opening a session from one `DatabaseConfig`: per engine, with its time-out, TLS rule and failure
// texts, and without ever splicing a configured value into connection text, through the
// `Connector` seam (connector.h). Any thread; each call opens its own connection.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/connector.h"
#include "database/failure.h"
#include "database/session.h"
#include "database/source_wording.h"
#include "records/database_config.h"

namespace kv::database {

// The record's connect time-out: `connection_timeout` seconds, 30 when absent.
std::chrono::milliseconds config_timeout(const records::DatabaseConfig& config);

// "{host}:{port} db='{database}' user='{username}'" of the record.
std::string located(const records::DatabaseConfig& config);
// The current UTC time, RFC 3339 with "+00:00".
std::string utc_now();
// "Connection timeout to {located} at {time}" / "Connection failed to {located} at {time}: {text}"
// for a `TimedOut` / `Failed` error; the text itself for `Complete`.
std::string connect_failure_text(const records::DatabaseConfig& config, const ConnectError& error);

// Checks the record's `db_type` ("Unsupported database type") and SQLite path, then opens a
// session with the record's connect time-out; a failure's text is the command's whole message,
// worded as `use` words a failed connect (source_wording.h).
std::expected<std::unique_ptr<Session>, CommandError> open_source(const records::DatabaseConfig& config,
                                                                  Connector& connector, SourceUse use,
                                                                  std::optional<ConnectOptions> options = std::nullopt);

// The record's SQLite file: `connection_string` when `use_connection_string`, else `database`.
std::expected<std::string, std::string> sqlite_database_path(const records::DatabaseConfig& config);

// `text` with every secret of the record (password, connection string, a password inside the
// connection string) replaced by "********".
std::string scrub_secrets(std::string text, const records::DatabaseConfig& config);

// PostgreSQL and MySQL: whether the record asks for TLS ("require", "verify-ca", "verify-full"):
// then the server's certificate chain and host name are always checked.
bool postgres_tls_requested(const records::DatabaseConfig& config);
// SQL Server: whether the session is encrypted, which it is unless the record's SSL mode is
// "disable" (the one setting that allows a login and data in clear).
bool sqlserver_encrypts(const records::DatabaseConfig& config);

}  // namespace kv::database
