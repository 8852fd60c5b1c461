// GTK 3 + WebKitGTK implementation of the desktop window (see desktop.h).
#include <glib-unix.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json.h"
#include "env/env.h"
#include "platform/desktop_shell.h"

namespace kv::platform {

using namespace detail;

namespace detail {

namespace {
Shell* g_shell = nullptr;             // main thread only
std::vector<WebKitWebView*> g_views;  // main thread only
}  // namespace

Shell& shell() { return *g_shell; }

namespace {

// The scripts on their way to one view's page. One batch runs at a time: whatever is queued
// while it runs goes out as the next batch, in order, as one evaluation. A page that takes in
// events more slowly than work sends them (an export reports every 100 rows) then takes in many
// at a time, instead of falling further behind with one evaluation, and one rendering, per event.
// An evaluation answers before the promise continuations its scripts started have run (they run
// at the end of the page's task), so a callback waiting for scripts runs only once a later
// evaluation has answered too.
using Callbacks = std::vector<std::function<void()>>;
struct PageQueue {
  std::string pending;
  Callbacks waiting;  // registered after the pending scripts (or after those already sent)
  Callbacks ready;    // the scripts before them have run, with their continuations, once the next evaluation answers
  bool in_flight = false;
};

struct Batch {
  Callbacks ready;  // run when this evaluation answers
  Callbacks next;   // ready once this evaluation has answered
};

constexpr const char* kQueueKey = "kv-page-queue";

PageQueue& queue_of(WebKitWebView* view) {
  auto* q = static_cast<PageQueue*>(g_object_get_data(G_OBJECT(view), kQueueKey));
  if (!q) {
    q = new PageQueue();
    g_object_set_data_full(G_OBJECT(view), kQueueKey, q, [](gpointer p) { delete static_cast<PageQueue*>(p); });
  }
  return *q;
}

void send_batch(WebKitWebView* view);

void on_batch_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Batch> batch(static_cast<Batch*>(data));
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);  // a script that failed, or a page that went: the next batch goes out all the same
  auto* view = WEBKIT_WEB_VIEW(source);
  PageQueue& q = queue_of(view);
  q.in_flight = false;
  for (auto& fn : batch->next) q.ready.push_back(std::move(fn));
  for (auto& fn : batch->ready) fn();
  // A view whose window has gone (closing) runs nothing more.
  if (std::find(g_views.begin(), g_views.end(), view) != g_views.end()) send_batch(view);
}

void send_batch(WebKitWebView* view) {
  PageQueue& q = queue_of(view);
  if (q.in_flight || (q.pending.empty() && q.waiting.empty() && q.ready.empty())) return;
  q.in_flight = true;
  auto* batch = new Batch{std::exchange(q.ready, {}), {}};
  std::string script = std::exchange(q.pending, std::string());
  // Callbacks waiting behind scripts sent earlier are ready with this evaluation; those behind
  // scripts of this one, with the one after it.
  for (auto& fn : std::exchange(q.waiting, {})) (script.empty() ? batch->ready : batch->next).push_back(std::move(fn));
  if (script.empty()) script = "0";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_batch_done, batch);
}

}  // namespace

void run_page_script(WebKitWebView* view, const std::string& script) {
  PageQueue& q = queue_of(view);
  q.pending += script;
  q.pending += '\n';
  send_batch(view);
}

void after_page_scripts(WebKitWebView* view, std::function<void()> fn) {
  queue_of(view).waiting.push_back(std::move(fn));
  send_batch(view);
}

void finish_loop() {
  if (g_shell->exited) return;
  g_shell->exited = true;
  if (g_shell->hooks.on_exit) g_shell->hooks.on_exit();
  gtk_main_quit();
}

}  // namespace detail

namespace {

// ---- main-loop posting ----

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- the custom scheme ----

std::string_view path_of(std::string_view uri, std::string_view scheme, bool& own_host) {
  // scheme://host/path?query
  auto rest = uri.substr(scheme.size() + 3);
  auto slash = rest.find('/');
  auto host = rest.substr(0, slash);
  own_host = host == "localhost";
  return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  Shell* s = g_shell;
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  bool own_host = false;
  auto path = path_of(uri, s->config.scheme, own_host);
  SchemeResponse r;
  if (own_host && s->hooks.serve) {
    r = s->hooks.serve(path);
  } else {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "Not found";
  }
  auto* copy = g_memdup2(r.body.data(), r.body.size());
  GBytes* bytes = g_bytes_new_take(copy, r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_own_uri(std::string_view uri) {
  const std::string& start = g_shell->config.start_uri;
  auto origin_end = start.find('/', start.find("://") + 3);
  std::string_view origin = std::string_view(start).substr(0, origin_end);
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

// Only the program's own pages are shown; every other address is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// ---- script dialogs (prompt, leave-page question) ----

void on_native_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<WebKitScriptDialog*>(data);
  bool ok = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  switch (webkit_script_dialog_get_dialog_type(d)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(d, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(dialog), "entry"));
      if (ok && entry) webkit_script_dialog_prompt_set_text(d, gtk_entry_get_text(entry));
      break;
    }
    default:
      break;
  }
  webkit_script_dialog_close(d);
  webkit_script_dialog_unref(d);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* d, gpointer) {
  // Under automation the WebDriver session reads and answers the page's boxes.
  if (g_shell->config.automation) return FALSE;
  auto type = webkit_script_dialog_get_dialog_type(d);
  bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(g_shell->window), GTK_DIALOG_MODAL, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(d));
  gtk_window_set_title(GTK_WINDOW(dialog), g_shell->config.title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(d));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry);
    g_object_set_data(G_OBJECT(dialog), "entry", entry);
  }
  webkit_script_dialog_ref(d);
  g_signal_connect(dialog, "response", G_CALLBACK(on_native_dialog_response), d);
  gtk_widget_show_all(dialog);
  return TRUE;
}

// ---- automation (tests only) ----

WebKitWebView* create_main_view();

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  return g_shell->view ? g_shell->view : create_main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tabulo");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- window ----

void on_window_destroy(GtkWidget*, gpointer) {
  std::erase(g_views, g_shell->view);
  g_shell->view = nullptr;
  g_shell->window = nullptr;
  g_shell->close_state = CloseState::Closing;
  finish_loop();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  page_loading_while_asking();
  if (g_shell->hooks.on_page_loading) g_shell->hooks.on_page_loading();
}

// The page or a WebDriver session asked to close the view: close the window with it, as the
// window's own close button does.
void on_view_close(WebKitWebView*, gpointer) { request_close(false); }

// A termination request from the session or the system: running work is stopped without a
// question, then the loop ends the normal way.
gboolean on_terminate(gpointer) {
  if (g_shell->window)
    request_close(true);
  else
    finish_loop();
  return G_SOURCE_CONTINUE;
}

void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

WebKitWebView* create_main_view() {
  Shell* s = g_shell;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script(bridge_page_script());
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // No GL compositor where only a software rasteriser would run it (rendering.h).
  webkit_settings_set_hardware_acceleration_policy(settings, s->config.accelerated
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s->context, "user-content-manager",
                                            ucm, "settings", settings, "is-controlled-by-automation",
                                            s->config.automation ? TRUE : FALSE, nullptr));
  connect_page_messages(ucm, view);
  g_object_unref(settings);
  g_object_unref(ucm);  // the view holds it
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  connect_page_process(view);
  s->view = view;
  g_views.push_back(view);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s->window = win;
  gtk_window_set_title(GTK_WINDOW(win), s->config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), s->config.width, s->config.height);
  if (s->config.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (!s->config.icon_rgba.empty()) {
    auto* pixels = static_cast<guchar*>(g_memdup2(s->config.icon_rgba.data(), s->config.icon_rgba.size()));
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, s->config.icon_width,
                                               s->config.icon_height, s->config.icon_width * 4, free_pixels, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_window_delete), nullptr);
  if (s->config.maximized) gtk_window_maximize(GTK_WINDOW(win));
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(view, s->config.start_uri.c_str());
  return view;
}

gboolean on_loop_ready(gpointer) {
  if (!g_shell->view) create_main_view();
  if (g_shell->hooks.on_ready) g_shell->hooks.on_ready();
  return G_SOURCE_REMOVE;
}

WebKitWebContext* make_context(env::Env& env, const DesktopConfig& c) {
  WebKitWebsiteDataManager* data = nullptr;
  if (!c.data_dir.empty()) {
    (void)env.create_private_directories(c.data_dir);
    std::string dir = c.data_dir.string(), cache = c.cache_dir.empty() ? dir + "/cache" : c.cache_dir.string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  if (!c.data_dir.empty()) {
    std::string cookies = (c.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(ctx, c.scheme.c_str(), serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, c.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, c.scheme.c_str());
  if (c.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return ctx;
}

void on_box_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<std::function<void(bool)>*>(data);
  bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(yes);
  delete done;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

void emit_to_webviews(std::vector<std::pair<std::string, std::string>> events) {
  post_to_main([events = std::move(events)] {
    std::string script;
    for (const auto& [event, payload] : events) {
      json::Writer name;
      name.string(event);
      script += "window.__TABULO_INTERNALS__&&window.__TABULO_INTERNALS__.deliver(" + name.str() + "," +
                (payload.empty() ? std::string("null") : payload) + ");\n";
    }
    for (auto* v : g_views) run_page_script(v, script);
  });
}

void show_message_box(std::string_view kind, std::string_view title, std::string_view text,
                      std::function<void(bool)> done) {
  bool question = kind != "message";
  GtkWindow* parent = g_shell && g_shell->window ? GTK_WINDOW(g_shell->window) : nullptr;
  std::string body(text);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GTK_DIALOG_MODAL, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      kind == "ask" ? GTK_BUTTONS_YES_NO : (question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK), "%s", body.c_str());
  std::string t = title.empty() && g_shell ? g_shell->config.title : std::string(title);
  gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), new std::function<void(bool)>(std::move(done)));
  gtk_widget_show_all(dialog);
}

void restart_desktop() {
  post_to_main([] {
    if (g_shell->window) return request_restart();
    g_shell->close_for = CloseFor::Restart;
    finish_loop();
  });
}

bool desktop_closed_for_restart() { return g_shell && g_shell->exited && g_shell->close_for == CloseFor::Restart; }

int run_desktop(env::Env& env, const DesktopConfig& config, DesktopHooks hooks, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return 101;
  }
  // Remote inspection is the WebDriver channel: it stays closed unless started for automation.
  if (!config.automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  static Shell the_shell;
  the_shell.config = config;
  the_shell.hooks = std::move(hooks);
  g_shell = &the_shell;
  the_shell.context = make_context(env, config);
  g_idle_add(on_loop_ready, nullptr);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  g_unix_signal_add(SIGINT, on_terminate, nullptr);
  gtk_main();
  return 0;
}

}  // namespace kv::platform
