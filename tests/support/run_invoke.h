// Runs the headless harness (`invoke` in the build folder, or a copy of it) on a list of request
// lines and collects its output lines by request id. Test threads only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace kv::test {

inline std::filesystem::path build_dir() {
  const char* b = std::getenv("KV_BUILD_DIR");
  return b ? std::filesystem::path(b) : std::filesystem::current_path();
}

// One request line of the harness: {"id":"<id>","cmd":"<cmd>","args":<args JSON>}.
inline std::string request_line(const std::string& id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

// Settings, logs and the home folder of a harness run, all below `root`.
inline std::vector<std::string> xdg_env(const std::filesystem::path& root) {
  return {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
          "HOME=" + root.string()};
}

struct InvokeRun {
  int exit_code = -1;
  std::vector<std::string> lines;            // every output line, as printed
  std::map<std::string, std::string> by_id;  // compact JSON of "ok"/"err" answers keyed by the request's "id" text
};

// `env` entries are "NAME=value"; they replace the environment entirely (plus PATH, and the
// sanitizers' settings of a sanitizer build, so that the program is judged as its tests are).
// The harness runs in the test's own working folder, or in `cwd` when one is given.
inline InvokeRun run_invoke(const std::filesystem::path& exe, const std::vector<std::string>& requests,
                            const std::vector<std::string>& env, const std::filesystem::path& work,
                            const std::filesystem::path& cwd = {}) {
  const auto in_path = work / "invoke.in", out_path = work / "invoke.out";
  {
    std::ofstream in(in_path);
    for (const auto& r : requests) in << r << '\n';
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> envs = env;
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) envs.push_back(std::string(name) + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe_s = exe.string();
  char* argv[] = {exe_s.data(), nullptr};
  InvokeRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, exe_s.c_str(), &fa, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) {
    run.lines.push_back(line);
    // The document path keeps members in their printed order, so answers compare as printed.
    auto doc = json::parse_document(line);
    if (doc.error || !doc.root.is_object()) continue;
    const json::Value* id = doc.root.find("id");
    if (!id) continue;
    std::string key = id->is_string() ? id->as_string() : line.substr(id->begin, id->end - id->begin);
    if (const auto* ok = doc.root.find("ok"))
      run.by_id[key] = "ok:" + line.substr(ok->begin, ok->end - ok->begin);
    else if (const auto* err = doc.root.find("err"); err && err->is_string())
      run.by_id[key] = err->as_string();
  }
  return run;
}

// A copy of the harness in `dir` (a hard link where possible), so that its resource folder,
// the folder of the executable, is one the test controls.
inline std::filesystem::path harness_in(const std::filesystem::path& dir) {
  auto target = dir / "invoke";
  std::error_code ec;
  std::filesystem::create_hard_link(build_dir() / "invoke", target, ec);
  if (ec) std::filesystem::copy_file(build_dir() / "invoke", target, ec);
  return target;
}

}  // namespace kv::test
