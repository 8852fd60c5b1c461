// The SQL Server stand-in as a program, for tests that need it as a child process and for
// `make run`: listens on 127.0.0.1, prints its port on the first line of standard output, and
// serves until it gets SIGTERM or SIGINT.
//
//   tds_stand_in [--port N] [--login USER:PASSWORD[:DATABASE]]... [--database NAME]...
//                [--encryption-required] [--init-sql FILE] [--log FILE] [--count-only]
//
// --login replaces the default login (sa / StandIn1!); --database limits the databases a login
// may open; --init-sql runs a script of statements (batches separated by GO lines) against the
// stand-in's own tables before serving; --log appends one line per request to FILE
// ("<connection>\t<kind>\t<text>", line feeds in the text written as \n); --count-only keeps
// row counts instead of rows (large loads in bounded memory); --encryption-required makes every
// session encrypted (TLS with a self-signed certificate) and cuts off clients that cannot encrypt.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/tds_stand_in.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "tds_stand_in: " << why << "\n"
            << "usage: tds_stand_in [--port N] [--login USER:PASSWORD[:DATABASE]]... [--database NAME]...\n"
               "                    [--encryption-required] [--init-sql FILE] [--log FILE] [--count-only]\n";
  return 2;
}

const char* kind_name(kv::test::tds::RequestKind k) {
  using K = kv::test::tds::RequestKind;
  switch (k) {
    case K::Login:
      return "login";
    case K::Batch:
      return "batch";
    case K::Rpc:
      return "rpc";
    case K::BulkLoad:
      return "bulk";
    case K::Attention:
      return "attention";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv::test::tds;
  ServerOptions options;
  std::string init_sql, log_path;
  bool custom_logins = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--port") {
      auto v = value();
      if (!v) return usage("--port needs a number");
      options.port = static_cast<std::uint16_t>(std::stoi(*v));
    } else if (a == "--login") {
      auto v = value();
      if (!v) return usage("--login needs USER:PASSWORD");
      auto c1 = v->find(':');
      if (c1 == std::string::npos) return usage("--login needs USER:PASSWORD");
      auto c2 = v->find(':', c1 + 1);
      if (!custom_logins) options.logins.clear();
      custom_logins = true;
      LoginEntry e{v->substr(0, c1), v->substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1),
                   "master"};
      if (c2 != std::string::npos) e.default_database = v->substr(c2 + 1);
      options.logins.push_back(e);
    } else if (a == "--database") {
      auto v = value();
      if (!v) return usage("--database needs a name");
      options.databases.push_back(*v);
    } else if (a == "--encryption-required") {
      options.encryption = Encryption::Required;
    } else if (a == "--init-sql") {
      auto v = value();
      if (!v) return usage("--init-sql needs a file");
      std::ifstream in(*v, std::ios::binary);
      if (!in) return usage("cannot read " + *v);
      std::stringstream ss;
      ss << in.rdbuf();
      init_sql = ss.str();
    } else if (a == "--log") {
      auto v = value();
      if (!v) return usage("--log needs a file");
      log_path = *v;
    } else if (a == "--count-only") {
      options.keep_rows = false;
    } else {
      return usage("unknown argument " + a);
    }
  }

  std::mutex log_mu;
  std::ofstream log;
  if (!log_path.empty()) {
    log.open(log_path, std::ios::app | std::ios::binary);
    if (!log) return usage("cannot write " + log_path);
    options.on_request = [&](const LoggedRequest& r) {
      std::string text;
      for (char c : r.text) text += c == '\n' ? std::string("\\n") : std::string(1, c);
      std::lock_guard lock(log_mu);
      log << r.connection << '\t' << kind_name(r.kind) << '\t' << text << '\n' << std::flush;
    };
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(options);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  if (!init_sql.empty()) {
    if (auto r = server->execute(init_sql); !r) {
      std::cerr << "tds_stand_in: --init-sql: " << r.error() << "\n";
      return 1;
    }
  }
  std::cout << server->port() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
