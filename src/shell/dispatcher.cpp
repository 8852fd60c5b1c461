#include "shell/dispatcher.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "core/os_error.h"
#include "env/staged_output.h"
#include "shell/command.h"
#include "shell/running_work.h"
#include "shell/services.h"
#include "telemetry/log.h"

namespace kv::shell {

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// Calls the handler; whatever it throws is answered as the command's failure.
Reply guarded(const Command& cmd, const Args& a, App& app) {
  std::string what;
  try {
    return cmd.handler(a, app);
  } catch (const std::bad_alloc&) {
    what = os_error_message(ENOMEM);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  telemetry::log_event(telemetry::Level::Error, "command_failed",
                       {{"command", std::string(cmd.name)}, {"error", what}});
  return std::unexpected(failed_text(cmd.name, what));
}

}  // namespace

std::string failed_text(std::string_view name, std::string_view what) {
  return "Command " + std::string(name) + " failed: " + std::string(what);
}

bool Dispatcher::invoke_handler(const std::string& name, std::optional<json::Value> args, Responder respond) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  run(*cmd, std::move(args), std::move(respond));
  return true;
}

void Dispatcher::run(const Command& cmd, std::optional<json::Value> args, Responder respond) {
  if (cmd.kind == Kind::Sync) {
    Args a(cmd.name, args ? &*args : nullptr);
    Reply reply = guarded(cmd, a, app_);
    app_.flush_events();
    respond(std::move(reply));
    return;
  }
  auto held = std::make_shared<std::optional<json::Value>>(std::move(args));
  // Long work counts as running from now until its answer has gone out, with what its arguments
  // name and what becomes of the files it writes. Once the program is closing none starts: the
  // page, which may take the next step of its road just after the close was confirmed, is told so.
  std::shared_ptr<env::OutputWatcher> working;
  if (auto kind = work_kind_of_command(cmd.name)) {
    auto begun = app_.services.running_work.begin(*kind, work_subject_of(cmd.name, *held ? &**held : nullptr));
    if (!begun) {
      telemetry::log_event(telemetry::Level::Info, "command_refused_closing", {{"command", std::string(cmd.name)}});
      respond(std::unexpected(std::move(begun.error())));
      return;
    }
    working = std::move(*begun);
  }
  // The responder is shared with the task, so that a command the system refuses a thread for is
  // answered here, with the refusal.
  auto answer = std::make_shared<Responder>(std::move(respond));
  auto started = pool_.spawn([cmd, held, answer, working, &app = app_]() mutable {
    // Memory refused around the handler (or for its answer) still answers, with a short text.
    const auto refused_memory = [&] { return Reply(std::unexpected(failed_text(cmd.name, os_error_message(ENOMEM)))); };
    Reply reply;
    try {
      Args a(cmd.name, *held ? &**held : nullptr);
      std::optional<env::WatchOutputs> watch;
      if (working) watch.emplace(working);
      reply = guarded(cmd, a, app);
    } catch (const std::bad_alloc&) {
      reply = refused_memory();
    }
    // The events the command emitted go before its answer, with no wait for the next batch.
    app.flush_events();
    try {
      (*answer)(reply);
    } catch (const std::bad_alloc&) {
      (*answer)(refused_memory());
    }
    working.reset();
  });
  if (started) return;
  telemetry::log_event(telemetry::Level::Error, "command_failed",
                       {{"command", std::string(cmd.name)}, {"error", started.error()}});
  (*answer)(std::unexpected(std::move(started.error())));
}

void Dispatcher::dispatch(const std::string& name, std::optional<json::Value> args, Responder respond) {
  auto fallback = respond;
  if (!invoke_handler(name, std::move(args), std::move(respond))) fallback(std::unexpected(not_found_text(name)));
}

}  // namespace kv::shell
