// Run by the servers' tests in a process of its own: gives up counts at once (a limit of a
// millisecond, while their connections are still being opened, TLS and all) and returns from main
// straight away. The process must still end cleanly: the end of the process waits for the work
// it gave up before the libraries it uses are torn down.
// Usage: count_exit_probe DB_TYPE HOST PORT USER PASSWORD DATABASE SSL_MODE TABLE COUNTS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/connect.h"
#include "database/source_query.h"
#include "database/timed_count.h"
#include "env/temp_folder.h"

int main(int argc, char** argv) {
  if (argc != 10) return 2;
  kv::records::DatabaseConfig c;
  c.db_type = argv[1];
  c.host = argv[2];
  c.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
  c.username = argv[4];
  c.password = argv[5];
  c.database = argv[6];
  c.ssl_mode = argv[7];
  auto q = kv::database::SourceQuery::plan({c, std::string(argv[8]), std::nullopt, std::nullopt, std::nullopt},
                                           kv::database::SourceUse::Count);
  if (!q) return 3;
  // As the program's services make theirs: the counts given up share it past the end of main.
  const auto connector =
      std::make_shared<kv::database::RealConnector>(kv::env::Env::posix(), kv::env::process_temp_folder());
  int given_up = 0;
  const int counts = std::atoi(argv[9]);
  for (int i = 0; i < counts; ++i)
    given_up += kv::database::count_on_own_connection(*q, connector, std::chrono::milliseconds(1)).kind ==
                kv::database::CountOutcome::TimedOut;
  std::printf("%d of %d given up\n", given_up, counts);
  return 0;
}
