// The program's named commands: their kind (run at once on the main thread, or as a task) and
// handler. Each subsystem's command file adds its rows; the dispatcher serves exactly these names.
// A row is made by `typed` from a function of the command's argument record that answers a
// record: the same declarations read the arguments, write the answer and describe both to the
// page's types (the `bridge_types` tool).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/progress_events.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/bridge_types.h"

namespace kv::shell {

enum class Kind { Sync, Async };
using Handler = Reply (*)(const Args&, App&);

struct Command {
  std::string_view name;
  Kind kind;
  Handler handler;
  // Adds the command's argument and answer types to the page's declarations.
  void (*describe)(TsWriter&, std::string_view name) = nullptr;
};

// What a command answers: its record, or the message text the page sees.
template <class R>
using Answer = std::expected<R, std::string>;

// The answer of a command that answers nothing: written as null.
struct Null {};

// A command without arguments.
struct NoArgs {
  static constexpr auto fields = std::make_tuple();
};

namespace detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class F, class A, class R>
struct Signature<Answer<R> (F::*)(const A&, App&) const> {
  using Arguments = A;
  using Result = R;
};

template <class F>
Reply run_typed(const Args& a, App& app) {
  using S = Signature<F>;
  auto args = a.read<typename S::Arguments>();
  if (!args) return std::unexpected(std::move(args).error());
  Answer<typename S::Result> r = F{}(*args, app);
  if (!r) return std::unexpected(std::move(r).error());
  return rec::to_json(*r);
}

template <class F>
void describe_typed(TsWriter& w, std::string_view name) {
  using S = Signature<F>;
  std::string args = ts_args<typename S::Arguments>(w);
  std::string answer = ts_type<typename S::Result>(w, TsForm::Answer);
  w.command(name, std::move(args), std::move(answer), ts_shape<typename S::Result>(w));
}

}  // namespace detail

// The row of command `name`: `run` is a lambda without captures,
// `[](const SomeArgs& a, App& app) -> Answer<SomeRecord> { ... }`.
template <class F>
Command typed(std::string_view name, Kind kind, F) {
  static_assert(std::is_empty_v<F> && std::is_default_constructible_v<F>, "a command's function captures nothing");
  return {name, kind, &detail::run_typed<F>, &detail::describe_typed<F>};
}

// Sends event `e` with its payload to every web view (or, headless, to the harness).
template <class P>
void emit(const App& app, const records::Event<P>& e, const P& payload) {
  app.emit(e.name, rec::to_json(payload));
}

// All commands, in table order.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The page's TypeScript declarations of every command of the table and every event.
std::string bridge_declarations();

// Per-subsystem command rows.
void add_config_commands(std::vector<Command>&);
void add_dialog_commands(std::vector<Command>&);
void add_file_commands(std::vector<Command>&);
void add_telemetry_commands(std::vector<Command>&);
void add_network_commands(std::vector<Command>&);
void add_source_commands(std::vector<Command>&);
void add_database_commands(std::vector<Command>&);
void add_protect_commands(std::vector<Command>&);
void add_decrypt_commands(std::vector<Command>&);
void add_export_commands(std::vector<Command>&);
void add_upload_commands(std::vector<Command>&);
void add_import_commands(std::vector<Command>&);
void add_update_commands(std::vector<Command>&);
void add_notice_commands(std::vector<Command>&);

}  // namespace kv::shell

template <>
struct kv::rec::Codec<kv::shell::Null> {
  static void write(json::Writer& w, kv::shell::Null) { w.null(); }
};
template <>
struct kv::shell::TsCustom<kv::shell::Null> {
  static constexpr bool same_forms = true;
  static std::string type(TsWriter&, TsForm) { return "null"; }
  static std::string shape(TsWriter&) { return "'null'"; }
};
