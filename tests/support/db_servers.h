// A throw-away PostgreSQL and MariaDB server for a test program: started on 127.0.0.1 (free
// ports, data in a temporary folder) by tests/support/db-servers.sh when a test first asks for
// them through `kv::test::DatabaseServers::get()`, once per program, and stopped when the program
// exits; a program whose tests never ask starts none. When the environment already names running
// servers (KV_PG_PORT and KV_MY_PORT, as the script prints them), those are used instead and left
// running. Test threads only.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace kv::test {

class DatabaseServers {
 public:
  struct Server {
    std::string host;
    unsigned port = 0;
    std::string user, password, database;
  };

  static DatabaseServers& get() {
    static DatabaseServers servers;
    static std::once_flag started;
    std::call_once(started, [] {
      servers.start();
      std::atexit([] { servers.stop(); });
    });
    return servers;
  }
  const Server& postgres() const { return pg_; }
  const Server& mariadb() const { return my_; }
  const std::string& mariadb_socket() const { return values_.at("KV_MY_SOCKET"); }
  // The authority that signed MariaDB's TLS certificate (for 127.0.0.1); empty when unknown.
  std::string mariadb_ca() const { return values_.contains("KV_MY_CA") ? values_.at("KV_MY_CA") : std::string(); }
  // The folder MariaDB may read and write files in (LOAD_FILE, INTO OUTFILE); empty when unknown.
  std::string mariadb_files() const {
    return values_.contains("KV_MY_FILES") ? values_.at("KV_MY_FILES") : std::string();
  }
  bool ready() const { return ready_; }

  // Runs `sql` through the servers' own command-line clients as the test user (in `database`, or
  // the server's test database); answers the output.
  std::string psql(const std::string& sql, const std::string& database = {}) const {
    return run("PGOPTIONS='-c client_min_messages=warning' PGPASSWORD=" + pg_.password + " psql -X -q -A -t -h " +
               pg_.host + " -p " + std::to_string(pg_.port) + " -U " + pg_.user + " -d " +
               (database.empty() ? pg_.database : database) + " -v ON_ERROR_STOP=1 -c " + shell_quote(sql));
  }
  // A query's rows through psql, cells split by `separator`.
  std::string psql_rows(const std::string& sql, const std::string& separator) const {
    return run("PGPASSWORD=" + pg_.password + " psql -X -q -A -t -F " + shell_quote(separator) + " -h " + pg_.host +
               " -p " + std::to_string(pg_.port) + " -U " + pg_.user + " -d " + pg_.database + " -c " +
               shell_quote(sql));
  }
  std::string mariadb_sql(const std::string& sql) const {
    return run("mariadb --no-defaults -N -B -h " + my_.host + " -P " + std::to_string(my_.port) + " -u " + my_.user +
               " -p" + my_.password + " " + my_.database + " -e " + shell_quote(sql));
  }

  // Runs a shell command; answers its standard output.
  static std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

  // The script that starts and stops the servers.
  static std::string script() {
    const char* src = std::getenv("KV_SOURCE_DIR");
#ifdef KV_SOURCE_DIR_DEFAULT
    if (!src) src = KV_SOURCE_DIR_DEFAULT;
#endif
    return (std::filesystem::path(src ? src : ".") / "tests/support/db-servers.sh").string();
  }

  static std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

 private:
  DatabaseServers() = default;

  void start() {
    if (std::getenv("KV_PG_PORT") && std::getenv("KV_MY_PORT")) {
      for (const char* k :
           {"KV_PG_HOST", "KV_PG_PORT", "KV_PG_USER", "KV_PG_PASSWORD", "KV_PG_DATABASE", "KV_MY_HOST", "KV_MY_PORT",
            "KV_MY_USER", "KV_MY_PASSWORD", "KV_MY_DATABASE", "KV_MY_SOCKET", "KV_MY_CA", "KV_MY_FILES"})
        if (const char* v = std::getenv(k)) values_[k] = v;
    } else {
      // Words only ('_', not '-'): paths in this folder read as words and signs in SQL text.
      char tmpl[] = "/tmp/kv_dbservers_XXXXXX";
      dir_ = ::mkdtemp(tmpl);
      const std::string out =
          run("bash " + script() + " start " + dir_.string() + " 2>" + (dir_ / "start.err").string());
      for (std::size_t start = 0; start < out.size();) {
        std::size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (auto eq = line.find('='); eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      started_ = true;
      starter_ = ::getpid();
    }
    ready_ = values_.contains("KV_PG_PORT") && values_.contains("KV_MY_PORT");
    if (!ready_) {
      // Why the servers did not start, in the test's output.
      if (started_)
        std::fprintf(stderr, "database servers did not start:\n%s\n",
                     run("cat " + (dir_ / "start.err").string()).c_str());
      return;
    }
    pg_ = {values_["KV_PG_HOST"], static_cast<unsigned>(std::stoul(values_["KV_PG_PORT"])), values_["KV_PG_USER"],
           values_["KV_PG_PASSWORD"], values_["KV_PG_DATABASE"]};
    my_ = {values_["KV_MY_HOST"], static_cast<unsigned>(std::stoul(values_["KV_MY_PORT"])), values_["KV_MY_USER"],
           values_["KV_MY_PASSWORD"], values_["KV_MY_DATABASE"]};
  }

  // Only the process that started them stops them (not a child forked by a test).
  void stop() {
    if (!started_ || ::getpid() != starter_) return;
    started_ = false;
    run("bash " + script() + " stop " + dir_.string());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  std::map<std::string, std::string> values_;
  Server pg_, my_;
  bool started_ = false, ready_ = false;
  pid_t starter_ = 0;
};

// MariaDB's global sql_mode set to `mode` (an expression) for the life of this object, then put
// back: new sessions start in it unless they set their own.
class MariaDbGlobalMode {
 public:
  explicit MariaDbGlobalMode(const std::string& mode) {
    const std::string was = DatabaseServers::get().mariadb_sql("SELECT @@GLOBAL.sql_mode");
    before_ = was.substr(0, was.find('\n'));
    DatabaseServers::get().mariadb_sql("SET GLOBAL sql_mode = " + mode);
  }
  ~MariaDbGlobalMode() { DatabaseServers::get().mariadb_sql("SET GLOBAL sql_mode = '" + before_ + "'"); }
  MariaDbGlobalMode(const MariaDbGlobalMode&) = delete;
  MariaDbGlobalMode& operator=(const MariaDbGlobalMode&) = delete;

 private:
  std::string before_;
};

}  // namespace kv::test
