// The program when its commands are refused threads, through the headless harness (its services
// built on a starter that refuses them): a command that gets no thread is answered with the
// refusal and the process answers the next one; an export let have its own thread and no other
// command thread writes the file it writes when every thread may start.
#include <gtest/gtest.h>

#include "shell/plain_export_line.h"
#include "support/temp_dir.h"

using namespace kv;

TEST(RefusedThreadsThroughHarness, ACommandWithoutAThreadIsAnsweredAndTheProcessGoesOn) {
  test::TempDir t;
  const std::string csv = test::plain_export_input(60'000);
  test::write_file(t / "in.csv", csv);
  auto env = test::xdg_env(t.path());
  env.push_back("KV_TEST_ALLOW_THREADS=0");
  const auto run = test::run_invoke(test::build_dir() / "invoke",
                                    {
                                        test::plain_export_line("refused", t / "in.csv", t / "refused.csv"),
                                        R"({"harness":"allow_threads","count":1})",
                                        test::plain_export_line("alone", t / "in.csv", t / "alone.csv"),
                                        R"({"harness":"allow_threads","count":-1})",
                                        test::plain_export_line("free", t / "in.csv", t / "free.csv"),
                                    },
                                    env, t.path());
  EXPECT_EQ(run.exit_code, 0);
  auto answer = [&](const std::string& id) {
    auto it = run.by_id.find(id);
    return it == run.by_id.end() ? std::string("<no answer>") : it->second;
  };
  EXPECT_EQ(answer("refused"), "the system refused a thread: Resource temporarily unavailable");
  EXPECT_FALSE(std::filesystem::exists(t / "refused.csv"));
  EXPECT_TRUE(answer("alone").starts_with("ok:")) << answer("alone");
  EXPECT_TRUE(answer("free").starts_with("ok:")) << answer("free");
  const std::string free = test::read_file(t / "free.csv");
  EXPECT_GT(free.size(), csv.size() / 2);
  EXPECT_TRUE(test::read_file(t / "alone.csv") == free)
      << "the export on one thread wrote another file than with every thread";
}
