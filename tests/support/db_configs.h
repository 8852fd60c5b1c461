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
// A MariaDB user whose grants stay inside the test database (every privilege on it, none on the
// server), made afresh as `name`: a view it reads by name is not judged, and the read-only
// transaction is the wall. (The test user itself holds every privilege on the server.)
inline records::DatabaseConfig mariadb_inside_user(const DatabaseServers& s, const std::string& name = "kv_inside") {
  s.mariadb_sql("DROP USER IF EXISTS " + name + "; CREATE USER " + name +
                " IDENTIFIED BY 'inside-pass'; GRANT ALL ON " + s.mariadb().database + ".* TO " + name + ";");
  records::DatabaseConfig c = mariadb_config(s);
  c.username = name;
  c.password = "inside-pass";
  return c;
}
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
