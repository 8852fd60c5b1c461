/*
 * Checks how data records of a CSV file are counted, with and without a row filter, and how a
 * running count is cancelled. The command body count_csv_rows registers its count under an id in a
 * CancelRegistry, counts, and removes the entry again, while count_csv_rows_worker takes a token
 * directly and so can be handed one that is already cancelled. Registry and token share the
 * cancelled state, which is how a call made elsewhere reaches the counting loop.
 */
#include "preview/csv_count.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/record.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::preview;
using kv::test::TempDir;
using kv::test::write_file;

namespace {

// A filter text that does not convert records a test failure that shows the text.
std::optional<records::RowFilter> filter_of(const std::string& json) {
  auto f = rec::from_value<records::RowFilter>(*json::parse(json));
  EXPECT_TRUE(f) << json;
  return *f;
}

// Folds success and failure into one string, so a table row can expect either the JSON result or a
// text starting with "error: ".
std::string answer(const std::expected<records::RowCountResult, std::string>& r) {
  return r ? rec::to_json(*r) : "error: " + r.error();
}

}  // namespace

TEST(CsvCount, CountsRecords) {
  CancelRegistry counts;  // the row counts' registry of the process's services
  TempDir dir;
  struct Case {
    std::string name, bytes;
    CsvCountRequest req;
    std::string want;
  };
  // Compares as numbers: in the semicolon case the v cells are 2 and 0, so one record passes, and
  // the blanks around " 2 " do not stop the match.
  const std::string gt1 =
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"v","operator":"gt","value":"1"}]}})";
  // Some cases turn on a detail of the input. A delimiter of ";," uses its first character,
  // whereas a two-byte UTF-8 character is refused. In "quoted line breaks" the breaks inside the
  // quotes belong to the first record and the empty last line is no record, giving 2. In "latin"
  // the byte E9 is decoded to é and still equals É, so the comparison ignores case.
  const Case cases[] = {
      {"empty", "", {}, R"({"count":0,"cancelled":false})"},
      {"header only", "a,b\n", {}, R"({"count":0,"cancelled":false})"},
      {"header only, no headers", "a,b\n", {.has_headers = false}, R"({"count":1,"cancelled":false})"},
      {"quoted line breaks", "a,b\n\"x\ny\r\nz\",1\n2,3\n\n", {}, R"({"count":2,"cancelled":false})"},
      {"semicolons",
       "k;v\n1;2\n3;0\n",
       {.delimiter = ";,", .filter = filter_of(gt1)},
       R"({"count":1,"cancelled":false})"},
      {"trimmed cells", "k,v\n1, 2 \n3,0\n", {.filter = filter_of(gt1)}, R"({"count":1,"cancelled":false})"},
      {"filter not enabled",
       "k,v\n1,2\n3,0\n",
       {.filter =
            filter_of(R"({"enabled":false,"root":{"logic":"and","conditions":[{"column":"v","operator":"isNull"}]}})")},
       R"({"count":2,"cancelled":false})"},
      {"numbered columns",
       "1,5\n2,0,9\n3,7\n",
       {.has_headers = false,
        .filter = filter_of(
            R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"Column2","operator":"gte","value":"5"}]}})")},
       R"({"count":2,"cancelled":false})"},
      {"no name beyond the widest sample record",
       "1,5\n2,0,9\n",
       {.has_headers = false,
        .filter = filter_of(
            R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"Column4","operator":"isNull"}]}})")},
       R"({"count":2,"cancelled":false})"},
      {"a first line of blanks is no header row",
       " \t \n1,5\n2,0\n",
       {.filter = filter_of(
            R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"Column2","operator":"gte","value":"5"}]}})")},
       R"({"count":1,"cancelled":false})"},
      {"a field past the header is a column",
       "a,b\n1,2,9\n3,4\n",
       {.filter = filter_of(
            R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"Column3","operator":"eq","value":"9"}]}})")},
       R"({"count":1,"cancelled":false})"},
      {"latin",
       "n\n\xE9\nx\n",
       {.filter = filter_of(
            R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"n","operator":"eq","value":"\u00c9"}]}})")},
       R"({"count":1,"cancelled":false})"},
      {"wide delimiter",
       "a\n",
       {.delimiter = "\xC3\x9F"},
       "error: Unsupported delimiter '\xC3\x9F': the delimiter must be a single ASCII character"},
  };
  int i = 0;
  // The loop copies each case because it fills in the request. Every count gets its own id, and
  // the entry must be gone afterwards, also in the last case, which ends in an error.
  for (auto c : cases) {
    c.req.count_id = "count-" + std::to_string(i++);
    c.req.file_path = (dir / c.name).string();
    write_file(c.req.file_path, c.bytes);
    EXPECT_EQ(answer(count_csv_rows(counts, c.req, env::Env::posix())), c.want) << c.name;
    EXPECT_FALSE(counts.contains(c.req.count_id)) << c.name;
  }
  CsvCountRequest missing{.count_id = "gone", .file_path = (dir / "missing.csv").string()};
  EXPECT_EQ(answer(count_csv_rows(counts, missing, env::Env::posix())),
            "error: Failed to open file: No such file or directory (os error 2)");
  // A file that cannot be opened must not leave its id behind either.
  EXPECT_FALSE(counts.contains("gone"));
}

// A cancel seen at the first test after it: the 65,536th record.
TEST(CsvCount, CancelledThroughTheRegistryStopsAtTheNextCheck) {
  CancelRegistry counts;  // the row counts' registry of the process's services
  TempDir dir;
  std::string text = "id,v\n";
  // 200,000 records are enough for the worker to pass its first test of the token; a short file
  // would finish before it.
  for (int i = 0; i < 200'000; ++i) text += std::to_string(i) + ",x\n";
  const auto path = (dir / "200k.csv").string();
  write_file(path, text);
  // Runs once with no filter and once with one that lets every row through, so both ways of
  // counting have to look at the token.
  for (const auto& filter : {std::optional<records::RowFilter>{}, filter_of(R"({"period":{"mode":"single"}})")}) {
    CancelToken token = counts.register_count("big");
    // The token is cancelled before the worker starts, which makes the outcome independent of
    // timing. Cancelling also takes the entry out, and since it met a registered count it is not
    // kept for the next "big": the command below reuses the id and still counts to the end.
    counts.cancel("big");
    EXPECT_FALSE(counts.contains("big"));
    auto r = count_csv_rows_worker(path, ',', true, std::nullopt, filter, token, env::Env::posix());
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<CountCancelled>(*r));
    // The whole count through the command body still answers the full number.
    EXPECT_EQ(
        answer(count_csv_rows(counts, {.count_id = "big", .file_path = path, .filter = filter}, env::Env::posix())),
        R"({"count":200000,"cancelled":false})");
  }
  // cancel_row_count sent right after count_csv_rows, before its task registered the count.
  counts.cancel("overtaken");
  // A cancelled count is a successful result with a null count, not an error.
  EXPECT_EQ(answer(count_csv_rows(counts, {.count_id = "overtaken", .file_path = path}, env::Env::posix())),
            R"({"count":null,"cancelled":true})");
  // A file shorter than the first check finishes as if nothing had happened.
  write_file(dir / "small.csv", "a\n1\n2\n");
  CancelToken token = counts.register_count("small");
  counts.cancel("small");
  auto r = count_csv_rows_worker((dir / "small.csv").string(), ',', true, std::nullopt, std::nullopt, token,
                                 env::Env::posix());
  EXPECT_EQ(std::get<std::uint64_t>(*r), 2u);
}

TEST(RowCountRegistry, ReplacingCancellingAndUnregistering) {
  CancelRegistry reg;
  CancelToken first = reg.register_count("same");
  // Registering an id that is in use cancels the earlier count and puts the new token in its
  // place.
  CancelToken second = reg.register_count("same");
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());
  // The first count ends: the second count's entry stays.
  reg.unregister_count("same", first);
  EXPECT_TRUE(reg.contains("same"));
  reg.cancel("same");
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(reg.contains("same"));
  reg.cancel("same");   // twice: nothing happens
  reg.cancel("never");  // never registered

  CancelToken done = reg.register_count("done");
  reg.unregister_count("done", done);
  reg.cancel("done");
  EXPECT_FALSE(done.cancelled());  // a finished count is not affected

  // A cancel that overtakes its count's registration (the task had not started) is kept for it.
  reg.cancel("early");
  CancelToken early = reg.register_count("early");
  EXPECT_TRUE(early.cancelled());
  // The kept cancel was spent on the registration before this one, so the fresh token starts out
  // clear.
  EXPECT_FALSE(reg.register_count("early").cancelled());  // used once
  // A cancel that comes after its count finished does not carry over to the next count.
  reg.cancel("done");
  EXPECT_FALSE(reg.register_count("done").cancelled());

  CancelToken waited = reg.register_count("wait");
  // The cancel may run before or after wait() begins; wait() has to return in both orders, or the
  // test hangs here.
  std::thread t([&] { reg.cancel("wait"); });
  waited.wait();
  t.join();
  EXPECT_TRUE(waited.cancelled());
}
