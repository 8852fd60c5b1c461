#include "shell/bridge_types.h"

#include <cctype>
#include <span>
#include <stdexcept>

#include "core/text.h"

namespace kv::shell {

namespace {

bool is_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

// A quoted TypeScript string literal of plain text (the names here hold no quotes or backslashes).
std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// `text` with every line after the first indented by two more blanks.
std::string indented(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

std::string ts_identifier(std::string_view record_name) {
  constexpr std::string_view kVariant = "variant ";
  if (record_name.starts_with(kVariant)) record_name.remove_prefix(kVariant.size());
  std::string out;
  for (char c : record_name)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') out += c;
  return out;
}

std::string ts_string_union(const std::string_view* names, std::size_t n) {
  return text::join(std::span(names, n), " | ", [](std::string_view name) { return quoted(name); });
}

std::string ts_key(std::string_view key) { return is_identifier(key) ? std::string(key) : quoted(key); }

void TsWriter::claim(const std::string& name, const void* type) {
  auto [it, fresh] = owners_.emplace(name, type);
  if (!fresh && it->second != type)
    throw std::logic_error("two records are both named " + name + " in the page's types");
}

std::string TsWriter::text() const {
  std::string out =
      "// The native commands' arguments and answers and the events' payloads, written by the build\n"
      "// from the program's own record declarations (the bridge_types tool). Do not edit: the build\n"
      "// writes this file again whenever a declaration changes.\n\n"
      "export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };\n";
  for (const auto& [name, body] : bodies_) out += "\n" + body;
  out += "\nexport interface CommandArgs {\n";
  for (const auto& [name, args, answer, shape] : commands_) out += "  " + ts_key(name) + ": " + indented(args) + ";\n";
  out += "}\n\nexport interface CommandAnswer {\n";
  for (const auto& [name, args, answer, shape] : commands_) out += "  " + ts_key(name) + ": " + answer + ";\n";
  out += "}\n\nexport interface EventPayload {\n";
  for (const auto& [name, payload, shape] : events_) out += "  " + ts_key(name) + ": " + payload + ";\n";
  out += "}\n\nexport type CommandName = keyof CommandArgs;\nexport type EventName = keyof EventPayload;\n";
  out +=
      "\n// The run-time shapes of the answers and payloads above, which the page checks what crosses the\n"
      "// bridge against: a text, a flag, a whole number, a number, any JSON value, null, a record of\n"
      "// texts, one of the names, null or the shape, a list, a record by name (its keys, no others),\n"
      "// or a record by name chosen by its tag key.\n"
      "export type Shape =\n"
      "  | 'string' | 'boolean' | 'integer' | 'number' | 'json' | 'null' | 'texts'\n"
      "  | { oneOf: readonly string[] } | { nullable: Shape } | { list: Shape } | { record: string }\n"
      "  | { tagged: string; kinds: { readonly [kind: string]: string } };\n"
      "\nexport const recordShapes: { readonly [name: string]: { readonly [key: string]: Shape } } = {\n";
  for (const auto& [name, shape] : shapes_) out += "  " + name + ": " + shape + ",\n";
  out += "};\n\nexport const answerShapes: { readonly [N in CommandName]: Shape } = {\n";
  for (const auto& [name, args, answer, shape] : commands_) out += "  " + ts_key(name) + ": " + shape + ",\n";
  out += "};\n\nexport const eventShapes: { readonly [E in EventName]: Shape } = {\n";
  for (const auto& [name, payload, shape] : events_) out += "  " + ts_key(name) + ": " + shape + ",\n";
  out += "};\n";
  return out;
}

}  // namespace kv::shell
