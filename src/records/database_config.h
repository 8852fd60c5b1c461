// One database connection as the page sends it: engine, address, credentials and the options
// that some engines read. Read only, never written back. Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace kv::records {

struct DatabaseConfig {
  std::string db_type;  // "sqlserver", "postgresql", "mysql" or "sqlite"
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password;
  std::optional<std::string> connection_string;
  bool use_connection_string = false;
  std::optional<std::string> schema;
  std::optional<std::string> ssl_mode;
  std::optional<std::uint32_t> connection_timeout;  // seconds
  std::optional<std::string> auth_method;
  std::optional<std::string> connection_method;
  std::optional<std::string> named_pipe_path;
  std::optional<bool> trust_server_certificate;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::DatabaseConfig> {
  using R = kv::records::DatabaseConfig;
  static constexpr std::string_view name = "DatabaseConfig";
  static constexpr auto fields = std::make_tuple(
      req("db_type", &R::db_type), req("host", &R::host), req("port", &R::port), req("database", &R::database),
      req("username", &R::username), req("password", &R::password), opt("connection_string", &R::connection_string),
      req("use_connection_string", &R::use_connection_string), opt("schema", &R::schema), opt("ssl_mode", &R::ssl_mode),
      opt("connection_timeout", &R::connection_timeout), opt("auth_method", &R::auth_method),
      opt("connection_method", &R::connection_method), opt("named_pipe_path", &R::named_pipe_path),
      opt("trust_server_certificate", &R::trust_server_certificate, true));
};
