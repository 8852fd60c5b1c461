// Reading a command's arguments out of its one JSON object, key by key in declared order, with
// the exact failure texts the page sees. Each command declares its arguments once as a record
// (`fields`, built with `arg`); the same list gives the page's argument types. Used by every
// command handler on the thread it runs on.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json.h"
#include "core/record.h"

namespace kv::shell {

// The success value of a command (JSON text) or its one message text.
using Reply = std::expected<std::string, std::string>;

namespace detail {
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
}  // namespace detail

// One argument of a command's argument record: `arg("filePath", &A::path)`. A std::optional
// member is an optional argument (absent and null both give no value); any other is required.
template <class A, class M>
constexpr rec::Field<A, M> arg(std::string_view key, M A::*member) {
  return {key, member, detail::is_optional_v<M> ? rec::Presence::Optional : rec::Presence::Required, true};
}

// A fault in an argument's value found after it was read: reported like a reading fault of `key`.
struct ArgError {
  std::string_view key;
  std::string reason;
};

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
    if (!v)
      return std::unexpected(
          frame(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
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

  // All arguments of a command as its argument record A, read key by key in the order of
  // `A::fields`; the first failing key fails the whole (later keys are not looked at). When A has
  // `check()`, it judges the values once all are read.
  template <class A>
  rec::Decoded<A> read() const {
    A out{};
    std::string fault;
    std::apply([&](const auto&... f) { static_cast<void>((read_field(f, out, fault) && ...)); }, A::fields);
    if (!fault.empty()) return std::unexpected(std::move(fault));
    if constexpr (requires { out.check(); }) {
      if (std::optional<ArgError> bad = out.check()) return std::unexpected(frame(bad->key, bad->reason));
    }
    return out;
  }

  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string frame(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + std::string(reason);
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

  template <class F, class A>
  bool read_field(const F& f, A& out, std::string& fault) const {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if constexpr (detail::is_optional_v<M>) {
      auto r = optional<typename M::value_type>(f.key);
      if (!r) return fault = std::move(r).error(), false;
      out.*(f.member) = std::move(*r);
    } else {
      auto r = required<M>(f.key);
      if (!r) return fault = std::move(r).error(), false;
      out.*(f.member) = std::move(*r);
    }
    return true;
  }

  std::string_view command_;
  const json::Value* args_;
};

// Early return of a failed step: KV_TRY(auto file, files::user_config_file(folders));
#define KV_CAT2(a, b) a##b
#define KV_CAT(a, b) KV_CAT2(a, b)
#define KV_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  [[maybe_unused]] decl = std::move(*tmp)
#define KV_TRY(decl, expr) KV_TRY_IMPL(KV_CAT(kv_try_, __LINE__), decl, expr)

}  // namespace kv::shell
