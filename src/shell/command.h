// The program's named commands: their kind (run at once on the main thread, or as a task) and
// handler. Each subsystem's command file adds its rows; the dispatcher serves exactly these names.
#pragma once

#include <algorithm>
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

// Answer of a command whose work is not in this build yet.
Reply not_built(const Args& a);

// A record argument whose fields are not decoded here yet: only its outer shape is checked
// (an object or a positional array), with the record's own expected-text.
template <std::size_t N>
struct RecordName {
  char s[N];
  constexpr RecordName(const char (&a)[N]) { std::copy_n(a, N, s); }
  constexpr std::string_view view() const { return {s, N - 1}; }
};
template <RecordName Name>
struct PendingRecord {
  json::Value value;
};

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
void add_notice_commands(std::vector<Command>&);

}  // namespace kv::shell

template <kv::shell::RecordName Name>
struct kv::rec::Codec<kv::shell::PendingRecord<Name>> {
  static std::string expected() { return "struct " + std::string(Name.view()); }
  static Status decode(const Ctx& c, const Value& v, kv::shell::PendingRecord<Name>& out) {
    if (!v.is_object() && !v.is_array()) return std::unexpected(type_error(c, v, expected()));
    out.value = v;
    return {};
  }
  static void write(json::Writer& w, const kv::shell::PendingRecord<Name>& r) { w.value(r.value); }
};
