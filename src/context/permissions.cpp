/*
 * Decides whether a page may run a command and builds the permission sets of the main window. A
 * check looks the full command name up in the map of grants and compares execution context, window
 * label and web-view label; the map of denials is searched the same way and wins over a grant. The
 * main window's sets hold grants only, so a service command is refused there because no grant
 * fits, not because a denial does.
 */
#include "context/permissions.h"

#include <initializer_list>

namespace kv::context {

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Runs without recursion by remembering only the latest '*'. On a mismatch that star takes one
// more character and matching resumes just after it. For "a*c" against "abcc" the star first takes
// nothing, then "b", which leaves a "c" over, then "bc", and the match succeeds.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars may stand for nothing, but other pattern characters left over fail: "main?"
  // does not match "main".
  return pi == p.size();
}

namespace {

// The context must be equal, and one window pattern must match. The two lists treat emptiness
// differently: a grant without window patterns matches no window, while one without web-view
// patterns matches every web view. The grant's scope plays no part in the result.
bool grant_matches(const Grant& g, std::string_view window, std::string_view webview, ExecContext ctx) {
  if (g.context != ctx) return false;
  bool win = false;
  for (const auto& w : g.windows) win = win || glob_match(w, window);
  if (!win) return false;
  if (g.webviews.empty()) return true;
  for (const auto& w : g.webviews)
    if (glob_match(w, webview)) return true;
  return false;
}

bool any_match(const std::map<std::string, std::vector<Grant>>& m, std::string_view command, std::string_view window,
               std::string_view webview, ExecContext ctx) {
  // The command is an exact key, not a pattern. Grants under one key are alternatives, so one that
  // fits is enough.
  auto it = m.find(std::string(command));
  if (it == m.end()) return false;
  for (const auto& g : it->second)
    if (grant_matches(g, window, webview, ctx)) return true;
  return false;
}

}  // namespace

std::expected<void, std::string> PermissionSets::check(std::string_view command, std::string_view window,
                                                       std::string_view webview, ExecContext ctx) const {
  // While gating is off, a command without the prefix passes before either map is read, so even a
  // denial listed for it has no effect. With gating on, it needs a grant under its own name.
  if (!command.starts_with(kPluginPrefix) && !app_commands_gated) return {};
  // A denial counts only if it fits this same window, web view and context; one written for
  // another window leaves this grant in force.
  if (any_match(allowed, command, window, webview, ctx) && !any_match(denied, command, window, webview, ctx)) return {};
  return std::unexpected(acl_refusal_text(command));
}

PermissionSets main_window_permissions() {
  PermissionSets s;
  // Covers every web view of the window labelled "main", in the local context only; a request with
  // the remote context never matches it.
  const Grant main_local{{"main"}, {}, ExecContext::Local, std::nullopt};
  auto allow = [&](std::string_view service, std::initializer_list<std::string_view> commands) {
    // The key must have the exact form that check() receives: service "app" with command "name"
    // becomes "plugin:app|name". Grants are appended, so a repeated command gains a second equal
    // grant and the outcome stays the same.
    for (auto c : commands) s.allowed["plugin:" + std::string(service) + "|" + std::string(c)].push_back(main_local);
  };
  allow("app", {"bundle_type", "identifier", "name", "shell_version", "version"});
  allow("dialog", {"ask", "confirm", "message", "open", "save"});
  allow("event", {"emit", "emit_to", "listen", "unlisten"});
  allow("fs", {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
               "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write", "write_file"});
  allow("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  allow("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
  allow("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  allow("resources", {"close"});
  allow("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                 "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  allow("updater", {"check", "download_and_install"});
  allow("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  allow("window", {"available_monitors",
                   "current_monitor",
                   "cursor_position",
                   "get_all_windows",
                   "inner_position",
                   "inner_size",
                   "internal_toggle_maximize",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "monitor_from_point",
                   "outer_position",
                   "outer_size",
                   "primary_monitor",
                   "scale_factor",
                   "theme",
                   "title"});
  // Two permissions of the window grant these.
  for (auto k : {"plugin:dialog|open", "plugin:dialog|save", "plugin:fs|exists", "plugin:fs|mkdir",
                 "plugin:fs|read_dir", "plugin:fs|read_file"})
    s.allowed[k].push_back(main_local);
  // Stored as patterns with the `$` names unexpanded. check() does not read scopes; it decides by
  // command, labels and context.
  s.service_scopes["fs"].allow = {"$DOCUMENT/*", "$DESKTOP/*", "$DOWNLOAD/*", "$HOME/*", "$HOME/OneDrive*/**/*"};
  return s;
}

}  // namespace kv::context
