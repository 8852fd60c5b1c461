#include "shell/dispatcher.h"

#include <memory>

#include "shell/command.h"

namespace kv::shell {

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool Dispatcher::invoke_handler(const std::string& name, std::optional<json::Value> args, Responder respond) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  if (cmd->kind == Kind::Sync) {
    Args a(cmd->name, args ? &*args : nullptr);
    respond(cmd->handler(a, app_));
    return true;
  }
  auto held = std::make_shared<std::optional<json::Value>>(std::move(args));
  pool_.spawn([cmd, held, respond = std::move(respond), &app = app_]() {
    Args a(cmd->name, *held ? &**held : nullptr);
    respond(cmd->handler(a, app));
  });
  return true;
}

void Dispatcher::dispatch(const std::string& name, std::optional<json::Value> args, Responder respond) {
  auto fallback = respond;
  if (!invoke_handler(name, std::move(args), std::move(respond))) fallback(std::unexpected(not_found_text(name)));
}

}  // namespace kv::shell
