// Closing the window while work runs. The host says whether anything needs a question
// (`close_question`); if so, the question is put to the user before the window goes:
//  - as the page's own dialog (the "close-question" event, answered by `answer_close_question`),
//    so that it appears where the user is working and its buttons say what they do;
//  - natively, when the page cannot show it: its process has ended, it does not respond, no page
//    listens for the question, it has not taken the question after a few seconds, or it is loaded
//    again while asking. A page that was only late shows the question too once it takes it, and
//    the first answer, in either dialog, counts.
// Keeping the work ("Keep working") leaves everything as it was. Closing anyway has the host stop
// the work (`stop_for_close`), shows that the program is stopping, waits until the work has wound
// down (`still_stopping`, at most kStopLimit; a stopped upload finishes its archive's fingerprint
// within it), tells the host (`work_stopped`), lets the page take in the last answers, then
// closes. A termination signal closes the same way without asking.
// A restart into an installed update (`request_restart`) asks the same question in its own words:
// stopping stops the work the same way and closes for the restart; waiting for the work keeps
// everything running and closes for the restart once the work has finished.
#include "core/json.h"
#include "core/record.h"
#include "platform/desktop_shell.h"

namespace kv::platform::detail {

namespace {

constexpr auto kStopLimit = kCloseStopLimit;
constexpr guint kPageQuestionGraceMs = 4000;
constexpr guint kPollMs = 100;
constexpr guint kLastAnswersMs = 3000;
constexpr guint kRestartPollMs = 500;

void begin_stop();
void wait_for_work_then_restart();

// The question as one text, for the native dialog.
std::string question_text(const records::CloseQuestion& q) {
  std::string text = q.intro;
  for (const auto& line : q.lines) text += "\n\u2022 " + line;
  return text + "\n\n" + q.ask;
}

// A script that hands `q` to the page's listeners and answers whether any took it.
std::string deliver_script(const records::CloseQuestion& q) {
  return "(function(){var t=window.__TABULO_INTERNALS__;return !!(t&&t.deliver(\"" +
         std::string(records::kCloseQuestionEvent.name) + "\"," + rec::to_json(q) + "));})()";
}

// The page's dialog of the question being asked goes (answered natively, or answered already).
void withdraw_page_question() {
  Shell& s = shell();
  if (!s.view) return;
  records::CloseQuestion gone = s.close_question;
  gone.number = s.ask_number;
  gone.open = false;
  run_page_script(s.view, deliver_script(gone));
}

void drop_native_question(Shell& s) {
  if (!s.native_question) return;
  GtkWidget* d = std::exchange(s.native_question, nullptr);
  gtk_widget_destroy(d);
}

void question_answered() {
  Shell& s = shell();
  if (s.hooks.on_close_question) s.hooks.on_close_question(false);
}

void answered(bool close) {
  Shell& s = shell();
  if (s.close_state != CloseState::Asking) return;
  drop_native_question(s);
  withdraw_page_question();
  s.close_question = {};
  s.page_question_shown = false;
  if (!close) {
    s.close_state = CloseState::Open;
    if (s.close_for == CloseFor::Restart) wait_for_work_then_restart();
    return question_answered();
  }
  begin_stop();
  question_answered();
}

void on_native_answer(GtkDialog* dialog, gint response, gpointer) {
  Shell& s = shell();
  if (s.native_question != GTK_WIDGET(dialog)) return;
  answered(response == GTK_RESPONSE_ACCEPT);
}

// A mnemonic label: "_" before the first letter, and a "_" of its own doubled.
std::string mnemonic(const std::string& label) {
  std::string out = "_";
  for (char c : label) out += c == '_' ? std::string("__") : std::string(1, c);
  return out;
}

void ask_natively() {
  Shell& s = shell();
  if (s.native_question || s.close_state != CloseState::Asking) return;
  s.page_question_shown = false;
  GtkWidget* d =
      gtk_message_dialog_new(s.window ? GTK_WINDOW(s.window) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question_text(s.close_question).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), mnemonic(s.close_question.keep).c_str(), GTK_RESPONSE_CANCEL,
                         mnemonic(s.close_question.stop).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(d), s.close_question.title.c_str());
  g_signal_connect(d, "response", G_CALLBACK(on_native_answer), nullptr);
  s.native_question = d;
  gtk_widget_show_all(d);
}

// The page has taken the question (or could not). `data` is the question's number.
void on_page_took(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  Shell& s = shell();
  if (GPOINTER_TO_UINT(data) != s.ask_number || s.close_state != CloseState::Asking) return;
  if (s.native_question) return;  // the native question took over; it decides
  if (!taken) return ask_natively();
  s.page_question_shown = true;
}

gboolean on_page_question_late(gpointer data) {
  Shell& s = shell();
  if (GPOINTER_TO_UINT(data) == s.ask_number && s.close_state == CloseState::Asking && !s.page_question_shown)
    ask_natively();
  return G_SOURCE_REMOVE;
}

void ask() {
  Shell& s = shell();
  ++s.ask_number;
  s.page_question_shown = false;
  s.close_question.number = s.ask_number;
  s.close_question.open = true;
  if (!s.view) return ask_natively();
  // A page that does not respond now may take the question later: it is handed over all the same.
  const std::string script = deliver_script(s.close_question);
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_page_took, GUINT_TO_POINTER(s.ask_number));
  if (!webkit_web_view_get_is_web_process_responsive(s.view)) return ask_natively();
  g_timeout_add(kPageQuestionGraceMs, on_page_question_late, GUINT_TO_POINTER(s.ask_number));
}

// ---- stopping ----

void close_now() {
  if (shell().close_state == CloseState::Closing) return;
  destroy_window();
}

gboolean on_last_answers_waited(gpointer) {
  close_now();
  return G_SOURCE_REMOVE;
}

// Answers and events reach the page in the order they were sent: once the scripts sent so far
// have run, the page has taken in every answer of the stopped work (a paused upload's saved
// state). Posted behind the answers already on their way to the main loop, so it waits for them.
void close_after_last_answers() {
  post_to_main([] {
    Shell& s = shell();
    if (!s.view) return close_now();
    after_page_scripts(s.view, close_now);
    g_timeout_add(kLastAnswersMs, on_last_answers_waited, nullptr);
  });
}

gboolean poll_stopped(gpointer) {
  Shell& s = shell();
  if (s.close_state != CloseState::Stopping) return G_SOURCE_REMOVE;
  const bool busy = s.hooks.still_stopping && s.hooks.still_stopping();
  if (busy && std::chrono::steady_clock::now() < s.stop_deadline) return G_SOURCE_CONTINUE;
  if (s.hooks.work_stopped) s.hooks.work_stopped();
  close_after_last_answers();
  return G_SOURCE_REMOVE;
}

gboolean keep_note_open(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

void begin_stop() {
  Shell& s = shell();
  s.close_state = CloseState::Stopping;
  if (s.hooks.stop_for_close) s.hooks.stop_for_close(s.close_for);
  if (s.window) {
    const bool restart = s.close_for == CloseFor::Restart;
    GtkWidget* note = gtk_message_dialog_new(
        GTK_WINDOW(s.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
        restart ? "Stopping the running work before restarting…" : "Stopping the running work before closing…");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(note),
                                             restart ? "The program restarts by itself when the work has stopped."
                                                     : "The window closes by itself when the work has stopped.");
    gtk_window_set_title(GTK_WINDOW(note), s.config.title.c_str());
    g_signal_connect(note, "delete-event", G_CALLBACK(keep_note_open), nullptr);
    s.stopping_note = note;
    gtk_widget_show_all(note);
  }
  s.stop_deadline = std::chrono::steady_clock::now() + kStopLimit;
  g_timeout_add(kPollMs, poll_stopped, nullptr);
}

// ---- a restart that waits for the running work ----

gboolean poll_restart_wait(gpointer) {
  Shell& s = shell();
  if (!s.restart_waiting) return G_SOURCE_REMOVE;
  // While the user is asked about closing, or the work still runs, the restart keeps waiting.
  if (s.close_state != CloseState::Open || (s.hooks.still_stopping && s.hooks.still_stopping()))
    return G_SOURCE_CONTINUE;
  s.restart_waiting = false;
  request_restart();  // asks again should new work have started meanwhile
  return G_SOURCE_REMOVE;
}

void wait_for_work_then_restart() {
  Shell& s = shell();
  s.close_for = CloseFor::Close;  // the window stays; closing it meanwhile is a plain close
  if (s.restart_waiting) return;
  s.restart_waiting = true;
  if (s.hooks.on_restart_waiting) s.hooks.on_restart_waiting();
  g_timeout_add(kRestartPollMs, poll_restart_wait, nullptr);
}

// Asks `for_what`'s question when work runs, else closes at once.
void close_or_ask(CloseFor for_what, bool forced) {
  Shell& s = shell();
  s.close_for = for_what;
  auto question = s.hooks.close_question ? s.hooks.close_question(for_what) : std::nullopt;
  if (!question) return destroy_window();
  s.close_state = CloseState::Asking;
  s.close_question = std::move(*question);
  if (s.hooks.on_close_question) s.hooks.on_close_question(true);
  if (forced) return answered(true);
  ask();
}

}  // namespace

void request_close(bool forced) {
  Shell& s = shell();
  switch (s.close_state) {
    case CloseState::Closing:
    case CloseState::Stopping:
      return;
    case CloseState::Asking:
      if (forced) {
        s.close_for = CloseFor::Close;  // a termination signal ends the program, restart or not
        answered(true);
      } else if (s.native_question) {
        gtk_window_present(GTK_WINDOW(s.native_question));
      }
      return;
    case CloseState::Open:
      break;
  }
  // A restart waiting for the work keeps waiting should the user keep working; closing ends it.
  close_or_ask(CloseFor::Close, forced);
}

void request_restart() {
  Shell& s = shell();
  switch (s.close_state) {
    case CloseState::Closing:
    case CloseState::Stopping:
      return;  // closing already: the installed version starts next time
    case CloseState::Asking:
      // The user is asked about closing: should they keep working, the restart waits for the work.
      if (s.close_for == CloseFor::Close) wait_for_work_then_restart();
      return;
    case CloseState::Open:
      break;
  }
  s.restart_waiting = false;
  close_or_ask(CloseFor::Restart, false);
}

void page_loading_while_asking() {
  Shell& s = shell();
  if (s.close_state == CloseState::Asking && !s.native_question) ask_natively();
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer) {
  request_close(false);
  return TRUE;
}

void destroy_window() {
  Shell& s = shell();
  s.close_state = CloseState::Closing;
  drop_native_question(s);
  if (s.stopping_note) gtk_widget_destroy(std::exchange(s.stopping_note, nullptr));
  if (s.window)
    gtk_widget_destroy(s.window);
  else
    finish_loop();
}

}  // namespace kv::platform::detail

namespace kv::platform {

bool answer_close_question(std::uint64_t number, bool close) {
  detail::Shell& s = detail::shell();
  if (s.close_state != detail::CloseState::Asking || number != s.ask_number) return false;
  detail::answered(close);
  return true;
}

}  // namespace kv::platform
