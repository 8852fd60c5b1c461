// Headless driver of the real dispatcher: JSON lines in, answers and events out.
//
//   in:  {"cmd": "preview_csv_data", "args": {...}}            (optional "id": any, "bytes": true)
//   out: {"ok": <result>} | {"err": "<message>"}                 (with "id" when the line had one)
//        {"event": "<name>", "payload": <object>}               for each event, in order, a few
//                                                                 milliseconds' worth at once
//
// The program's own start-up runs first (setup hook, settings under $XDG_DATA_HOME and
// $XDG_CONFIG_HOME). Every line is answered before the program exits at end of input.
//
// Threads refused to the commands, for the tests of what the program does then: with
// KV_TEST_ALLOW_THREADS=N in the environment, the commands' threads start through a starter that
// lets N start and refuses every later one; a line {"harness": "allow_threads", "count": N} (not
// answered) waits until every command before it is answered, then lets N more start, a negative N
// every one. The process's own pools (the CPU pool, the blocking threads) and the events' thread
// start theirs as ever.
//
// With KV_COMMAND_TIMES=<file> (the benchmarks), each command's own cost as this process measured
// it, from its line read to its answer written, goes to that file as one line per command:
// "<wall seconds> <user seconds> <system seconds>" (the process's processor time meanwhile, every
// thread's), so that the program's start and end are not counted.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "context/context.h"
#include "core/json.h"
#include "parallel/thread_start.h"
#include "shell/dispatcher.h"
#include "shell/event_batches.h"
#include "shell/services.h"
#include "shell/startup.h"
#include "support/rationed_threads.h"

namespace {

std::mutex out_mu;

void print_line(const std::string& s) {
  std::lock_guard lk(out_mu);
  std::cout << s << '\n' << std::flush;
}

void print_answer(const std::optional<kv::json::Value>& id, const kv::shell::Reply& r) {
  kv::json::Writer w;
  w.begin_object();
  if (id) w.key("id").value(*id);
  if (r)
    w.key("ok").raw(*r);
  else
    w.key("err").string(r.error());
  w.end_object();
  print_line(w.take());
}

// Each batch of events as its lines, in one write.
void print_events(std::vector<kv::shell::QueuedEvent>& batch) {
  std::string lines;
  for (const auto& [event, payload] : batch) {
    kv::json::Writer w;
    w.begin_object().key("event").string(event).key("payload").raw(payload).end_object();
    lines += w.take();
    lines += '\n';
  }
  lines.pop_back();
  print_line(lines);
}

// Where a command's cost is measured from: the moment and the process's processor time.
struct CommandStart {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  rusage usage = own_usage();
  static rusage own_usage() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru;
  }
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One line of KV_COMMAND_TIMES for a command answered now.
void note_command_time(const char* file, const CommandStart& start) {
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start.at).count();
  const rusage now = CommandStart::own_usage();
  std::lock_guard lk(out_mu);
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%.6f %.6f %.6f\n", wall, seconds(now.ru_utime) - seconds(start.usage.ru_utime),
                 seconds(now.ru_stime) - seconds(start.usage.ru_stime));
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (kv::shell::is_readiness_probe(argc, argv)) return 0;
  kv::shell::settle_user_folders();
  const char* allowed = std::getenv("KV_TEST_ALLOW_THREADS");
  kv::test::RationedThreads threads(allowed ? std::strtol(allowed, nullptr, 10) : -1);
  kv::shell::BatchedEvents events(print_events, kv::parallel::system_threads());
  kv::shell::Services services({}, kv::telemetry::WallClock::system(), threads);
  kv::env::read_system_files_on(services.env);  // the CPU budget reads the cgroup files, before any parallel work
  kv::parallel::share_allocator_arenas();
  kv::shell::App app(services);
  app.events = &events;
  app.paths = kv::shell::resolve_app_paths();
  // The built-in services' settings of the program; tests may give their own (a loopback update
  // feed and the key of a test signing pair) in KV_TEST_PLUGIN_SETTINGS.
  static const kv::context::AssetSet no_assets({}, {});
  if (auto ctx = kv::context::generate_context(no_assets)) app.plugin_settings_json = (*ctx)->plugin_settings_json;
  if (const char* s = std::getenv("KV_TEST_PLUGIN_SETTINGS")) app.plugin_settings_json = s;
  kv::shell::run_setup_hook(app);
  auto& pool = services.tasks;
  kv::shell::Dispatcher dispatcher(app, pool);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto req = kv::json::parse(line);
    std::optional<kv::json::Value> id;
    auto answer = [&id](kv::shell::Reply r) { print_answer(id, r); };
    if (!req || !req->is_object()) {
      answer(std::unexpected(req ? std::string("request line must be a JSON object") : req.error()));
      continue;
    }
    if (const auto* h = req->find("harness"); h && h->is_string() && h->as_string() == "allow_threads") {
      const auto* count = req->find("count");
      const long n = count && count->is_number() ? static_cast<long>(count->as_double()) : -1;
      pool.wait_idle();
      threads.allow(n);
      continue;
    }
    if (const auto* i = req->find("id")) id = *i;
    const auto* cmd = req->find("cmd");
    if (!cmd || !cmd->is_string()) {
      answer(std::unexpected(std::string("request line needs a \"cmd\" text")));
      continue;
    }
    std::optional<kv::json::Value> args;
    if (const auto* b = req->find("bytes"); !(b && b->is_bool() && b->as_bool())) {
      const auto* a = req->find("args");
      args = a ? *a : kv::json::Value(kv::json::Object{});
    }
    const char* times = std::getenv("KV_COMMAND_TIMES");
    dispatcher.dispatch(cmd->as_string(), std::move(args), [id, times, start = CommandStart()](kv::shell::Reply r) {
      print_answer(id, r);
      if (times) note_command_time(times, start);
    });
  }
  pool.wait_idle();
  kv::shell::run_exit_hook(app);
  return 0;
}
