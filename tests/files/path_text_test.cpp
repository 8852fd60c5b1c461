/*
 * Feeds paths through files::quoted_path and compares the double-quoted result exactly, one table
 * row for each kind of text.
 */
#include "files/path_text.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(PathText, QuotedFormForLogsAndMessages) {
  // A precomposed é passes as it is, while a byte that is not valid UTF-8 comes out as \xff.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ann/config.json", R"("/home/ann/config.json")"},
      {R"(C:\Data\config.json)", R"("C:\\Data\\config.json")"},
      {"say \"hi\"\t\r\n", R"("say \"hi\"\t\r\n")"},
      {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
      {"e\xCC\x81 caf\xC3\xA9 \xE2\x80\x8B",
       "\"e\\u{301} caf\xC3\xA9 \\u{200b}\""},  // combining mark, zero-width space
      {"bad\xFF", R"("bad\xff")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(files::quoted_path(in), out) << in;
}
