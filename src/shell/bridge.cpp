/*
 * Turns one JSON message from a page into one JSON answer. `Bridge::handle` checks the page's
 * origin, the message's form and the permissions in that order, then passes the command to
 * `builtin` or to the dispatcher. The answer comes back through a `Responder` whose copies share
 * one `Once`, which wraps it with `envelope` and uses the page's reply channel a single time. A
 * dialog may answer after `handle` has returned, so its callback keeps a responder.
 */
#include "shell/bridge.h"

#include <memory>
#include <mutex>

#include "records/dialog_records.h"

namespace kv::shell {

namespace {

// Answers at most once; a responder dropped unanswered (a lost task) still answers with an error,
// so no page promise stays pending for ever.
class Once {
 public:
  explicit Once(EnvelopeReply r) : reply_(std::move(r)) {}
  // Runs when the last responder copy is gone; after an answer `reply_` is null and nothing more
  // is sent.
  ~Once() {
    if (reply_) reply_(envelope(std::unexpected(std::string("The command ended without an answer"))));
  }
  // The envelope is made before the channel is taken: an answer that cannot be made (memory
  // refused) leaves the channel for another, shorter one.
  void answer(const Reply& r) {
    std::string text = envelope(r);
    EnvelopeReply out;
    {
      // Of two racing answers the first takes the channel and the second finds it null. The call
      // itself is made outside the lock, so a reply that comes back into this object cannot
      // deadlock.
      std::lock_guard lk(mu_);
      out = std::move(reply_);
      // A moved-from std::function has an unspecified state, so it is cleared for the tests here
      // and in the destructor.
      reply_ = nullptr;
    }
    if (out) out(std::move(text));
  }

 private:
  std::mutex mu_;
  EnvelopeReply reply_;
};

Reply err(std::string text) { return std::unexpected(std::move(text)); }

std::string text_arg(const json::Value& args, std::string_view key) {
  const auto* v = args.is_object() ? args.find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

Bridge::Bridge(App& app, Dispatcher& dispatcher, const context::AppContext& ctx, BridgeServices services)
    : app_(app), dispatcher_(dispatcher), ctx_(ctx), services_(std::move(services)) {}

bool is_own_page(std::string_view uri) {
  auto origin = context::kAppOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

// A success is inserted as it stands, so it must already be valid JSON: the reply text null gives
// {"ok":null}. An error is plain text and is written as a JSON string.
std::string envelope(const Reply& r) {
  json::Writer w;
  w.begin_object();
  if (r)
    w.key("ok").raw(*r);
  else
    w.key("err").string(r.error());
  w.end_object();
  return w.take();
}

void Bridge::handle(std::string_view message, std::string_view page_uri, std::string_view window_label,
                    EnvelopeReply reply) {
  auto once = std::make_shared<Once>(std::move(reply));
  Responder respond = [once](Reply r) { once->answer(r); };
  if (!is_own_page(page_uri)) return respond(err("Commands are accepted only from the program's own pages"));

  auto msg = json::parse(message);
  if (!msg || !msg->is_object()) return respond(err("invalid command message"));
  const auto* cmd = msg->find("cmd");
  if (!cmd || !cmd->is_string()) return respond(err("invalid command message: missing command name"));
  const std::string& name = cmd->as_string();
  const auto* a = msg->find("args");
  // Missing or null arguments become an empty object, so a command without arguments may leave
  // them out; any other value, even a list, is passed on unchanged.
  json::Value args = a && !a->is_null() ? *a : json::Value(json::Object{});

  if (auto ok = ctx_.permissions.check(name, window_label, window_label, context::ExecContext::Local); !ok)
    return respond(err(ok.error()));
  if (name.starts_with(context::kPluginPrefix)) return builtin(name, args, std::move(respond));
  dispatcher_.dispatch(name, std::move(args), std::move(respond));
}

void Bridge::builtin(const std::string& cmd, const json::Value& args, Responder respond) {
  auto text = [](std::string_view s) {
    json::Writer w;
    w.string(s);
    return Reply(w.take());
  };
  if (cmd == "plugin:app|version" || cmd == "plugin:app|shell_version") return respond(text(ctx_.version.text()));
  if (cmd == "plugin:app|name") return respond(text(ctx_.product_name));
  if (cmd == "plugin:app|identifier") return respond(text(ctx_.identifier));
  if (cmd == "plugin:app|bundle_type") return respond(Reply("null"));

  if (cmd == "plugin:event|listen") {
    if (text_arg(args, "event").empty()) return respond(err("invalid args `event` for command `listen`"));
    // Drawn from an atomic counter, as `handle` may run on several threads; the first listener
    // gets 1, and no record of it is kept here.
    return respond(Reply(std::to_string(next_listener_++)));
  }
  if (cmd == "plugin:event|unlisten") return respond(Reply("null"));
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    auto event = text_arg(args, "event");
    if (event.empty()) return respond(err("invalid args `event` for command `emit`"));
    // A non-empty event name shows that `args` is an object, so `find` needs no check of its own.
    const auto* p = args.find("payload");
    app_.emit(event, p ? json::to_string(*p) : "null");
    app_.flush_events();
    return respond(Reply("null"));
  }

  if (cmd == "plugin:dialog|message" || cmd == "plugin:dialog|confirm" || cmd == "plugin:dialog|ask") {
    if (!services_.message_box) return respond(err("Message boxes are not available without a window"));
    auto kind = cmd.substr(cmd.find('|') + 1);
    return services_.message_box(kind, text_arg(args, "title"), text_arg(args, "message"), std::move(respond));
  }
  if (cmd == "plugin:dialog|open") {
    const auto* o = args.is_object() ? args.find("options") : nullptr;
    return open_dialog(o ? *o : json::Value(json::Object{}), std::move(respond));
  }
  // Granted to the window but not served by this program.
  respond(err(not_found_text(cmd)));
}

// The page's open dialog: {"directory", "multiple", "filters": [{name, extensions}], "defaultPath",
// "title" (the action the window title names after the program's name)}.
// Answers the chosen path (a list of it when `multiple`), or null when the user cancelled.
void Bridge::open_dialog(const json::Value& options, Responder respond) {
  platform::DialogService* service = app_.dialogs;
  if (!service) return respond(err(std::string(platform::kNoWindowForDialog)));
  auto flag = [&](std::string_view key) {
    const auto* v = options.is_object() ? options.find(key) : nullptr;
    return v && v->is_bool() && v->as_bool();
  };
  platform::DialogRequest request;
  if (auto folder = text_arg(options, "defaultPath"); !folder.empty()) request.starting_folder = folder;
  if (const auto* f = options.is_object() ? options.find("filters") : nullptr; f && f->is_array()) {
    for (const auto& item : f->as_array()) {
      auto filter = rec::from_value<records::FileFilter>(item);
      if (!filter) return respond(err("invalid dialog filter: " + filter.error()));
      request.filters.push_back(std::move(*filter));
    }
  }
  bool multiple = flag("multiple");
  auto kind = flag("directory") ? platform::DialogKind::PickFolder : platform::DialogKind::PickFile;
  auto action = text_arg(options, "title");
  // A folder choice wins over `multiple` for the title, yet its answer is still a list.
  if (action.empty())
    action = kind == platform::DialogKind::PickFolder ? "Select Folder" : multiple ? "Open Files" : "Open File";
  request.title = platform::dialog_title(action);
  // A copy, since `respond` is still needed below if the dialog cannot be shown; both lead to the
  // same `Once`, so at most one answer gets out.
  auto once = std::make_shared<Responder>(respond);
  auto shown = service->show(kind, std::move(request), [once, multiple](std::optional<std::string> path) {
    // At most one path arrives, so `multiple` gives a list of one: /a/b.csv becomes ["/a/b.csv"].
    // A cancel gives null either way.
    json::Writer w;
    if (!path)
      w.null();
    else if (multiple)
      w.begin_array().string(*path).end_array();
    else
      w.string(*path);
    (*once)(Reply(w.take()));
  });
  if (!shown) respond(err(shown.error()));
}

}  // namespace kv::shell
