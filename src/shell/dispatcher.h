// Routes one command request from the page to its handler: exact, case-sensitive name match;
// synchronous commands run inside the call (main thread), asynchronous ones as tasks that read
// their arguments themselves. Every request is answered exactly once through its responder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/command.h"
#include "shell/task_pool.h"

namespace kv::shell {

// One-time answer channel; may be called from any thread.
using Responder = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(App& app, TaskPool& pool) : app_(app), pool_(pool) {}

  // Returns false, leaving the request unanswered, when the name is not a command.
  // `args` is empty when the request carried a raw byte body instead of JSON.
  bool invoke_handler(const std::string& name, std::optional<json::Value> args, Responder respond);

  // invoke_handler, answering an unknown name with "Command {} not found".
  void dispatch(const std::string& name, std::optional<json::Value> args, Responder respond);

  // Runs one command of the table (or a stand-in in tests). An exception that escapes the
  // handler becomes the command's error answer and a log line; the program goes on.
  void run(const Command& cmd, std::optional<json::Value> args, Responder respond);

 private:
  App& app_;
  TaskPool& pool_;
};

std::string not_found_text(std::string_view name);
// The answer of a command whose handler threw: "Command {} failed: {}".
std::string failed_text(std::string_view name, std::string_view what);

}  // namespace kv::shell
