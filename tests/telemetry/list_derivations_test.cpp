#include "telemetry/list_derivations.h"

#include <gtest/gtest.h>

using namespace kv::telemetry;

TEST(TelemetryListDerivations, BatchesAndFirstFields) {
  std::deque<int> q;
  for (int i = 0; i < 120; ++i) q.push_back(i);
  auto batch = take_log_batch(q, 50);
  EXPECT_EQ(batch.size(), 50u);
  EXPECT_EQ(batch.front(), 0);
  EXPECT_EQ(q.size(), 70u);
  EXPECT_EQ(q.front(), 50);
  std::deque<int> empty;
  EXPECT_TRUE(take_log_batch(empty, 50).empty());

  std::map<std::string, std::string> fields;
  for (int i = 0; i < 24; ++i) fields["k" + std::to_string(100 + i)] = "v";
  fields["Zeta"] = "z";
  auto first = first_sanitised_fields(fields, 20, [](std::string k, std::string v) { return std::pair(k, v + "!"); });
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>("Zeta", "z!")));
}
