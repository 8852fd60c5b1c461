// The page's command channel (see bridge_script.cpp): one text "<channel>:<id>:<JSON>" in, read
// while the message signal runs; the answer goes back later as a script that settles the page's
// promise. No JavaScript value of the message is kept, and none is made for the answer: such
// values belong to a JavaScript context that WebKit releases after a few idle seconds, and an
// answer built in a released context corrupts the host's JavaScript heap.
#include <cctype>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/desktop_shell.h"

namespace kv::platform::detail {

namespace {

struct Header {
  std::string channel;
  std::uint64_t id = 0;
  std::size_t length = 0;  // of "<channel>:<id>:"
};

std::optional<Header> split(std::string_view text) {
  auto first = text.find(':');
  if (first == std::string_view::npos || first == 0 || first > 64) return std::nullopt;
  auto second = text.find(':', first + 1);
  if (second == std::string_view::npos || second == first + 1 || second - first > 16) return std::nullopt;
  Header h;
  h.channel = std::string(text.substr(0, first));
  for (char c : h.channel)
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  for (char c : text.substr(first + 1, second - first - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    h.id = h.id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  h.length = second + 1;
  return h;
}

// The view an answer goes to, held weakly: a view that has gone by then gets no answer.
struct ReplyTarget {
  GWeakRef view;
  std::string channel;
  std::uint64_t id;
  ReplyTarget(WebKitWebView* v, std::string ch, std::uint64_t i) : channel(std::move(ch)), id(i) {
    g_weak_ref_init(&view, v);
  }
  ~ReplyTarget() { g_weak_ref_clear(&view); }
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;
};

void settle(const ReplyTarget& target, const std::string& envelope) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&target.view)));
  if (!view) return;
  json::Writer w;
  w.string(target.channel);
  std::string script = "window.__TABULO_INTERNALS__&&window.__TABULO_INTERNALS__.settle(" + w.take() + "," +
                       std::to_string(target.id) + ",";
  json::Writer text;
  text.string(envelope);
  script += text.take();
  script += ");";
  run_page_script(view, script);
  g_object_unref(view);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string text(raw);
  g_free(raw);
  auto header = split(text);
  if (!header) return;  // not from our page script: nobody waits for an answer
  text.erase(0, header->length);

  auto target = std::make_shared<ReplyTarget>(view, std::move(header->channel), header->id);
  auto reply = [target](std::string envelope) {
    post_to_main([target, envelope = std::move(envelope)] { settle(*target, envelope); });
  };
  Shell& s = shell();
  if (!s.hooks.on_message) return reply(R"({"err":"The program is not ready"})");
  const char* page = webkit_web_view_get_uri(view);
  s.hooks.on_message(std::move(text), page ? page : "", s.config.window_label, std::move(reply));
}

}  // namespace

void connect_page_messages(WebKitUserContentManager* ucm, WebKitWebView* view) {
  webkit_user_content_manager_register_script_message_handler(ucm, "invoke");
  g_signal_connect(ucm, "script-message-received::invoke", G_CALLBACK(on_message), view);
}

}  // namespace kv::platform::detail
