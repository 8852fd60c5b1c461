// Reading a command's arguments out of its one JSON object, key by key in declared order, with
// the exact failure texts the page sees. Used by every command handler on the thread it runs on.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record.h"

namespace kv::shell {

// The success value of a command (JSON text) or its one message text.
using Reply = std::expected<std::string, std::string>;

class Args {
 public:
  // `args` is the parsed argument value (normally an object); null when the request carried a
  // raw byte body instead of JSON.
  Args(std::string_view command, const json::Value* args) : command_(command), args_(args) {}

  std::string_view command() const { return command_; }

  // A required argument of any decodable type (text, flag, list, record ...).
  template <class T>
  rec::Decoded<T> required(std::string_view key) const {
    const json::Value* v = nullptr;
    if (auto e = lookup(key, v); !e.empty()) return std::unexpected(frame(key, e));
    if (!v) return std::unexpected(frame(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    T out{};
    rec::Ctx c;
    if (auto s = rec::Codec<T>::decode(c, *v, out); !s) return std::unexpected(frame(key, s.error()));
    return out;
  }

  // An optional argument: absent and null both give no value.
  template <class T>
  rec::Decoded<std::optional<T>> optional(std::string_view key) const {
    const json::Value* v = nullptr;
    if (auto e = lookup(key, v); !e.empty()) return std::unexpected(frame(key, e));
    if (!v || v->is_null()) return std::optional<T>{};
    T out{};
    rec::Ctx c;
    if (auto s = rec::Codec<T>::decode(c, *v, out); !s) return std::unexpected(frame(key, s.error()));
    return std::optional<T>(std::move(out));
  }

  // The argument kinds of the command table.
  rec::Decoded<std::string> text(std::string_view k) const { return required<std::string>(k); }
  rec::Decoded<std::optional<std::string>> opt_text(std::string_view k) const { return optional<std::string>(k); }
  rec::Decoded<bool> flag(std::string_view k) const { return required<bool>(k); }
  rec::Decoded<std::optional<bool>> opt_flag(std::string_view k) const { return optional<bool>(k); }
  // Word-size counts read and report like the word-size counts inside records ("usize").
  rec::Decoded<std::optional<std::uint64_t>> opt_count(std::string_view k) const {
    auto r = optional<rec::Usize>(k);
    if (!r) return std::unexpected(std::move(r).error());
    if (!*r) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>((*r)->value);
  }
  rec::Decoded<std::optional<std::uint32_t>> opt_count32(std::string_view k) const { return optional<std::uint32_t>(k); }
  rec::Decoded<std::optional<double>> opt_number(std::string_view k) const { return optional<double>(k); }
  rec::Decoded<std::optional<std::map<std::string, std::string>>> opt_text_map(std::string_view k) const {
    return optional<std::map<std::string, std::string>>(k);
  }

  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string frame(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
  }

 private:
  // Empty text when found or absent (v null when absent); the failure reason otherwise.
  std::string lookup(std::string_view key, const json::Value*& v) const {
    if (!args_)
      return "command " + std::string(command_) + " expected a value for key " + std::string(key) +
             " but the IPC call used a bytes payload";
    v = args_->is_object() ? args_->find(key) : nullptr;
    return {};
  }

  std::string_view command_;
  const json::Value* args_;
};

// Early return of a failed argument or step: KV_TRY(auto x, args.text("filePath"));
#define KV_CAT2(a, b) a##b
#define KV_CAT(a, b) KV_CAT2(a, b)
#define KV_TRY_IMPL(tmp, decl, expr)                          \
  auto tmp = (expr);                                          \
  if (!tmp) return std::unexpected(std::move(tmp).error());   \
  [[maybe_unused]] decl = std::move(*tmp)
#define KV_TRY(decl, expr) KV_TRY_IMPL(KV_CAT(kv_try_, __LINE__), decl, expr)

// Results: JSON text of a record or value, or null.
template <class T>
Reply ok(const T& v) {
  return rec::to_json(v);
}
inline Reply ok_null() { return std::string("null"); }

}  // namespace kv::shell
