// When the web process behind the view ends (a crash, the system's memory limit): the page is
// loaded again, and the host is told so that the reloaded page can say what happened. A page that
// keeps losing its process is not reloaded for ever: after a few restarts in a short time the
// window shows a short page of its own with a link to try again.
#include "platform/desktop_shell.h"

namespace kv::platform::detail {

namespace {

constexpr std::size_t kRestartsBeforeGivingUp = 3;
constexpr auto kRestartWindow = std::chrono::minutes(2);

const char* reason_code(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory_limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated";
  }
  return "unknown";
}

std::string gave_up_page(const std::string& start_uri) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kestrow Vantel Tabulo</title></head>"
         "<body style=\"font-family: sans-serif; margin: 3em; max-width: 40em; line-height: 1.5\">"
         "<h1 style=\"font-size: 1.4em\">The window's page keeps stopping</h1>"
         "<p>The page of this window stopped unexpectedly several times in a row, so it was not loaded "
         "again. Work that was already running in the background goes on.</p>"
         "<p><a href=\"" +
         start_uri + "\">Load the page again</a></p></body></html>";
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  Shell& s = shell();
  if (s.close_state == CloseState::Closing || s.exited) return;
  if (s.hooks.on_page_process_ended) s.hooks.on_page_process_ended(reason_code(reason));

  const auto now = std::chrono::steady_clock::now();
  while (!s.page_restarts.empty() && now - s.page_restarts.front() > kRestartWindow) s.page_restarts.pop_front();
  s.page_restarts.push_back(now);
  if (s.page_restarts.size() > kRestartsBeforeGivingUp) {
    const std::string page = gave_up_page(s.config.start_uri);
    webkit_web_view_load_alternate_html(view, page.c_str(), s.config.start_uri.c_str(), nullptr);
    return;
  }
  // A page that had not got as far as its address yet starts from the beginning.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && std::string_view(uri).starts_with(s.config.scheme + "://"))
    webkit_web_view_reload(view);
  else
    webkit_web_view_load_uri(view, s.config.start_uri.c_str());
}

}  // namespace

void connect_page_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

}  // namespace kv::platform::detail
