// The page's side door into the program: one message {"cmd", "args"} in, one envelope
// {"ok": value} or {"err": text} out, exactly once. Built-in service commands ("plugin:...") pass
// the window's permission sets first; the program's own commands go to the dispatcher. Messages
// are accepted only from the program's own pages. Any thread may call `handle`; the reply may come
// from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "core/json.h"
#include "platform/dialog_service.h"
#include "shell/dispatcher.h"

namespace kv::shell {

using EnvelopeReply = std::function<void(std::string envelope_json)>;

// Native services the built-in commands need from the window layer; each answers through the
// responder exactly once. Unset members answer with an error.
struct BridgeServices {
  // kind: "message", "confirm" or "ask"; answers null (message) or a boolean.
  std::function<void(std::string kind, std::string title, std::string text, Responder)> message_box;
};

class Bridge {
 public:
  // File dialogs go to `app.dialogs`; without one (no window) they fail.
  Bridge(App& app, Dispatcher& dispatcher, const context::AppContext& ctx, BridgeServices services = {});

  // `page_uri` is the address of the calling page's top document; `window_label` its window.
  void handle(std::string_view message, std::string_view page_uri, std::string_view window_label, EnvelopeReply reply);

 private:
  void builtin(const std::string& cmd, const json::Value& args, Responder respond);
  void open_dialog(const json::Value& options, Responder respond);

  App& app_;
  Dispatcher& dispatcher_;
  const context::AppContext& ctx_;
  BridgeServices services_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// True when `uri` is a page of the program's own origin.
bool is_own_page(std::string_view uri);

// {"ok": <reply>} or {"err": "<text>"}.
std::string envelope(const Reply& r);

}  // namespace kv::shell
