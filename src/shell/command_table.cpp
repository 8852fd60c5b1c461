/*
 * Gathers the command rows of the subsystems into one table, built on first use, and serves it
 * three ways: as a whole, by name, and as the page's TypeScript declarations. The rows, the name
 * lookup and the declarations come from that one table, so a row added by a subsystem reaches them
 * together.
 */
#include "shell/command.h"

#include <unordered_map>

namespace kv::shell {

namespace {

struct Table {
  std::vector<Command> rows;
  // Holds positions rather than pointers, because a position stays right when `rows` moves its
  // elements while growing.
  std::unordered_map<std::string_view, std::size_t> by_name;
  Table() {
    add_config_commands(rows);
    add_dialog_commands(rows);
    add_file_commands(rows);
    add_telemetry_commands(rows);
    add_network_commands(rows);
    add_source_commands(rows);
    add_database_commands(rows);
    add_protect_commands(rows);
    add_decrypt_commands(rows);
    add_export_commands(rows);
    add_upload_commands(rows);
    add_import_commands(rows);
    add_update_commands(rows);
    add_notice_commands(rows);
    // `emplace` keeps the entry already there, so of two rows with one name the earlier is found
    // by name, while both stay in `rows`.
    for (std::size_t i = 0; i < rows.size(); ++i) by_name.emplace(rows[i].name, i);
  }
};

const Table& table() {
  // The first caller builds it and concurrent callers wait for that; being const afterwards, it
  // keeps handed-out row pointers valid.
  static const Table t;
  return t;
}

}  // namespace

std::span<const Command> command_table() { return table().rows; }

const Command* find_command(std::string_view name) {
  const auto& t = table();
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : &t.rows[it->second];
}

std::string bridge_declarations() {
  TsWriter w;
  // Called without a null test, so a row needs `describe` set, as `typed` does.
  for (const auto& c : command_table()) c.describe(w, c.name);
  auto event = [&]<class P>(std::string_view name, std::type_identity<P>) {
    std::string payload = ts_type<P>(w, TsForm::Answer);
    w.event(name, std::move(payload), ts_shape<P>(w));
  };
  std::apply(
      [&](const auto&... e) {
        (event(e.name, std::type_identity<typename std::decay_t<decltype(e)>::Payload>{}), ...);
      },
      records::kEvents);
  return w.text();
}

}  // namespace kv::shell
