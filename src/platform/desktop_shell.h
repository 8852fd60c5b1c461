// Inside the GTK desktop window (not for use outside src/platform): the one shell state and the
// steps its parts share. Everything here runs on the main thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace kv::platform::detail {

// Where a request to close the window stands.
enum class CloseState {
  Open,      // no close requested, or the last one was declined
  Asking,    // the question is on the screen
  Stopping,  // the user chose to close: running work is being stopped
  Closing,   // the window is being destroyed
};

struct Shell {
  DesktopConfig config;
  DesktopHooks hooks;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool exited = false;

  CloseState close_state = CloseState::Open;
  CloseFor close_for = CloseFor::Close;   // what the question asks, what the stop is for
  bool restart_waiting = false;           // a restart waits for the running work to finish
  records::CloseQuestion close_question;  // the question being asked, while Asking
  unsigned ask_number = 0;                // tells a late answer to an earlier question apart
  bool page_question_shown = false;       // the page shows it as its own dialog
  GtkWidget* native_question = nullptr;
  GtkWidget* stopping_note = nullptr;
  std::chrono::steady_clock::time_point stop_deadline;

  std::deque<std::chrono::steady_clock::time_point> page_restarts;  // recent ones only
};

Shell& shell();

// Runs a script in the page of `view` (main world), answering nothing. Scripts run in the order
// they were given; those given while earlier ones still run go together as one batch.
void run_page_script(WebKitWebView* view, const std::string& script);
// Runs `fn` once every script given to `view` so far has run (or failed to), with the promise
// continuations it started.
void after_page_scripts(WebKitWebView* view, std::function<void()> fn);

// The window goes away now, and with it the loop (records the exit first).
void destroy_window();
// Ends the loop after the exit hook; once.
void finish_loop();

// ---- page messages (page_messages.cpp) ----
// Connects the command channel of a new view's content manager.
void connect_page_messages(WebKitUserContentManager* ucm, WebKitWebView* view);

// ---- closing (window_close.cpp) ----
// The window manager, the page, a WebDriver session (`forced` false) or a termination signal
// (`forced` true) asks the window to close.
void request_close(bool forced);
// The program asks the window to close for a restart (`restart_desktop`).
void request_restart();
// The window's page starts loading again: a question it was showing goes with it and is asked
// natively.
void page_loading_while_asking();
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer);

// ---- the page's process (page_process.cpp) ----
void connect_page_process(WebKitWebView* view);

}  // namespace kv::platform::detail
