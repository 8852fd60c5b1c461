// The TypeScript types of the page bridge, written from the same declarations that read and
// write the JSON: every command's arguments and answer and every event's payload. Records become
// object types named after their record names, in two forms where they differ: the answer form
// (what the program writes: every key present, a value that may be absent as null) and the input
// form `NameInput` (what the program reads: optional and defaulted keys may be left out).
// Beside the types it writes each record's run-time shape (answer form) and each command's answer
// and event's payload shape, which the page checks what crosses the bridge against.
// Used by the `bridge_types` tool at build time; one writer per thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/text.h"
#include "records/column_config.h"

namespace kv::shell {

enum class TsForm { Answer, Input };

class TsWriter;

// The TypeScript form of a type whose JSON is written by its own codec rather than by the record
// rules; specialise with `static std::string type(TsWriter&, TsForm)` and
// `static constexpr bool same_forms` (true when it reads what it writes).
template <class T>
struct TsCustom;

template <class T>
std::string ts_type(TsWriter& w, TsForm form);

// The run-time shape of T's answer form: a TypeScript expression of the generated `Shape` type.
template <class T>
std::string ts_shape(TsWriter& w);

class TsWriter {
 public:
  // The interface name of record T in `form`, declaring it (and what it uses) on first use.
  template <class T>
  std::string record(TsForm form);

  // The name of record T's shape (its answer form's name), declaring it on first use.
  template <class T>
  std::string record_shape();

  void command(std::string_view name, std::string args, std::string answer, std::string shape) {
    commands_.push_back({std::string(name), std::move(args), std::move(answer), std::move(shape)});
  }
  void event(std::string_view name, std::string payload, std::string shape) {
    events_.push_back({std::string(name), std::move(payload), std::move(shape)});
  }

  // The whole module: the JSON value type, the interfaces by name, then the command and event maps.
  std::string text() const;

  // The interface declarations written so far, by name (for tests).
  const std::map<std::string, std::string>& interfaces() const { return bodies_; }
  // The record shapes written so far, by name (for tests).
  const std::map<std::string, std::string>& shapes() const { return shapes_; }

  // Fails (throws std::logic_error) when two different types claim one interface name.
  void claim(const std::string& name, const void* type);

 private:
  std::map<std::string, const void*> owners_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> shapes_;
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> commands_;
  std::vector<std::tuple<std::string, std::string, std::string>> events_;
};

// The record's name as a TypeScript identifier ("variant AnonExtract::Range" -> "AnonExtractRange").
std::string ts_identifier(std::string_view record_name);
// 'a' | 'b' | ...
std::string ts_string_union(const std::string_view* names, std::size_t n);
// A TypeScript property name: bare when it is an identifier, quoted otherwise.
std::string ts_key(std::string_view key);

namespace ts_detail {

template <class T>
inline constexpr char type_tag = 0;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {
  using element = T;
};
template <class T>
struct is_one_or_many : std::false_type {};
template <class T>
struct is_one_or_many<rec::OneOrMany<T>> : std::true_type {
  using element = T;
};
template <class>
inline constexpr bool always_false = false;

inline std::string element(std::string t) { return t.find(' ') == std::string::npos ? t + "[]" : "(" + t + ")[]"; }

template <class T>
bool same_forms();

template <class R>
bool record_same_forms() {
  return std::apply(
      [](const auto&... f) {
        return ((f.presence == rec::Presence::Required &&
                 same_forms<std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>>()) &&
                ...);
      },
      rec::RecordTraits<R>::fields);
}

// True when the input form of T is its answer form (nothing may be left out, nothing is read in
// another shape than it is written).
template <class T>
bool same_forms() {
  if constexpr (requires { TsCustom<T>::same_forms; })
    return TsCustom<T>::same_forms;
  else if constexpr (is_one_or_many<T>::value)
    return false;
  else if constexpr (is_optional<T>::value)
    return same_forms<typename is_optional<T>::inner>();
  else if constexpr (is_vector<T>::value)
    return same_forms<typename is_vector<T>::element>();
  else if constexpr (rec::is_record<T>::value)
    return record_same_forms<T>();
  else
    return !std::is_floating_point_v<T>;
}

// One property line of a record's interface.
template <class R, class F>
std::string property(TsWriter& w, TsForm form, const F& f) {
  using M = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
  const std::string key = ts_key(f.key);
  if (form == TsForm::Input && f.presence != rec::Presence::Required)
    return "  " + key + "?: " + ts_type<M>(w, form) + ";\n";
  return "  " + key + ": " + ts_type<M>(w, form) + ";\n";
}

}  // namespace ts_detail

template <class T>
std::string ts_type(TsWriter& w, TsForm form) {
  using namespace ts_detail;
  if constexpr (requires { TsCustom<T>::type(w, form); })
    return TsCustom<T>::type(w, form);
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  // A fraction that is not finite is written as null.
  else if constexpr (std::is_floating_point_v<T>)
    return form == TsForm::Answer ? "number | null" : "number";
  else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, rec::Usize>)
    return "number";
  else if constexpr (std::is_same_v<T, json::Value>)
    return "JsonValue";
  else if constexpr (std::is_enum_v<T>)
    return ts_string_union(rec::EnumTraits<T>::names.data(), rec::EnumTraits<T>::names.size());
  else if constexpr (is_optional<T>::value) {
    std::string inner = ts_type<typename is_optional<T>::inner>(w, form);
    return inner.ends_with(" | null") ? inner : inner + " | null";
  } else if constexpr (is_one_or_many<T>::value) {
    // Read as one element, a list of them or null; written as a list.
    const std::string e = ts_type<typename is_one_or_many<T>::element>(w, form);
    return form == TsForm::Input ? e + " | " + element(e) + " | null" : element(e);
  } else if constexpr (is_vector<T>::value)
    return element(ts_type<typename is_vector<T>::element>(w, form));
  else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
    return "Record<string, string>";
  else if constexpr (rec::is_record<T>::value)
    return w.record<T>(form);
  else
    static_assert(always_false<T>, "no TypeScript form for this type: give it a TsCustom");
}

template <class T>
std::string ts_shape(TsWriter& w) {
  using namespace ts_detail;
  if constexpr (requires { TsCustom<T>::shape(w); })
    return TsCustom<T>::shape(w);
  else if constexpr (std::is_same_v<T, std::string>)
    return "'string'";
  else if constexpr (std::is_same_v<T, bool>)
    return "'boolean'";
  // A fraction that is not finite is written as null.
  else if constexpr (std::is_floating_point_v<T>)
    return "{ nullable: 'number' }";
  else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, rec::Usize>)
    return "'integer'";
  else if constexpr (std::is_same_v<T, json::Value>)
    return "'json'";
  else if constexpr (std::is_enum_v<T>) {
    return "{ oneOf: [" +
           text::join(rec::EnumTraits<T>::names, ", ", [](std::string_view n) { return "'" + std::string(n) + "'"; }) +
           "] }";
  } else if constexpr (is_optional<T>::value) {
    std::string inner = ts_shape<typename is_optional<T>::inner>(w);
    return inner.starts_with("{ nullable: ") ? inner : "{ nullable: " + inner + " }";
  } else if constexpr (is_one_or_many<T>::value)
    return "{ list: " + ts_shape<typename is_one_or_many<T>::element>(w) + " }";
  else if constexpr (is_vector<T>::value)
    return "{ list: " + ts_shape<typename is_vector<T>::element>(w) + " }";
  else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
    return "'texts'";
  else if constexpr (rec::is_record<T>::value)
    return "{ record: '" + w.record_shape<T>() + "' }";
  else
    static_assert(always_false<T>, "no run-time shape for this type: give its TsCustom a shape");
}

template <class T>
std::string TsWriter::record_shape() {
  std::string name = record<T>(TsForm::Answer);
  if (shapes_.contains(name)) return name;
  shapes_[name];  // a record that contains itself refers to its name
  std::string body;
  std::apply(
      [&](const auto&... f) {
        ((body += (body.empty() ? "" : ", ") + ts_key(f.key) + ": " +
                  ts_shape<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>>(*this)),
         ...);
      },
      rec::RecordTraits<T>::fields);
  shapes_[name] = "{ " + body + " }";
  return name;
}

template <class T>
std::string TsWriter::record(TsForm form) {
  const bool same = ts_detail::same_forms<T>();
  std::string name = ts_identifier(rec::RecordTraits<T>::name);
  if (form == TsForm::Input && !same) name += "Input";
  claim(name, &ts_detail::type_tag<T>);
  if (bodies_.contains(name)) return name;
  bodies_[name];  // a record that contains itself refers to its name
  std::string body;
  std::apply([&](const auto&... f) { ((body += ts_detail::property<T>(*this, form, f)), ...); },
             rec::RecordTraits<T>::fields);
  // Type aliases rather than interfaces: an alias may be used where any object of its keys is
  // asked for (a record of texts, say), an interface may not.
  bodies_[name] = "export type " + name + " = {\n" + body + "};\n";
  return name;
}

// The arguments of a command: one object whose keys are read in declared order.
template <class A>
std::string ts_args(TsWriter& w) {
  std::string body;
  std::apply([&](const auto&... f) { ((body += ts_detail::property<A>(w, TsForm::Input, f)), ...); }, A::fields);
  return body.empty() ? "Record<string, never>" : "{\n" + body + "}";
}

// ---------------------------------------------------------------- types with codecs of their own

// A cleaning step: an object tagged by `mode`, with the fields of that kind.
template <>
struct TsCustom<records::AnonExtract> {
  static constexpr bool same_forms = false;
  static std::string type(TsWriter& w, TsForm form) {
    using records::kAnonExtractModes;
    return kind<records::ExtractRange>(w, form, kAnonExtractModes[0]) + " | " +
           kind<records::ExtractTail>(w, form, kAnonExtractModes[1]) + " | " +
           kind<records::ExtractStrip>(w, form, kAnonExtractModes[2]);
  }
  template <class K>
  static std::string kind(TsWriter& w, TsForm form, std::string_view mode) {
    return "({ mode: '" + std::string(mode) + "' } & " + w.record<K>(form) + ")";
  }
  static std::string shape(TsWriter& w) {
    using records::kAnonExtractModes;
    return "{ tagged: 'mode', kinds: { " + std::string(kAnonExtractModes[0]) + ": '" +
           w.record_shape<records::ExtractRange>() + "', " + std::string(kAnonExtractModes[1]) + ": '" +
           w.record_shape<records::ExtractTail>() + "', " + std::string(kAnonExtractModes[2]) + ": '" +
           w.record_shape<records::ExtractStrip>() + "' } }";
  }
};

}  // namespace kv::shell
