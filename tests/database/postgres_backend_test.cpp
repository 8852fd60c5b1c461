// The PostgreSQL server process behind a session, found under /proc where the server runs on this
// machine: the session's facts read, process titles matched to the session, and its processors
// read from its status; a process that is not the session's is never taken for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/postgres/postgres_backend.h"
#include "support/mem_env.h"

using namespace kv;
using namespace kv::database;
using namespace std::string_literals;

TEST(PostgresBackend, SessionFactsRead) {
  struct Case {
    std::vector<std::string> texts;
    bool read;
  } cases[] = {
      {{"4242", "51234", "analyst", "clinic"}, true},  {{"4242", "", "analyst", "clinic"}, true},
      {{"0", "51234", "analyst", "clinic"}, false},    {{"42x", "51234", "analyst", "clinic"}, false},
      {{"4242", "70000", "analyst", "clinic"}, false}, {{"4242", "51234", "", "clinic"}, false},
      {{"4242", "51234", "analyst"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(postgres_backend(c.texts).has_value(), c.read) << c.texts[0] << " " << c.texts[1];
  const auto b = postgres_backend(std::vector<std::string>{"4242", "", "analyst", "clinic"});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pid, 4242u);
  EXPECT_EQ(b->client_port, std::nullopt);
}

TEST(PostgresBackend, TitlesMatchedToTheSession) {
  const PostgresBackend tcp{4242, 51234, "analyst", "clinic"}, local{4242, std::nullopt, "analyst", "clinic"};
  struct Case {
    std::string title;
    const PostgresBackend& backend;
    bool match;
  } cases[] = {
      {"postgres: analyst clinic 127.0.0.1(51234) idle\0\0"s, tcp, true},
      {"postgres: main: analyst clinic ::1(51234) COPY", tcp, true},
      {"postgres: analyst clinic 127.0.0.1(51235) idle", tcp, false},
      {"postgres: analyst clinic 127.0.0.1(151234) idle", tcp, false},
      {"postgres: analyst clinical 127.0.0.1(51234) idle", tcp, false},
      {"postgres: other clinic 127.0.0.1(51234) idle", tcp, false},
      {"bash analyst clinic 127.0.0.1(51234)", tcp, false},
      {"postgres: analyst clinic [local] idle", local, true},
      {"postgres: analyst clinic [local] idle", tcp, false},
      {"postgres: analyst clinic 127.0.0.1(51234) idle", local, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_backend_title(c.title, c.backend), c.match) << c.title;
}

TEST(PostgresBackend, ProcessorsOfTheSessionsProcess) {
  const PostgresBackend b{4242, 51234, "analyst", "clinic"};
  const std::string status = "Name:\tpostgres\nCpus_allowed:\tc0\nCpus_allowed_list:\t6-7\nMems_allowed:\t1\n";
  struct Case {
    std::string what;
    std::optional<std::string> title, status;
    std::optional<parallel::Processors> want;
  } cases[] = {
      {"the session's process", "postgres: analyst clinic 10.0.0.5(51234) COPY\0"s, status, parallel::Processors{6, 7}},
      {"another process under that id", "/usr/bin/python3 serve.py", status, std::nullopt},
      {"no such process", std::nullopt, std::nullopt, std::nullopt},
      {"no affinity line", "postgres: analyst clinic 10.0.0.5(51234) COPY", "Name:\tpostgres\n", std::nullopt},
      {"an affinity line unread", "postgres: analyst clinic 10.0.0.5(51234) COPY",
       "Name:\tx\nCpus_allowed_list:\tsome\n", std::nullopt},
  };
  for (const auto& c : cases) {
    env::MemEnv env;
    if (c.title) env.put("/proc/4242/cmdline", *c.title);
    if (c.status) env.put("/proc/4242/status", *c.status);
    EXPECT_EQ(postgres_backend_processors(b, env), c.want) << c.what;
  }
}
