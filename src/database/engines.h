// The engine sessions behind `real_connector()`. Internal to src/database.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "database/connect.h"

namespace kv::database {

std::expected<std::unique_ptr<Session>, ConnectError> open_postgres(const records::DatabaseConfig& config,
                                                                    const ConnectOptions& options);
std::expected<std::unique_ptr<Session>, ConnectError> open_mysql(const records::DatabaseConfig& config,
                                                                 const ConnectOptions& options);
std::expected<std::unique_ptr<Session>, ConnectError> open_sqlite(const std::string& path);
std::expected<std::unique_ptr<Session>, ConnectError> open_sqlserver(const records::DatabaseConfig& config,
                                                                     const ConnectOptions& options);

// The trusted root certificates for TLS connections as one file: SSL_CERT_FILE, else the
// certificates of the SSL_CERT_DIR folders gathered into one file, else the system bundle; or
// "TLS requested but no system root certificates could be loaded: {}".
std::expected<std::string, std::string> tls_roots_file();

// A client message without the white space and line breaks around it.
std::string client_text(std::string_view message);

}  // namespace kv::database
