/*
 * Checks the permission table built for the main window: which commands it lets through, how large
 * it is, and how denials and gating change its answers. A check takes the command, the window and
 * the local or remote context, and gives either a value or an error text that names the command.
 * Each test builds its own table, so the changes made in the last one don't reach the others.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

using namespace kv::context;

TEST(Permissions, MainWindowDecisions) {
  auto sets = main_window_permissions();
  struct Case {
    const char* command;
    const char* window;
    ExecContext ctx;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", ExecContext::Local, true},
      {"plugin:event|listen", "main", ExecContext::Local, true},
      {"plugin:event|unlisten", "main", ExecContext::Local, true},
      {"plugin:app|version", "main", ExecContext::Local, true},
      {"plugin:fs|read_file", "main", ExecContext::Local, true},
      {"plugin:dialog|open", "settings", ExecContext::Local, false},
      {"plugin:event|listen", "settings", ExecContext::Local, false},
      {"plugin:dialog|open", "main", ExecContext::Remote, false},
      {"plugin:opener|open_url", "main", ExecContext::Local, false},
      {"plugin:opener|open_path", "main", ExecContext::Local, false},
      {"plugin:http|fetch", "main", ExecContext::Local, false},
      {"plugin:shell|execute", "main", ExecContext::Local, false},
      {"plugin:dialog|open ", "main", ExecContext::Local, false},
      {"plugin:Dialog|open", "main", ExecContext::Local, false},
      // The program's own commands are not gated.
      {"load_config", "main", ExecContext::Local, true},
      {"load_config", "other", ExecContext::Remote, true},
  };
  // A command needs an exact match: the rows with a trailing blank or a capital D are refused
  // although "plugin:dialog|open" is granted. The window and the context must match the grant as
  // well.
  for (const auto& c : cases) {
    auto r = sets.check(c.command, c.window, c.window, c.ctx);
    EXPECT_EQ(r.has_value(), c.allowed) << c.command << " from " << c.window;
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(Permissions, AllowedMapShape) {
  auto sets = main_window_permissions();
  EXPECT_EQ(sets.allowed.size(), 105u);
  std::size_t doubled = 0;
  // The comparison adds 0 or 1, so this counts the keys that hold exactly two grants.
  for (const auto& [key, grants] : sets.allowed) doubled += grants.size() == 2;
  EXPECT_EQ(doubled, 6u);
  EXPECT_EQ(sets.allowed.at("plugin:fs|read_file").size(), 2u);
  EXPECT_TRUE(sets.denied.empty());
  EXPECT_EQ(sets.service_scopes.at("fs").allow.back(), "$HOME/OneDrive*/**/*");
}

TEST(Permissions, DenialWinsOverGrant) {
  auto sets = main_window_permissions();
  // The pattern "ma*" covers "main". The grant for the command stays in the table, yet the denial
  // decides.
  sets.denied["plugin:dialog|open"].push_back({{"ma*"}, {}, ExecContext::Local, std::nullopt});
  EXPECT_FALSE(sets.check("plugin:dialog|open", "main", "main", ExecContext::Local));
  // Denials are kept per command, so a sibling command of the same plugin is still allowed.
  EXPECT_TRUE(sets.check("plugin:dialog|save", "main", "main", ExecContext::Local));
  // With gating on, a program command needs a grant like the plugin commands do. This one has none
  // and is refused, though the same call passes while the flag is off.
  sets.app_commands_gated = true;
  EXPECT_FALSE(sets.check("load_config", "main", "main", ExecContext::Local));
}
