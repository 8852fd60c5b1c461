// Record decoding and writing: how a JSON value (a command argument, or a settings file or
// service reply read from text) becomes a typed record, with the exact failure texts the page and
// the logs see, and how records are written back in declared key order. Stateless; any thread.
//
// A record type T declares its fields once through `RecordTraits<T>`; the same declaration serves
// reading (object and positional forms) and writing (every key, optional values as null).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.h"

namespace kv::rec {

using json::Value;

// Where a value came from: the text path (a Document, messages carry positions and syntax errors
// surface where the reader met them) or the parsed-value path (no document, no positions).
struct Ctx {
  const json::Document* doc = nullptr;

  std::string fail(std::string msg, std::uint32_t offset) const {
    return doc ? doc->at(std::move(msg), offset) : std::move(msg);
  }
  // The syntax error that cut the text short, when decoding reached the place where it stood.
  std::string cut() const { return doc->at(*doc->error, doc->error_offset); }
  bool broken(const Value& v) const { return doc && v.incomplete; }
};

template <class T>
using Decoded = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// Position conventions of the text path: a fault found on a scalar is reported after it was read,
// a fault found on an object or array before it was entered.
inline std::uint32_t fault_offset(const Value& v) { return (v.is_array() || v.is_object()) ? v.begin : v.end; }

inline std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}

inline std::string type_error(const Ctx& c, const Value& v, std::string_view expected) {
  if (c.broken(v) && !(v.is_array() || v.is_object())) return c.cut();
  return c.fail(invalid_type(v, expected), fault_offset(v));
}

// Skipping a value that no field asked for still reads it through.
inline Status skip(const Ctx& c, const Value& v) {
  if (c.broken(v)) return std::unexpected(c.cut());
  return {};
}

// ---------------------------------------------------------------- codecs

template <class T, class = void>
struct Codec;  // static Status decode(const Ctx&, const Value&, T&); static std::string expected();
               // static void write(json::Writer&, const T&);

template <class T>
Status decode_value(const Ctx& c, const Value& v, T& out) {
  return Codec<T>::decode(c, v, out);
}

template <class T>
void write_value(json::Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Status decode(const Ctx& c, const Value& v, std::string& out) {
    if (c.broken(v)) return std::unexpected(c.cut());
    if (!v.is_string()) return std::unexpected(type_error(c, v, expected()));
    out = v.as_string();
    return {};
  }
  static void write(json::Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Status decode(const Ctx& c, const Value& v, bool& out) {
    if (c.broken(v)) return std::unexpected(c.cut());
    if (!v.is_bool()) return std::unexpected(type_error(c, v, expected()));
    out = v.as_bool();
    return {};
  }
  static void write(json::Writer& w, bool b) { w.boolean(b); }
};

template <class T>
constexpr std::string_view int_kind() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

// An integer of type T whose kind is named `kind` in messages.
template <class T>
Status decode_integer(const Ctx& c, const Value& v, T& out, std::string_view kind) {
  if (c.broken(v)) return std::unexpected(c.cut());
  auto out_of_range = [&](const std::string& shown) {
    return std::unexpected(c.fail("invalid value: integer `" + shown + "`, expected " + std::string(kind), v.end));
  };
  if (v.type() == json::Type::UInt) {
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return out_of_range(std::to_string(v.as_uint()));
    out = static_cast<T>(v.as_uint());
    return {};
  }
  if (v.type() == json::Type::Int) {
    if (v.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
      return out_of_range(std::to_string(v.as_int()));
    out = static_cast<T>(v.as_int());
    return {};
  }
  return std::unexpected(type_error(c, v, kind));
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string expected() { return std::string(int_kind<T>()); }
  static Status decode(const Ctx& c, const Value& v, T& out) { return decode_integer(c, v, out, int_kind<T>()); }
  static void write(json::Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.integer(v);
    else
      w.uinteger(v);
  }
};

// A count or position of the machine word's width (64 bits here). Behaves as a std::uint64_t;
// its kind is named "usize" in messages.
struct Usize {
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}
  constexpr operator std::uint64_t() const { return value; }
};

template <>
struct Codec<Usize> {
  static std::string expected() { return "usize"; }
  static Status decode(const Ctx& c, const Value& v, Usize& out) { return decode_integer(c, v, out.value, "usize"); }
  static void write(json::Writer& w, Usize v) { w.uinteger(v.value); }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static Status decode(const Ctx& c, const Value& v, double& out) {
    if (c.broken(v)) return std::unexpected(c.cut());
    if (!v.is_number()) return std::unexpected(type_error(c, v, expected()));
    out = v.as_double();
    return {};
  }
  static void write(json::Writer& w, double d) { w.number(d); }
};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static Status decode(const Ctx& c, const Value& v, Value& out) {
    if (c.broken(v)) return std::unexpected(c.cut());
    out = v;
    return {};
  }
  static void write(json::Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Status decode(const Ctx& c, const Value& v, std::optional<T>& out) {
    if (c.broken(v) && !(v.is_array() || v.is_object())) return std::unexpected(c.cut());
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T t{};
    if (auto s = Codec<T>::decode(c, v, t); !s) return s;
    out = std::move(t);
    return {};
  }
  static void write(json::Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Status decode(const Ctx& c, const Value& v, std::vector<T>& out) {
    if (c.broken(v) && !v.is_array() && !v.is_object()) return std::unexpected(c.cut());
    if (!v.is_array()) return std::unexpected(type_error(c, v, expected()));
    out.clear();
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
      T t{};
      if (auto s = Codec<T>::decode(c, e, t); !s) return s;
      out.push_back(std::move(t));
    }
    if (c.broken(v)) return std::unexpected(c.cut());
    return {};
  }
  static void write(json::Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// One value or a list of them, held as a list. Reading tries the value as one element first,
// then as a list of elements; null gives the empty list. When neither reading fits, the one
// message is "data did not match any variant of untagged enum OneOrMany" (the reasons of the
// two attempts are not reported). Written as a list.
template <class T>
struct OneOrMany : std::vector<T> {
  using std::vector<T>::vector;
};

template <class T>
struct Codec<OneOrMany<T>> {
  static std::string expected() { return "OneOrMany"; }
  static Status decode(const Ctx& c, const Value& v, OneOrMany<T>& out) {
    if (c.broken(v)) return std::unexpected(c.cut());
    out.clear();
    if (v.is_null()) return {};
    // The attempts read a buffered copy: no position is involved in either.
    Ctx plain;
    T one{};
    if (Codec<T>::decode(plain, v, one)) {
      out.push_back(std::move(one));
      return {};
    }
    std::vector<T> many;
    if (Codec<std::vector<T>>::decode(plain, v, many)) {
      out.assign(std::make_move_iterator(many.begin()), std::make_move_iterator(many.end()));
      return {};
    }
    return std::unexpected(c.fail("data did not match any variant of untagged enum OneOrMany", v.end));
  }
  static void write(json::Writer& w, const OneOrMany<T>& v) { Codec<std::vector<T>>::write(w, v); }
};

// A map of texts: object whose values are strings; written in key order.
template <>
struct Codec<std::map<std::string, std::string>> {
  static std::string expected() { return "a map"; }
  static Status decode(const Ctx& c, const Value& v, std::map<std::string, std::string>& out) {
    if (c.broken(v) && !v.is_array() && !v.is_object()) return std::unexpected(c.cut());
    if (!v.is_object()) return std::unexpected(type_error(c, v, expected()));
    out.clear();
    for (const auto& m : v.as_object()) {
      std::string s;
      if (auto st = Codec<std::string>::decode(c, m.value, s); !st) return st;
      out[m.key] = std::move(s);
    }
    if (c.broken(v)) return std::unexpected(c.cut());
    return {};
  }
  static void write(json::Writer& w, const std::map<std::string, std::string>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) w.key(k).string(v);
    w.end_object();
  }
};

// ---------------------------------------------------------------- enumerations

// Specialise with: static constexpr std::array<std::string_view, N> names{...}; values 0..N-1.
template <class E>
struct EnumTraits;

std::string variant_list(const std::string_view* names, std::size_t n);

template <class E>
std::string_view enum_name(E e) {
  return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}

template <class E>
std::optional<E> enum_from_name(std::string_view s) {
  const auto& names = EnumTraits<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static std::string expected() { return "string or map"; }
  static Status by_name(const Ctx& c, std::string_view name, std::uint32_t off, E& out) {
    if (auto e = enum_from_name<E>(name)) {
      out = *e;
      return {};
    }
    const auto& names = EnumTraits<E>::names;
    return std::unexpected(c.fail(
        "unknown variant `" + std::string(name) + "`, expected " + variant_list(names.data(), names.size()), off));
  }
  static Status decode(const Ctx& c, const Value& v, E& out) {
    if (c.broken(v) && !v.is_object()) return std::unexpected(c.cut());
    if (v.is_string()) return by_name(c, v.as_string(), v.end, out);
    if (v.is_object()) {
      const auto& ms = v.as_object();
      if (c.doc) {
        // Text form: the first key names the variant, its value must be null, then the object ends.
        if (ms.empty()) return std::unexpected(c.broken(v) ? c.cut() : c.fail("key must be a string", v.begin + 2));
        if (auto s = by_name(c, ms[0].key, ms[0].key_end, out); !s) return s;
        const Value& u = ms[0].value;
        if (c.broken(u) && !(u.is_array() || u.is_object())) return std::unexpected(c.cut());
        if (!u.is_null()) return std::unexpected(c.fail(invalid_type(u, "unit"), fault_offset(u)));
        if (ms.size() > 1) return std::unexpected(c.fail("expected value", ms[0].value.end));
        if (c.broken(v)) return std::unexpected(c.cut());
        return {};
      }
      if (ms.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
      if (auto s = by_name(c, ms[0].key, 0, out); !s) return s;
      if (!ms[0].value.is_null()) return std::unexpected(invalid_type(ms[0].value, "unit"));
      return {};
    }
    return std::unexpected(type_error(c, v, expected()));
  }
  static void write(json::Writer& w, E e) { w.string(enum_name(e)); }
};

// ---------------------------------------------------------------- records

enum class Presence { Required, Optional, Defaulted };

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  Presence presence;
  bool may_omit;  // positional form: the element may be left off (the default is taken)
};

// Required: must be present with a value of its type.
template <class C, class M>
constexpr Field<C, M> req(std::string_view key, M C::*m) {
  return {key, m, Presence::Required, false};
}
// Optional (std::optional member): absent or null mean no value. In the positional form the
// element must still be there unless `may_omit`.
template <class C, class M>
constexpr Field<C, M> opt(std::string_view key, M C::*m, bool may_omit = false) {
  return {key, m, Presence::Optional, may_omit};
}
// Defaulted: absent keeps the member's initial value; null is judged by the member's type.
template <class C, class M>
constexpr Field<C, M> def(std::string_view key, M C::*m) {
  return {key, m, Presence::Defaulted, true};
}

// Specialise with: static constexpr std::string_view name = "R"; static constexpr auto fields = std::make_tuple(...);
template <class T>
struct RecordTraits;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::name)>> : std::true_type {};

template <class T>
std::string record_expected() {
  return "struct " + std::string(RecordTraits<T>::name);
}

template <class T>
struct Codec<T, std::enable_if_t<is_record<T>::value>> {
  static constexpr auto& fields() { return RecordTraits<T>::fields; }
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(RecordTraits<T>::fields)>>;

  static std::string expected() { return record_expected<T>(); }

  static Status decode(const Ctx& c, const Value& v, T& out) {
    if (v.is_object()) return object_form(c, v, out);
    if (v.is_array()) return positional_form(c, v, out);
    if (c.broken(v)) return std::unexpected(c.cut());
    return std::unexpected(type_error(c, v, expected()));
  }

  static Status object_form(const Ctx& c, const Value& v, T& out) {
    out = T{};
    std::array<bool, N> seen{};
    for (const auto& m : v.as_object()) {
      bool matched = false;
      Status st;
      std::size_t idx = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&](const auto& fld) {
                  if (!matched && fld.key == m.key) {
                    matched = true;
                    if (seen[idx]) {
                      st = std::unexpected(c.fail("duplicate field `" + std::string(fld.key) + "`", m.key_end));
                      return;
                    }
                    seen[idx] = true;
                    st = decode_value(c, m.value, out.*(fld.member));
                  }
                  ++idx;
                }(f),
                ...);
          },
          fields());
      if (!matched) st = skip(c, m.value);
      if (!st) return st;
    }
    if (c.broken(v)) return std::unexpected(c.cut());
    std::string missing;
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& fld) {
                if (missing.empty() && !seen[idx] && fld.presence == Presence::Required) missing = std::string(fld.key);
                ++idx;
              }(f),
              ...);
        },
        fields());
    if (!missing.empty()) return std::unexpected(c.fail("missing field `" + missing + "`", v.end));
    return {};
  }

  static std::string length_text(std::size_t i) {
    return "invalid length " + std::to_string(i) + ", expected " + expected() + " with " + std::to_string(N) +
           (N == 1 ? " element" : " elements");
  }

  static Status positional_form(const Ctx& c, const Value& v, T& out) {
    out = T{};
    const auto& items = v.as_array();
    Status st;
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& fld) {
                if (!st) return;
                if (idx < items.size()) {
                  st = decode_value(c, items[idx], out.*(fld.member));
                } else if (c.broken(v)) {
                  st = std::unexpected(c.cut());
                } else if (!fld.may_omit) {
                  st = std::unexpected(c.fail(length_text(idx), v.end));
                }
                ++idx;
              }(f),
              ...);
        },
        fields());
    if (!st) return st;
    if (items.size() > N) {
      if (c.doc) return std::unexpected(c.fail("trailing characters", items[N].begin + 1));
      return std::unexpected("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    }
    if (c.broken(v)) return std::unexpected(c.cut());
    return {};
  }

  static void write(json::Writer& w, const T& r) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& fld) {
                w.key(fld.key);
                write_value(w, r.*(fld.member));
              }(f),
              ...);
        },
        fields());
    w.end_object();
  }
};

// ---------------------------------------------------------------- entry points

// Parsed-value path: a value from a command argument. Errors carry no position.
template <class T>
Decoded<T> from_value(const Value& v) {
  T out{};
  Ctx c;
  if (auto s = Codec<T>::decode(c, v, out); !s) return std::unexpected(s.error());
  return out;
}

// Text path: settings files and service replies. Errors end with " at line L column C".
template <class T>
Decoded<T> from_text(std::string_view text) {
  json::Document d = json::parse_document(text);
  Ctx c{&d};
  if (!d.has_root) return std::unexpected(c.cut());
  T out{};
  if (auto s = Codec<T>::decode(c, d.root, out); !s) return std::unexpected(s.error());
  if (d.error) return std::unexpected(c.cut());  // e.g. trailing characters after the record
  return out;
}

template <class T>
void write(json::Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Compact JSON text of a record or value.
template <class T>
std::string to_json(const T& v) {
  json::Writer w(false);
  Codec<T>::write(w, v);
  return w.take();
}

// Indented JSON text (two blanks per level, no final line feed).
template <class T>
std::string to_pretty_json(const T& v) {
  json::Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace kv::rec
