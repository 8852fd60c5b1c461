#include "import/list_derivations.h"

#include <gtest/gtest.h>

#include "support/joined.h"

using namespace kv;
using namespace kv::import;
using kv::test::joined;

TEST(ImportListDerivations, ColumnNamesAndPathComponents) {
  struct Case {
    std::vector<std::string> got;
    std::string expect;
  };
  const Case cases[] = {
      {path_components("reports\\2024//q1/"), "reports|2024|q1|"},
      {path_components("./a/./b/../c"), ".|a|b|..|c|"},
      {path_components("C:\\data\\x"), "C:|\\|data|x|"},
      {path_components("\\\\server\\share\\dir"), "\\\\server\\share|\\|dir|"},
      {path_components(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.got), c.expect);

  std::vector<records::CsvColumn> csv{{"a", "string", true, {}, {}, {}}, {"b]", "integer", false, {}, {}, {}}};
  EXPECT_EQ(joined(csv_column_names(csv)), "a|b]|");
  EXPECT_EQ(joined(bracketed_column_names(csv)), "[a]|[b]]|");
}
