// Connection records for the test servers of db_servers.h, the SQL Server stand-in and SQLite
// files. Test threads only.
#pragma once

#include <string>

#include "records/database_config.h"
#include "support/db_servers.h"

namespace kv::test {

inline records::DatabaseConfig server_config(const std::string& db_type, const DatabaseServers::Server& s) {
  records::DatabaseConfig c;
  c.db_type = db_type;
  c.host = s.host;
  c.port = static_cast<std::uint16_t>(s.port);
  c.database = s.database;
  c.username = s.user;
  c.password = s.password;
  return c;
}
inline records::DatabaseConfig postgres_config(const DatabaseServers& s) {
  return server_config("postgresql", s.postgres());
}
inline records::DatabaseConfig mariadb_config(const DatabaseServers& s) { return server_config("mysql", s.mariadb()); }
// The SQL Server stand-in (tests/support/tds_stand_in.h) on its default login. The stand-in's
// default does not encrypt, so the record allows a session in clear (SSL mode "disable"); tests
// of encryption clear `ssl_mode`.
inline records::DatabaseConfig sqlserver_config(std::uint16_t port) {
  records::DatabaseConfig c;
  c.db_type = "sqlserver";
  c.host = "127.0.0.1";
  c.port = port;
  c.database = "master";
  c.username = "sa";
  c.password = "StandIn1!";
  c.ssl_mode = "disable";
  return c;
}
inline records::DatabaseConfig sqlite_config(const std::string& path) {
  records::DatabaseConfig c;
  c.db_type = "sqlite";
  c.database = path;
  return c;
}

}  // namespace kv::test
