// Opening a session from one `DatabaseConfig` through the `Connector` seam (connector.h), with its
// time-out and the engine's failure texts, and the texts every engine shares for it (each engine's
// TLS rule and connection text, which never splices in a configured value, is in its room). Any
// thread; each call opens its own connection.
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

// Checks the record's `db_type` ("Unsupported database type") and, for a database file, its path,
// then opens a session with the record's connect time-out; a failure's text is the command's whole
// message, worded as the engine words a failed connect for `use` (engine_operations.h).
std::expected<std::unique_ptr<Session>, CommandError> open_source(const records::DatabaseConfig& config,
                                                                  Connector& connector, SourceUse use,
                                                                  std::optional<ConnectOptions> options = std::nullopt);

// The connection test's success: "Connected successfully to {name}: {version}", without ": …"
// where the server gave no version.
std::string connected_text(std::string_view name, const std::optional<std::string>& version);
// The connection test of a server on an open session: its version asked by `statement`, or the
// failure "Query failed to {located} at {time}: {text}" (the text without the record's secrets).
std::expected<std::string, CommandError> version_test(Session& session, const records::DatabaseConfig& config,
                                                      std::string_view statement, std::string_view name);

// `text` with every secret of the record (password, connection string, a password inside the
// connection string) replaced by "********".
std::string scrub_secrets(std::string text, const records::DatabaseConfig& config);

// A client message without the white space and line breaks around it.
std::string client_text(std::string_view message);

}  // namespace kv::database
