// An append killed part-way (SIGKILL: no handler runs) and the next start of the program through
// the headless harness: the file is cut back to its length before the append and the user is told
// once; a file that is no longer the one appended to is left as it is.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <thread>

#include "shell/plain_export_line.h"
#include "support/invoke_session.h"
#include "support/patience.h"
#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;

namespace {

// Runs the append probe until it says the append (with `new_file`: the staging of a new file) is
// under way, then runs `meanwhile` and kills it. Answers whether it got that far.
bool kill_mid_append(
    const std::filesystem::path& local_data, const std::filesystem::path& file, std::size_t bytes,
    bool new_file = false, const std::function<void()>& meanwhile = [] {}) {
  const std::string under_way = new_file ? "staging\n" : "appending\n";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string exe = (test::build_dir() / "tests/shell/append_probe").string(), data = local_data.string(),
              target = file.string(), count = std::to_string(bytes);
  std::string mode = "new";
  char* argv[] = {exe.data(), data.data(), target.data(), count.data(), new_file ? mode.data() : nullptr, nullptr};
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + test::patience(std::chrono::seconds(30));
  while (spawned && said.find(under_way) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned) {
    if (said == under_way) meanwhile();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(said, under_way);
  return said == under_way;
}

// One start of the program: what it tells the page.
std::string start_and_take_notices(const test::TempDir& t) {
  const auto run = test::run_invoke(test::build_dir() / "invoke", {test::request_line("n", "take_pending_notices")},
                                    test::xdg_env(t.path()), t.path());
  auto it = run.by_id.find("n");
  return it == run.by_id.end() ? "(no answer)" : it->second;
}

}  // namespace

TEST(UnfinishedAppends, AKilledAppendIsCutBackAtTheNextStartAndTheUserIsToldOnce) {
  struct Case {
    const char* name;
    bool replaced;  // another file has taken the name before the start
  };
  for (const Case& c : {Case{"the file appended to", false}, Case{"another file under its name", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    const auto local_data = t / "data" / "com.kestrowvantel.tabulo";
    std::filesystem::create_directories(local_data);
    std::filesystem::create_directories(t / "out");
    const auto file = t / "out" / "group.csv";
    const std::string before = "id,name\n1,alpha\n";
    test::write_file(file, before);
    ASSERT_TRUE(kill_mid_append(local_data, file, 100'000));
    ASSERT_GT(std::filesystem::file_size(file), before.size());  // torn: the rows appended so far
    const std::string torn = test::read_file(file);
    if (c.replaced) {
      test::write_file(t / "out" / "other.csv", torn);
      std::filesystem::rename(t / "out" / "other.csv", file);
    }

    const std::string told = start_and_take_notices(t);
    if (c.replaced) {
      EXPECT_EQ(test::read_file(file), torn);
      EXPECT_EQ(told, "ok:[]");
    } else {
      EXPECT_EQ(test::read_file(file), before);
      EXPECT_NE(told.find(R"("kind":"appends_cut_back")"), std::string::npos) << told;
      EXPECT_NE(told.find("An export appending to \\\"" + file.string() + "\\\" did not finish"), std::string::npos)
          << told;
      EXPECT_NE(told.find("cut back to its length before the export, 16 bytes, removing the 100012 bytes"),
                std::string::npos)
          << told;
    }
    // The record is gone: the next start has nothing to say, and the file stays as it is.
    EXPECT_EQ(start_and_take_notices(t), "ok:[]");
    EXPECT_EQ(test::read_file(file), c.replaced ? torn : before);
    for (const auto& e : std::filesystem::directory_iterator(local_data))
      EXPECT_FALSE(e.path().filename().string().starts_with("staging-appends.")) << e.path();
  }
}

// The program's own append export, killed as soon as its file has grown: after the next start the
// file is as it was before the export (and the user was told) or, when the export had already put
// its rows in place, whole; never the rows appended so far.
TEST(UnfinishedAppends, AnAppendExportKilledPartWayLeavesTheFileAsItWasOrWhole) {
  test::TempDir t;
  test::write_file(t / "in.csv", test::plain_export_input(400'000));
  const std::string before = "id,note\n0,first\n";
  auto append_line = [&](const std::string& id, const std::filesystem::path& out) {
    std::string line = test::plain_export_line(id, t / "in.csv", out);
    line.replace(line.find(R"("encryption_enabled":false)"), 26, R"("encryption_enabled":false,"append":true)");
    return line;
  };
  // The same export run to its end: what a whole file holds.
  test::write_file(t / "whole.csv", before);
  const auto reference = test::run_invoke(test::build_dir() / "invoke", {append_line("whole", t / "whole.csv")},
                                          test::xdg_env(t.path()), t.path());
  ASSERT_TRUE(reference.by_id.count("whole") && reference.by_id.at("whole").starts_with("ok:"));
  const std::string whole = test::read_file(t / "whole.csv");
  ASSERT_GT(whole.size(), before.size());

  const auto file = t / "out.csv";
  test::write_file(file, before);
  {
    test::InvokeSession harness(test::build_dir() / "invoke", test::xdg_env(t.path()));
    harness.send(append_line("append", file));
    const auto deadline = std::chrono::steady_clock::now() + test::patience(std::chrono::seconds(60));
    std::error_code ec;
    while (std::filesystem::file_size(file, ec) <= before.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(std::filesystem::file_size(file), before.size()) << "the export never began to append";
    ::kill(harness.pid(), SIGKILL);
  }  // the harness is reaped here
  const std::string at_kill = test::read_file(file);
  const std::string told = start_and_take_notices(t);
  const std::string after = test::read_file(file);
  if (after == whole) {
    EXPECT_EQ(told, "ok:[]");
  } else {
    EXPECT_EQ(after, before) << "the file holds " << after.size() << " bytes";
    if (at_kill != before) {
      EXPECT_NE(told.find(R"("kind":"appends_cut_back")"), std::string::npos) << told;
    }
  }
}

// A new file being staged when its folder is moved away and a link put in its place, and the
// program killed (SIGKILL): the next start, which reaches the folder's path only, finds the staging
// file neither there nor in the folder the link names (finding where the folder went would mean
// searching the disk), and tells the user once where it was left and what it is called. A folder
// still at its path is swept as before and nothing is told.
TEST(UnfinishedAppends, AStagedFileWhoseFolderWasMovedAwayIsToldOfAtTheNextStart) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "the folder moved away" : "the folder in place");
    test::TempDir t;
    const auto local_data = t / "data" / "com.kestrowvantel.tabulo";
    std::filesystem::create_directories(local_data);
    std::filesystem::create_directories(t / "out");
    std::filesystem::create_directories(t / "elsewhere");
    const auto file = t / "out" / "export.csv";
    // The staging files in a folder (hidden names, ending ".partial").
    auto staged_in = [](const std::filesystem::path& folder) {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".partial") names.push_back(e.path().filename().string());
      return names;
    };
    ASSERT_TRUE(kill_mid_append(local_data, file, 200'000, true, [&] {
      if (!moved) return;
      std::filesystem::rename(t / "out", t / "moved");
      std::filesystem::create_directory_symlink(t / "elsewhere", t / "out");
    }));
    const auto left = staged_in(moved ? t / "moved" : t / "out");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_GE(std::filesystem::file_size((moved ? t / "moved" : t / "out") / left[0]), 200'000u);

    const std::string told = start_and_take_notices(t);
    if (moved) {
      EXPECT_NE(told.find(R"("kind":"staging_out_of_reach")"), std::string::npos) << told;
      EXPECT_NE(told.find("its unfinished copy \\\"" + left[0] + "\\\" was left in the folder that was at \\\"" +
                          (t / "out").string() + "\\\". That folder has been moved or replaced since"),
                std::string::npos)
          << told;
      EXPECT_EQ(staged_in(t / "moved"), left);  // nothing the start could not find is touched
    } else {
      EXPECT_EQ(told, "ok:[]");
      // The sweep runs beside the start: the file goes soon after.
      EXPECT_TRUE(test::eventually([&] { return staged_in(t / "out").empty(); }));
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(staged_in(t / "elsewhere"), std::vector<std::string>{});
    // Told once: the next start has nothing to say of it.
    EXPECT_EQ(start_and_take_notices(t), "ok:[]");
  }
}
