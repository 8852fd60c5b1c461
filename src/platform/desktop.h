// The desktop window of the program: a GTK window whose whole surface is a WebKitGTK web view,
// serving the program's own pages through a custom URI scheme and carrying the page's command
// messages to the host. GTK types stay inside this folder. `run_desktop` is called once, from the
// main thread; `post_to_main` and `emit_to_webviews` may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/env.h"
#include "records/progress_events.h"

namespace kv::platform {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct DesktopConfig {
  std::string title;
  int width = 800, height = 600;
  bool centered = true, maximized = false;
  int icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
  std::string scheme;     // e.g. "tabulo"
  std::string start_uri;  // e.g. "tabulo://localhost/index.html"
  std::string window_label = "main";
  std::filesystem::path data_dir;   // persistent web storage and cookies; empty: not kept
  std::filesystem::path cache_dir;  // empty: not kept
  bool automation = false;          // let a WebDriver session drive the main view
  bool accelerated = false;         // GL compositing for the pages (see rendering.h)
};

// Why the window is to close: the user (or a termination signal) closes it, or the program
// restarts into an update it has installed.
enum class CloseFor { Close, Restart };

// How long closing waits at most for the stopped work to wind down before the window goes.
inline constexpr std::chrono::seconds kCloseStopLimit{20};

struct DesktopHooks {
  // Answers one request of the custom scheme; `path` is the request path with its query.
  std::function<SchemeResponse(std::string_view path)> serve;
  // One page message; `reply` takes the answer text and may be called once, from any thread.
  std::function<void(std::string message, std::string page_uri, std::string window_label,
                     std::function<void(std::string)> reply)>
      on_message;
  std::function<void()> on_ready;  // the window exists and its page is loading
  std::function<void()> on_exit;   // the loop is about to end

  // Closing the window. `close_question` answers the question to ask before the window may close
  // (work is running), or none when it may close at once; the page shows it as its own dialog
  // (the "close-question" event, answered through `answer_close_question`), or the window asks
  // natively when the page cannot. When the user closes anyway (or a termination signal
  // arrives), `stop_for_close` runs once; the window then stays until `still_stopping` answers
  // false or a time limit passes, and `work_stopped` runs once before it closes. A restart asks
  // and stops the same way.
  std::function<std::optional<records::CloseQuestion>(CloseFor)> close_question;
  std::function<void(CloseFor)> stop_for_close;
  std::function<bool()> still_stopping;
  std::function<void()> work_stopped;
  // The user chose to let the running work finish before the restart: the window closes for the
  // restart once `still_stopping` answers false.
  std::function<void()> on_restart_waiting;
  // The question is on the screen (`asking` true) or answered (false, after `stop_for_close` when
  // the answer was to close): what the question promises must still hold when it is answered.
  std::function<void(bool asking)> on_close_question;

  // The page's web process ended ("crashed", "memory_limit" or "terminated"); the page is loaded
  // again once this returns.
  std::function<void(std::string_view reason)> on_page_process_ended;
  // The window's page starts loading (the first time, or again): what the page before it held
  // is gone.
  std::function<void()> on_page_loading;
};

// Creates the window when the loop starts (its data folder, when kept, made through `env`), runs
// the loop until the window closes; returns the process exit code (0), or 101 with `error` set
// when the shell cannot start.
int run_desktop(env::Env& env, const DesktopConfig& config, DesktopHooks hooks, std::string& error);

// Runs `fn` on the main loop.
void post_to_main(std::function<void()> fn);

// Closes the window to restart into an installed update. With no work running it closes at once;
// otherwise the user is asked first, as when closing: "Stop and restart" stops the work as closing
// does, "Wait for the work" leaves the window open and closes it once the work has finished (a
// close by the user meanwhile is a plain close). Any thread.
void restart_desktop();
// Whether the window closed for a restart (after `run_desktop` returned).
bool desktop_closed_for_restart();

// The page's answer to question `number` of the window (`close` true: stop the work and close or
// restart now). False when that question is not the one being asked. Main thread.
bool answer_close_question(std::uint64_t number, bool close);

// Delivers events (each a name and its JSON payload), in order, to every web view's page
// listeners: one hand-over to the main thread for all of them.
void emit_to_webviews(std::vector<std::pair<std::string, std::string>> events);

// A native message box: kind "message" (answers nothing), "confirm" or "ask" (answers true/false).
// Main thread only; `done` runs on the main thread.
void show_message_box(std::string_view kind, std::string_view title, std::string_view text,
                      std::function<void(bool)> done);

// The page script installed in the top frame of every page before its own scripts.
std::string_view bridge_page_script();

}  // namespace kv::platform
