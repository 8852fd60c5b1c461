/*
 * Drives a real Dispatcher and checks the command table, the exact wording of argument errors, and
 * that a request still gets its one usable answer when a handler throws, a thread is refused or
 * the answer itself fails. Most requests go through call, which looks the command up by name as
 * the page's requests do. Tests that need a handler of their own build a Command and hand it to
 * run, so the table plays no part. The reply comes back through a promise, and wait_idle follows
 * before the locals that the callback refers to go out of scope.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "shell/command.h"
#include "shell/services.h"
#include "shell/task_pool.h"
#include "support/patience.h"
#include "support/rationed_threads.h"

using namespace kv;
using namespace kv::shell;

namespace {

// Sends one request through the real dispatcher and waits for its one answer.
std::string call(const std::string& name, const char* args_json, bool bytes = false) {
  // Built on the first call and kept until the process ends, so whatever a command changes in them
  // is still there for later calls. A case must not count on fresh services.
  static Services services;
  static App app(services);
  Dispatcher d(app, services.tasks);
  std::promise<Reply> p;
  auto f = p.get_future();
  // Stays empty for a bytes payload, which is not the same as an empty object: the dispatcher then
  // has no JSON value at all. args_json is not read in that case and may be null.
  std::optional<json::Value> args;
  if (!bytes) {
    auto v = json::parse(args_json);
    EXPECT_TRUE(v) << args_json;
    args = std::move(*v);
  }
  // Raised before set_value, because a second set_value on the same promise throws; this way a
  // second answer is counted all the same.
  int answers = 0;
  d.dispatch(name, std::move(args), [&](Reply r) {
    ++answers;
    p.set_value(std::move(r));
  });
  auto r = f.get();
  // The future can be ready while a worker is still inside the callback. Waiting for the pool
  // keeps p, answers and d alive until the task is done with them, and gives a late second answer
  // time to be counted.
  services.tasks.wait_idle();
  EXPECT_EQ(answers, 1);
  // The prefix keeps a success apart from an error text: a command that returns null gives
  // "ok:null", while an error is passed on as it stands.
  return r ? "ok:" + *r : r.error();
}

}  // namespace

TEST(CommandTable, ExactNamesWithTheirKinds) {
  // Every command the page may call, once, with the way it runs: a missing, extra, renamed or
  // re-kinded command shows up here by name.
  const std::set<std::pair<std::string_view, Kind>> expected = {
      {"load_config", Kind::Sync},
      {"save_config", Kind::Sync},
      {"get_config_path", Kind::Sync},
      {"open_config_file", Kind::Sync},
      {"open_config_folder", Kind::Sync},
      {"open_in_file_manager", Kind::Sync},
      {"open_file_dialog", Kind::Async},
      {"open_excel_file_dialog", Kind::Async},
      {"select_folder_dialog", Kind::Async},
      {"save_file_dialog", Kind::Async},
      {"append_text_file", Kind::Async},
      {"write_text_file", Kind::Async},
      {"write_binary_file", Kind::Async},
      {"read_text_file", Kind::Async},
      {"list_directory", Kind::Async},
      {"debug_file_access", Kind::Async},
      {"debug_delimiter_detection", Kind::Async},
      {"telemetry_emit", Kind::Sync},
      {"telemetry_configure", Kind::Sync},
      {"telemetry_set_token", Kind::Sync},
      {"telemetry_log_path", Kind::Sync},
      {"telemetry_get_diagnostics", Kind::Sync},
      {"telemetry_set_enhanced_logging", Kind::Sync},
      {"telemetry_export_bundle", Kind::Sync},
      {"get_proxy_settings", Kind::Sync},
      {"set_proxy_settings", Kind::Sync},
      {"test_connection", Kind::Async},
      {"validate_csv_file", Kind::Async},
      {"preview_csv_data", Kind::Async},
      {"count_csv_rows", Kind::Async},
      {"get_excel_sheets", Kind::Async},
      {"validate_excel_file", Kind::Async},
      {"preview_excel_data", Kind::Async},
      {"test_database_connection", Kind::Async},
      {"load_database_tables", Kind::Async},
      {"preview_database_data", Kind::Async},
      {"cancel_database_preview", Kind::Sync},
      {"estimate_database_rows", Kind::Async},
      {"count_database_rows", Kind::Async},
      {"cancel_row_count", Kind::Sync},
      {"export_field_names", Kind::Sync},
      {"get_identifier_placeholder_settings", Kind::Sync},
      {"set_identifier_placeholder_settings", Kind::Sync},
      {"test_kms_encryption", Kind::Async},
      {"generate_dataset_key", Kind::Async},
      {"decrypt_csv", Kind::Async},
      {"decrypt_csv_batch", Kind::Async},
      {"streaming_csv_export", Kind::Async},
      {"streaming_ndjson_export", Kind::Async},
      {"streaming_excel_export", Kind::Async},
      {"streaming_database_export", Kind::Async},
      {"create_dataset_archive", Kind::Async},
      {"upload_to_s3_via_backend_api", Kind::Async},
      {"resume_backend_api_upload_cmd", Kind::Async},
      {"pause_s3_upload", Kind::Async},
      {"scan_csv_folder", Kind::Async},
      {"import_csv_to_sqlserver", Kind::Async},
      {"streamlined_csv_import", Kind::Async},
      {"get_install_kind", Kind::Sync},
      {"check_for_update", Kind::Async},
      {"check_update_preflight", Kind::Async},
      {"download_and_install_update", Kind::Async},
      {"get_last_update_result", Kind::Async},
      {"get_refused_update", Kind::Async},
      // The program's own notices for the page (work interrupted by a closing, a reloaded page),
      // the page's holds on the work of a road, and its answer to the window's closing question.
      {"take_pending_notices", Kind::Sync},
      {"hold_running_work", Kind::Sync},
      {"release_running_work", Kind::Sync},
      {"answer_close_question", Kind::Sync},
  };
  // Holds name and kind together, so a command that changed its kind shows up twice: if
  // load_config became Async, the Sync pair would be missing and the Async pair extra, both under
  // its name.
  std::set<std::pair<std::string_view, Kind>> got;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(got.emplace(c.name, c.kind).second) << "listed twice: " << c.name;
    // Compares addresses, so the lookup must lead to this very entry. Two entries with one name
    // but different kinds pass the check above, yet one of them fails here, since a lookup by name
    // gives one entry.
    EXPECT_EQ(find_command(c.name), &c);
  }
  // The names are gathered into strings and compared with the empty string, so that one failing
  // run prints every offender.
  std::string missing, extra;
  for (const auto& e : expected)
    if (!got.contains(e)) missing += std::string(e.first) + " ";
  for (const auto& g : got)
    if (!expected.contains(g)) extra += std::string(g.first) + " ";
  EXPECT_EQ(missing, "");
  EXPECT_EQ(extra, "");
  // The set drops repeated entries, so the size is taken from the table itself. With nothing
  // missing and nothing extra, a larger table can only mean a repeat.
  EXPECT_EQ(command_table().size(), expected.size());
}

// Near misses of real names: other case, an added suffix or prefix, and the empty name. The answer
// repeats the name as it was sent, so the empty one leaves two spaces in "Command  not found".
TEST(Dispatcher, UnknownNamesAreNotFound) {
  for (const char* name :
       {"Load_config", "load_config_chunked", "xload_config", "LOAD_CONFIG", "", "preview_csv_data_chunked"})
    EXPECT_EQ(call(name, "{}"), std::string("Command ") + name + " not found");
}

TEST(Dispatcher, ArgumentKinds) {
  // One request and the whole text of its answer. Errors are compared to the letter, so rewording
  // one in the program means changing its row here.
  struct Case {
    const char* cmd;
    const char* args;
    std::string expect;
  };
  // Start of the refusals given for a bad argument. Rows without it show that the arguments got
  // through: "Failed to read file metadata" comes from trying to open "f", so the tests need a
  // working directory that holds no file of that name.
  const std::string p = "invalid args ";
  // Some rows matter as pairs. 4294967296 is 2^32, one more than a u32 can hold:
  // preview_database_data refuses it, while preview_csv_data reads a usize and goes on to the
  // file. Null passes for the optional hasHeaders and filter but not for the required config or
  // enabled. Unknown keys such as "other" are ignored, and an array in place of the object counts
  // as a missing key. With two bad arguments the first one is reported, as with endpoint before
  // enabled.
  const Case cases[] = {
      {"save_config", "{}", p + "`config` for command `save_config`: command save_config missing required key config"},
      {"save_config", "[1,2]",
       p + "`config` for command `save_config`: command save_config missing required key config"},
      {"save_config", R"({"config":null})",
       p + "`config` for command `save_config`: invalid type: null, expected struct AppConfig"},
      {"preview_csv_data", "{}",
       p + "`filePath` for command `preview_csv_data`: command preview_csv_data missing required key filePath"},
      {"preview_csv_data", R"({"filePath":"f","previewRows":-1})",
       p + "`previewRows` for command `preview_csv_data`: invalid value: integer `-1`, expected usize"},
      {"preview_csv_data", R"({"filePath":"f","previewRows":1.5})",
       p + "`previewRows` for command `preview_csv_data`: invalid type: floating point `1.5`, expected usize"},
      {"preview_csv_data", R"({"filePath":"f","hasHeaders":null,"previewRows":4294967296})",
       "Failed to read file metadata: No such file or directory (os error 2)"},
      {"preview_csv_data", R"({"filePath":"f","filter":5})",
       p + "`filter` for command `preview_csv_data`: invalid type: integer `5`, expected struct RowFilter"},
      {"preview_csv_data", R"({"filePath":"f","filter":null,"app":1,"appHandle":2,"other":[]})",
       "Failed to read file metadata: No such file or directory (os error 2)"},
      {"preview_database_data",
       R"({"config":["sqlite","",0,"d.db","","",null,false,null,null,null,null,null,null],"previewRows":4294967296})",
       p + "`previewRows` for command `preview_database_data`: invalid value: integer `4294967296`, expected u32"},
      {"telemetry_configure", R"({"endpoint":"e"})",
       p + "`enabled` for command `telemetry_configure`: command telemetry_configure missing required key enabled"},
      {"telemetry_configure", R"({"endpoint":"e","enabled":null})",
       p + "`enabled` for command `telemetry_configure`: invalid type: null, expected a boolean"},
      {"telemetry_configure", R"({"endpoint":5,"enabled":"x"})",
       p + "`endpoint` for command `telemetry_configure`: invalid type: integer `5`, expected a string"},
      {"telemetry_set_enhanced_logging", R"({"hours":2.5})", "diagnostics settings directory not initialised"},
      {"telemetry_set_enhanced_logging", R"({"hours":"2"})",
       p + "`hours` for command `telemetry_set_enhanced_logging`: invalid type: string \"2\", expected f64"},
      {"telemetry_emit", R"({"level":"info","code":"c","fields":{"a":1}})",
       p + "`fields` for command `telemetry_emit`: invalid type: integer `1`, expected a string"},
      {"telemetry_set_token", "[]", "ok:null"},
      {"estimate_database_rows", R"({"config":["sqlite","",0,"d.db","","",null,false,null,null,null,null,null,null]})",
       p + "`tableName` for command `estimate_database_rows`: command estimate_database_rows missing required key "
           "tableName"},
      {"generate_dataset_key", R"({"idToken":"t"})", "kmsEndpoint not configured in config.json api section"},
      {"upload_to_s3_via_backend_api", R"({"apiUrl":"a","authToken":"t","archivePath":"p","datasetName":"d"})",
       p + "`clientId` for command `upload_to_s3_via_backend_api`: command upload_to_s3_via_backend_api missing "
           "required key clientId"},
      {"export_field_names", R"({"columns":null})",
       p + "`columns` for command `export_field_names`: invalid type: null, expected a sequence"},
      {"save_file_dialog", R"({"filters":{"name":"x","extensions":[]}})",
       p + "`filters` for command `save_file_dialog`: invalid type: map, expected a sequence"},
      {"save_file_dialog", R"({"filters":[{"name":"x"}]})",
       p + "`filters` for command `save_file_dialog`: missing field `extensions`"},
      {"preview_excel_data", R"({"filePath":"f","rangeOrigin":"A1"})",
       p + "`rangeOrigin` for command `preview_excel_data`: unknown variant `A1`, expected `a1` or `usedRange`"},
      {"debug_file_access", R"({"filePath":"f"})", "Debug commands are disabled in release builds."},
      {"debug_file_access", "{}",
       p + "`filePath` for command `debug_file_access`: command debug_file_access missing required key filePath"},
      {"hold_running_work", R"({"hold":{"work_id":"w","kind":"painting","subject":"x"}})",
       "A hold names the kind of its work: \"export\" or \"decryption\", not \"painting\""},
      {"release_running_work", R"({"workId":"never held"})", "ok:null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.expect) << c.cmd << " " << c.args;
}

// The message has words of its own, "expected a value for key", so a bytes payload can be told
// from an object that lacks the key, which gives "missing required key".
TEST(Dispatcher, BytesPayloadFailsTheFirstArgument) {
  EXPECT_EQ(call("read_text_file", nullptr, true),
            "invalid args `filePath` for command `read_text_file`: command read_text_file expected a value for key "
            "filePath but the IPC call used a bytes payload");
}

TEST(Dispatcher, EveryCommandIsServedAndAnsweredOnce) {
  // An empty object reaches every handler (or its first missing argument); none is "not found".
  for (const auto& c : command_table()) {
    // The check for exactly one answer is inside call. A command with no required argument really
    // runs here, with whatever effects it has, so keep that in mind when adding one to the table.
    auto r = call(std::string(c.name), "{}");
    EXPECT_NE(r, "Command " + std::string(c.name) + " not found");
  }
}

TEST(Dispatcher, ExportRefusesAStripMaskThatCannotBeCompiled) {
  // The request is refused while it is read, before any file is opened.
  const std::string mask(60000, 'X');
  const std::string column = R"({"name":"c","should_import":true,"should_pseudonymize":true,"should_anonymize":true,)"
                             R"("anon_pattern":"token","anon_options":{"extract":{"mode":"strip","side":"prefix",)"
                             R"("patternType":"mask","pattern":")" +
                             mask + R"("}}})";
  // Neither path is meant to exist. If the mask were let through, the export would fail over its
  // files instead, and the start of the answer would no longer match.
  const std::string config =
      R"({"config":{"input_file_path":"/nonexistent/in.csv","output_file_path":"/nonexistent/out.csv",)"
      R"("delimiter":",","has_headers":true,"include_headers":true,"columns":[)" +
      column + "]}}";
  auto r = call("streaming_csv_export", config.c_str());
  // The message goes on to quote the pattern, so only its start is compared, and a failure prints
  // at most 200 characters of what may be a very long text.
  EXPECT_TRUE(r.starts_with("invalid args `config` for command `streaming_csv_export`: Invalid strip pattern '"))
      << r.substr(0, 200);
}

// A burst of tasks arriving while a worker is idle runs at once, each on a worker of its own:
// here every task waits for all of them to have started.
TEST(TaskPool, ABurstOfTasksRunsAtOnce) {
  TaskPool pool;
  // Leaves one idle worker behind for the burst to meet. A pool that took that worker as enough
  // for each of the eight spawns would queue them all behind it.
  ASSERT_TRUE(pool.spawn([] {}));
  pool.wait_idle();  // one worker, idle now
  constexpr int kTasks = 8;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, met = 0;
  // The result of spawn can be dropped because a refused task shows in the count: started would
  // stop short of kTasks and no task would meet the others.
  for (int i = 0; i < kTasks; ++i)
    (void)pool.spawn([&] {
      std::unique_lock lk(mu);
      ++started;
      cv.notify_all();
      // The wait lets go of the mutex so that the other tasks can count themselves, but keeps its
      // worker busy. With a single worker the tasks would run in turn: seven would time out with
      // started at 1 to 7, the last would see 8, and met would be 1. The time limit turns a
      // missing worker into a failure instead of a hang.
      if (cv.wait_for(lk, test::patience(std::chrono::seconds(30)), [&] { return started == kTasks; })) ++met;
    });
  // Needed before met is read without the lock, and before mu and cv go: they are declared after
  // pool and so are destroyed before it.
  pool.wait_idle();
  EXPECT_EQ(met, kTasks);
}

// A handler that throws answers its own request with an error, and the dispatcher and its
// workers go on answering the next ones.
TEST(Dispatcher, ACommandThatThrowsAnswersAnErrorAndTheNextCommandStillAnswers) {
  static Services services;
  static App app(services);
  Dispatcher d(app, services.tasks);
  // Goes to run with the Command itself, so handlers that are not in the table can be tried.
  auto run = [&](const Command& cmd) {
    std::promise<Reply> p;
    auto f = p.get_future();
    d.run(cmd, json::Value(json::Object{}), [&](Reply r) { p.set_value(std::move(r)); });
    auto r = f.get();
    services.tasks.wait_idle();
    return r;
  };
  // length_error derives from std::exception, so the answer can carry its text. That text belongs
  // to the standard library, which is why only the part before it is compared below.
  const Command throws_in_task{"boom_task", Kind::Async, [](const Args&, App&) -> Reply {
                                 std::vector<int> v;
                                 v.resize(v.max_size() + 1);  // length_error, as a wrapped cell count once did
                                 return std::string("null");
                               }};
  // An int is no std::exception and has no message to pass on, so the answer falls back to
  // "unknown failure".
  const Command throws_at_once{"boom_sync", Kind::Sync, [](const Args&, App&) -> Reply { throw 42; }};
  // The second round is the one that shows this dispatcher still answers after both throws. The
  // request sent by call uses that function's own services, so it speaks for the process and not
  // for this pool.
  for (int round = 0; round < 2; ++round) {
    auto a = run(throws_in_task);
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with("Command boom_task failed: ")) << a.error();
    auto b = run(throws_at_once);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "Command boom_sync failed: unknown failure");
    EXPECT_EQ(call("preview_csv_data", "{}"),
              "invalid args `filePath` for command `preview_csv_data`: command preview_csv_data missing required key "
              "filePath");
  }
  // A bare task that throws leaves the pool working.
  ASSERT_TRUE(services.tasks.spawn([] { throw std::runtime_error("lost"); }));
  // Comes back only if the pool counts the task that threw as finished; otherwise the test would
  // hang here.
  services.tasks.wait_idle();
  EXPECT_EQ(call("Load_config", "{}"), "Command Load_config not found");
}

// A command the system refuses a thread for is answered with the refusal, once, and the process
// goes on: with threads to be had again the next command runs.
TEST(Dispatcher, ACommandRefusedAThreadIsAnsweredAndTheNextRuns) {
  // Starts with no thread to give. Declared before services, which are built on it, so that it
  // outlives them.
  kv::test::RationedThreads threads(0);
  Services services(kv::env::Env::posix(), {}, kv::telemetry::WallClock::system(), threads);
  App app(services);
  Dispatcher d(app, services.tasks);
  const Command echo{"echo_task", Kind::Async, [](const Args&, App&) -> Reply { return std::string("1"); }};
  auto run = [&] {
    std::promise<Reply> p;
    auto f = p.get_future();
    int answers = 0;
    d.run(echo, json::Value(json::Object{}), [&](Reply r) {
      ++answers;
      p.set_value(std::move(r));
    });
    auto r = f.get();
    services.tasks.wait_idle();
    EXPECT_EQ(answers, 1);
    return r;
  };
  auto refused = run();
  ASSERT_FALSE(refused);
  // The tail is the system's text for EAGAIN, the error pthread_create returns when it lacks the
  // resources for another thread.
  EXPECT_EQ(refused.error(), "the system refused a thread: Resource temporarily unavailable");
  threads.allow(1);
  auto next = run();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "1");
  // One refusal in all: the first run asked once and was not tried again behind the scenes, and
  // the second was not refused.
  EXPECT_EQ(threads.refused(), 1u);
}

// An answer that cannot be made (the memory for it refused) is followed by a short one that says
// why, so that the page is never left waiting.
TEST(Dispatcher, AnAnswerRefusedMemoryIsFollowedByAShortOne) {
  static Services services;
  static App app(services);
  Dispatcher d(app, services.tasks);
  // The handler itself succeeds, so the failure in this test comes from the reply callback alone.
  const Command echo{"echo_task", Kind::Async, [](const Args&, App&) -> Reply { return std::string("1"); }};
  std::promise<Reply> p;
  auto f = p.get_future();
  int tries = 0;
  d.run(echo, json::Value(json::Object{}), [&](Reply r) {
    // Throws before the promise is touched, so the second answer can still fill it.
    if (++tries == 1) throw std::bad_alloc();
    p.set_value(std::move(r));
  });
  // A wait with a limit, since a dispatcher that gave up after the first try would leave a plain
  // get waiting for good.
  ASSERT_EQ(f.wait_for(test::patience(std::chrono::seconds(20))), std::future_status::ready) << "never answered";
  auto r = f.get();
  services.tasks.wait_idle();
  EXPECT_EQ(tries, 2);
  ASSERT_FALSE(r);
  // The handler's "1" is lost and the answer is an error. Its words are the system's text for
  // ENOMEM.
  EXPECT_EQ(r.error(), "Command echo_task failed: Cannot allocate memory");
}
