// One throw-away PostgreSQL server of each supported major version for a test program: Debian's 15,
// and 13, 14, 16, 17 and 18 from the prebuilt servers the set-up installs
// (tests/support/postgres-servers), each started by tests/support/db-servers.sh when a test first
// asks for its version, once per program, with PgBouncer in transaction mode in front of it (and,
// for 15, a hot standby), and stopped when the program exits. Test threads only.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/database_config.h"
#include "support/db_servers.h"

namespace kv::test {

class PostgresVersion {
 public:
  // Every supported major version, the oldest first.
  static std::vector<int> all() { return {13, 14, 15, 16, 17, 18}; }
  // Those KV_PG_VERSIONS names ("13,18"), or every one when it is not set.
  static std::vector<int> selected() {
    const char* named = std::getenv("KV_PG_VERSIONS");
    if (!named || !*named) return all();
    std::vector<int> out;
    for (const char* p = named; *p;) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) break;
      out.push_back(static_cast<int>(v));
      p = *end == ',' ? end + 1 : end;
    }
    return out;
  }

  // The server of `major`, started on first use.
  static PostgresVersion& of(int major) {
    static std::mutex mu;
    static std::map<int, std::unique_ptr<PostgresVersion>> servers;
    std::lock_guard lk(mu);
    auto& s = servers[major];
    if (!s) {
      s.reset(new PostgresVersion(major));
      if (servers.size() == 1)
        std::atexit([] {
          for (auto& [v, server] : servers)
            if (server) server->stop();
        });
    }
    return *s;
  }

  bool ready() const { return values_.contains("KV_PG_PORT"); }
  int major() const { return major_; }
  // Why it did not start, for the test's output.
  const std::string& failure() const { return failure_; }

  // A connection record to the server itself, to its standby (0 when none) or through the pooler,
  // as the test user or as `user` with `password`.
  records::DatabaseConfig config(const std::string& port_key = "KV_PG_PORT") const {
    records::DatabaseConfig c;
    c.db_type = "postgresql";
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(port(port_key));
    c.database = "postgres";
    c.username = values_.count("KV_PG_USER") ? values_.at("KV_PG_USER") : "";
    c.password = values_.count("KV_PG_PASSWORD") ? values_.at("KV_PG_PASSWORD") : "";
    return c;
  }
  records::DatabaseConfig standby() const { return config("KV_PG_STANDBY_PORT"); }
  records::DatabaseConfig pooled() const { return config("KV_PG_POOLER_PORT"); }
  bool has_standby() const { return port("KV_PG_STANDBY_PORT") != 0; }

  // Runs `sql` through psql as the test user; answers the output (cells split by `separator`).
  std::string psql(const std::string& sql, const std::string& separator = "|") const {
    return DatabaseServers::run(
        "PGOPTIONS='-c client_min_messages=warning' PGPASSWORD=" + values_.at("KV_PG_PASSWORD") +
        " psql -X -q -A -t -F " + DatabaseServers::shell_quote(separator) + " -h 127.0.0.1 -p " +
        values_.at("KV_PG_PORT") + " -U " + values_.at("KV_PG_USER") + " -d postgres -v ON_ERROR_STOP=1 -c " +
        DatabaseServers::shell_quote(sql) + " 2>&1");
  }
  // What the server has written to its log so far.
  std::string server_log() const { return DatabaseServers::run("cat " + (dir_ / "pg" / "server.log").string()); }

 private:
  explicit PostgresVersion(int major) : major_(major) {
    char tmpl[] = "/tmp/kv_pgversion_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string extras = major == 15 ? " standby pooler" : " pooler";
    const std::string out =
        DatabaseServers::run("bash " + DatabaseServers::script() + " start-pg " + dir_.string() + " " +
                             std::to_string(major) + extras + " 2>" + (dir_ / "start.err").string());
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t nl = out.find('\n', start);
      const std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (auto eq = line.find('='); eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    starter_ = ::getpid();
    if (!ready()) failure_ = DatabaseServers::run("cat " + (dir_ / "start.err").string());
  }

  unsigned port(const std::string& key) const {
    return values_.count(key) ? static_cast<unsigned>(std::stoul(values_.at(key))) : 0;
  }

  // Only the process that started it stops it (not a child forked by a test).
  void stop() {
    if (::getpid() != starter_ || dir_.empty()) return;
    DatabaseServers::run("bash " + DatabaseServers::script() + " stop-pg " + dir_.string() + " " +
                         std::to_string(major_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

  int major_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> values_;
  std::string failure_;
  pid_t starter_ = 0;
};

}  // namespace kv::test
