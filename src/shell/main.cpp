// Entry point of the desktop program: the readiness probe, the application context built on its
// own thread, then the window and its event loop on the main thread.
#include <pthread.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "context/context.h"
#include "context/test_page_setup.h"
#include "env/staged_output.h"
#include "env/temp_folder.h"
#include "parallel/thread_start.h"
#include "platform/desktop.h"
#include "platform/rendering.h"
#include "platform/scripted_dialogs.h"
#include "shell/bridge.h"
#include "shell/closing.h"
#include "shell/command.h"
#include "shell/event_batches.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "shell/services.h"
#include "shell/startup.h"
#include "telemetry/log.h"
#include "telemetry/wall_clock.h"
#include "update/installer.h"

namespace {

using kv::context::AppContext;

// The application context, built on a thread of its own with an 8 MiB stack, started through
// `threads`; none when the thread could not be started. The thread keeps what it writes to until
// it is done with it.
std::optional<std::expected<std::unique_ptr<AppContext>, std::string>> build_context(
    const kv::context::AssetSet& assets, const kv::parallel::ThreadStarter& threads) {
  struct Job {
    std::expected<std::unique_ptr<AppContext>, std::string> result = std::unexpected(std::string("not built"));
    std::promise<void> done;
  };
  auto job = std::make_shared<Job>();
  auto built = job->done.get_future();
  auto started = threads.start(
      [job, &assets] {
        pthread_setname_np(pthread_self(), "build-app-ctx");
        try {
          job->result = kv::context::generate_context(assets);
        } catch (const std::exception& e) {
          job->result = std::unexpected(std::string(e.what()));
        }
        job->done.set_value();
      },
      8u * 1024 * 1024);
  if (!started) return std::nullopt;
  built.wait();
  return std::move(job->result);
}

// Only the WebDriver tests start the program with this; it lets their session drive the window.
bool started_for_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

// The value of a test switch "NAME=VALUE" ("" when absent); honoured only together with
// --automation: "--test-web-config=PATH" (the page's web configuration) and
// "--test-dialog-answers=PATH" (file and folder pickers answered from that file).
std::string test_switch(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view a(argv[i]); a.starts_with(flag)) return std::string(a.substr(flag.size()));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (kv::shell::is_readiness_probe(argc, argv)) return 0;
  kv::shell::settle_user_folders();

  // Before the services are built: on the system's threads, as the services' own are.
  auto built = build_context(kv::context::embedded_assets(), kv::parallel::system_threads());
  if (!built) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  auto& made = *built;
  if (!made) {
    std::fprintf(stderr, "the application context failed during creation: %s\n", made.error().c_str());
    return 101;
  }
  const AppContext& ctx = **made;

  kv::net::Network::Options network;
#ifdef KV_LOCAL_RUN
  // Only the local-run program of `make run` (built beside the program, never installed) has this:
  // its HTTP clients trust the backend stand-in's CA ("--local-trust-store=FILE": the system's
  // anchors and that CA in one PEM file).
  if (auto file = test_switch(argc, argv, "--local-trust-store="); !file.empty()) {
    if (!kv::env::Env::posix().open_readable(file)) {
      std::fprintf(stderr, "cannot read the local trust store %s\n", file.c_str());
      return 2;
    }
    network.system_trust_file = file;
  }
#endif
  // The page's events, a few milliseconds' worth in one script.
  kv::shell::BatchedEvents events(
      [](std::vector<kv::shell::QueuedEvent>& batch) { kv::platform::emit_to_webviews(std::move(batch)); },
      kv::parallel::system_threads());
  // Lives until the process ends: nothing below outlives it.
  kv::shell::Services services(std::move(network), kv::telemetry::WallClock::system(), kv::parallel::system_threads());
  kv::env::read_system_files_on(services.env);  // the CPU budget reads the cgroup files, before any parallel work
  kv::parallel::share_allocator_arenas();
  kv::shell::App app(services);
  app.events = &events;
  app.paths = kv::shell::resolve_app_paths();
  app.plugin_settings_json = ctx.plugin_settings_json;
  // The restart into an installed update waits for running work, or stops it, as the user chooses.
  app.request_restart = [] { kv::platform::restart_desktop(); };
  app.answer_close_question = [](std::uint64_t number, bool close) {
    return kv::platform::answer_close_question(number, close);
  };

  const bool automation = started_for_automation(argc, argv);
  std::unique_ptr<kv::platform::ScriptedDialogService> scripted_dialogs;
  if (auto file = test_switch(argc, argv, "--test-dialog-answers="); automation && !file.empty()) {
    scripted_dialogs = std::make_unique<kv::platform::ScriptedDialogService>(file, services.env);
    app.dialogs = scripted_dialogs.get();
  }
  // GTK's file choosers, shown on the main thread, unless a test answers the dialogs.
  auto gtk_dialogs = kv::platform::make_gtk_dialog_service(
      [](std::function<void()> fn) { kv::platform::post_to_main(std::move(fn)); });
  if (!app.dialogs) app.dialogs = gtk_dialogs.get();

  std::string web_config_file = automation ? test_switch(argc, argv, "--test-web-config=") : std::string();
#ifdef KV_LOCAL_RUN
  // The local-run program also has these: its pages sign in at the loopback user-pool stand-in
  // ("--local-web-config=FILE", read like a test web configuration), and its updater asks the
  // stand-in's feed ("--local-service-settings=FILE": the built-in services' settings, in the form
  // of the application context's).
  if (auto file = test_switch(argc, argv, "--local-web-config="); web_config_file.empty()) web_config_file = file;
  if (auto file = test_switch(argc, argv, "--local-service-settings="); !file.empty()) {
    auto text = services.env.read_file(file);
    if (!text || text->empty()) {
      std::fprintf(stderr, "cannot read the local service settings %s\n", file.c_str());
      return 2;
    }
    app.plugin_settings_json = std::move(*text);
  }
#endif

  kv::shell::Dispatcher dispatcher(app, services.tasks);
  kv::shell::BridgeServices bridge_services;
  bridge_services.message_box = [](std::string kind, std::string title, std::string text,
                                   kv::shell::Responder respond) {
    kv::platform::post_to_main([kind, title, text, respond = std::move(respond)] {
      kv::platform::show_message_box(kind, title, text, [kind, respond](bool yes) {
        respond(kind == "message" ? kv::shell::Reply("null") : kv::shell::Reply(yes ? "true" : "false"));
      });
    });
  };
  kv::shell::Bridge bridge(app, dispatcher, ctx, std::move(bridge_services));
  std::optional<kv::context::TestPageSetup> test_setup;
  if (!web_config_file.empty()) {
    auto loaded = kv::context::load_test_page_setup(web_config_file, services.env);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 2;
    }
    test_setup = std::move(*loaded);
  }
  kv::context::AssetServer assets(
      *ctx.assets, test_setup ? kv::context::with_connect_sources(ctx.csp, test_setup->connect_sources) : ctx.csp);
  if (test_setup) assets.replace_asset("/config.json", test_setup->web_config);
  if (test_setup && !test_setup->user_pool_origin.empty()) app.sign_in_endpoint = test_setup->user_pool_origin + "/";

  kv::platform::DesktopConfig config;
  config.title = ctx.window.title;
  config.width = ctx.window.width;
  config.height = ctx.window.height;
  config.centered = ctx.window.centered;
  config.maximized = ctx.window.maximized;
  config.icon_width = ctx.icon.width;
  config.icon_height = ctx.icon.height;
  config.icon_rgba = ctx.icon.rgba;
  config.scheme = std::string(kv::context::kAppScheme);
  config.start_uri = std::string(kv::context::kAppOrigin) + "/" + ctx.window.start_path;
  config.window_label = ctx.window.label;
  if (!app.paths.local_data.empty()) config.data_dir = app.paths.local_data / "webview";
  config.automation = automation;
  const kv::platform::RenderingChoice rendering = kv::platform::choose_rendering();
  config.accelerated = rendering.accelerated;

  kv::platform::DesktopHooks hooks;
  hooks.serve = [&assets](std::string_view path) {
    auto r = assets.serve(path);
    kv::platform::SchemeResponse out{r.status, std::move(r.content_type), std::move(r.body), {}};
    if (!r.csp.empty()) out.headers.emplace_back("Content-Security-Policy", std::move(r.csp));
    return out;
  };
  hooks.on_message = [&bridge](std::string message, std::string page, std::string window,
                               std::function<void(std::string)> reply) {
    bridge.handle(message, page, window, std::move(reply));
  };
  hooks.on_ready = [&app, &rendering] {
    kv::shell::run_setup_hook(app);
    kv::telemetry::log_event(
        kv::telemetry::Level::Info, "page_rendering",
        {{"accelerated", rendering.accelerated ? "true" : "false"}, {"renderer", rendering.renderer}});
  };
  hooks.on_exit = [&app] { kv::shell::run_exit_hook(app); };
  using kv::platform::CloseFor;
  const auto stop_for = [](CloseFor f) {
    return f == CloseFor::Restart ? kv::shell::StopFor::UpdateRestart : kv::shell::StopFor::Close;
  };
  hooks.close_question = [&services, stop_for](CloseFor f) {
    return kv::shell::close_question(kv::shell::work_to_stop(services), stop_for(f));
  };
  // What the close stopped; its record is written again once the work has wound down, with the
  // paused uploads whose archive's fingerprint was finished by then.
  std::optional<kv::shell::StoppedWork> stopped;
  hooks.stop_for_close = [&app, &stopped, stop_for](CloseFor f) {
    stopped = kv::shell::stop_work_for_close(app.services, app.paths.local_data, kv::shell::work_to_stop(app.services),
                                             std::chrono::system_clock::now(), stop_for(f));
  };
  hooks.work_stopped = [&app, &stopped] {
    if (stopped) kv::shell::keep_stopped_work(app.services, app.paths.local_data, *stopped);
  };
  hooks.on_restart_waiting = [&app] {
    kv::telemetry::log_event(kv::telemetry::Level::Info, "update_restart_waits", {});
    kv::shell::emit(app, kv::records::kUpdateProgressEvent, kv::records::UpdateProgress{"waiting", "", 0, 0});
  };
  // A page loaded afresh holds no work: the holds of the page before it went with it.
  hooks.on_page_loading = [&work = services.running_work] { work.release_all(); };
  hooks.still_stopping = [&work = services.running_work] { return !work.idle(); };
  // While the question is asked nothing is put in place, so that its answer finds the files as
  // the question described them. The log says when the question was put.
  hooks.on_close_question = [&outputs = services.staged_outputs](bool asking) {
    if (!asking) return outputs.release_commits();
    outputs.hold_commits();
    kv::telemetry::log_event(kv::telemetry::Level::Info, "close_question_asked", {});
  };
  hooks.on_page_process_ended = [&services](std::string_view reason) {
    kv::telemetry::log_event(kv::telemetry::Level::Warn, "page_process_ended", {{"reason", std::string(reason)}});
    services.notices.post({"page_restarted", kv::shell::page_restart_notice(services.running_work.running())});
  };

  std::string error;
  int code = kv::platform::run_desktop(services.env, config, std::move(hooks), error);
  if (code != 0) {
    std::fprintf(stderr, "running the application failed: %s\n", error.c_str());
    return code;
  }
  // Neither the program started in this one's place nor the _exit below runs the static objects'
  // destructors: the temporary folder goes first.
  kv::env::process_temp_folder().remove();
  if (kv::platform::desktop_closed_for_restart()) {
    // Returns only when no program could start.
    std::string why = kv::update::restart_program(services.env, services.installs);
    std::fprintf(stderr, "%s\n", why.c_str());
  }
  // Tasks still running are abandoned with the process.
  std::fflush(nullptr);
  _exit(0);
}
