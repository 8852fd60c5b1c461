// Which built-in service commands ("plugin:<service>|<command>") the page of a window may call,
// and the file-system scope of that service. Fixed at build time, read-only; any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::context {

enum class ExecContext { Local, Remote };

struct Grant {
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels; empty: any
  ExecContext context = ExecContext::Local;
  std::optional<std::string> scope;
};

struct Scope {
  std::vector<std::string> allow, deny;
};

struct PermissionSets {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, Scope> command_scopes;
  std::map<std::string, Scope> service_scopes;
  bool app_commands_gated = false;

  // Admits a command request of the page. Built-in service commands need a matching grant and
  // no matching denial; the program's own commands pass unless `app_commands_gated`.
  std::expected<void, std::string> check(std::string_view command, std::string_view window_label,
                                         std::string_view webview_label, ExecContext ctx) const;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

std::string acl_refusal_text(std::string_view command);

// '*' matches any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

// The sets of the main window.
PermissionSets main_window_permissions();

}  // namespace kv::context
