// The program's named commands: their kind (run at once on the main thread, or as a task) and
// handler. Each subsystem's command file adds its rows; the dispatcher serves exactly these names.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/args.h"

namespace kv::shell {

enum class Kind { Sync, Async };
using Handler = Reply (*)(const Args&, App&);

struct Command {
  std::string_view name;
  Kind kind;
  Handler handler;
};

// All commands, in table order.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Per-subsystem command rows.
void add_config_commands(std::vector<Command>&);
void add_dialog_commands(std::vector<Command>&);
void add_file_commands(std::vector<Command>&);
void add_telemetry_commands(std::vector<Command>&);
void add_network_commands(std::vector<Command>&);
void add_source_commands(std::vector<Command>&);
void add_database_commands(std::vector<Command>&);
void add_protect_commands(std::vector<Command>&);
void add_export_commands(std::vector<Command>&);
void add_upload_commands(std::vector<Command>&);
void add_import_commands(std::vector<Command>&);
void add_update_commands(std::vector<Command>&);

}  // namespace kv::shell
