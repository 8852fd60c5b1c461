/*
 * Checks that failed preflight checks alone are picked out, by id and by name, with passed ones
 * around them skipped.
 */
#include "update/list_derivations.h"

#include <gtest/gtest.h>

#include "support/joined.h"

using namespace kv;
using namespace kv::update;
using kv::test::joined;

TEST(UpdateListDerivations, FailedChecks) {
  std::vector<records::PreflightCheck> checks{{"a", "A", true, "", {}}, {"b", "B", false, "", {}}, {"c", "C", true, "", {}}};
  EXPECT_EQ(joined(failed_check_ids(checks)), "b|");
  EXPECT_EQ(joined(failed_check_names(checks)), "B|");
}
