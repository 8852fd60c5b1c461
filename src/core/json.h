// JSON values, the reader and the writers used at every boundary of the program:
// command arguments, results, events, settings files and service replies.
// Pure functions and plain values; any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/byte_scan.h"
#include "core/utf8.h"

namespace kv::json {

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

// A parsed or built JSON value. Integers keep their exact 64-bit value: negative ones as Int,
// non-negative ones as UInt; anything with a fraction or exponent (or too large) is Float.
class Value {
 public:
  // Defined below, once Member is complete (a vector of an incomplete type cannot be built yet).
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int v);
  Value(std::int64_t v);
  Value(std::uint64_t v);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_number() const { return type_ == Type::Int || type_ == Type::UInt || type_ == Type::Float; }
  bool is_integer() const { return type_ == Type::Int || type_ == Type::UInt; }

  bool as_bool() const { return b_; }
  std::int64_t as_int() const { return i_; }
  std::uint64_t as_uint() const { return u_; }
  double as_double() const;  // any number as f64
  const std::string& as_string() const { return s_; }
  std::string& as_string() { return s_; }
  const Array& as_array() const { return a_; }
  Array& as_array() { return a_; }
  const Object& as_object() const { return o_; }
  Object& as_object() { return o_; }

  // Member lookup by exact key (last one when a key repeats); null when absent or not an object.
  const Value* find(std::string_view key) const;
  bool operator==(const Value& other) const;

  // Document path bookkeeping: byte offsets of the value in its text, and whether the text
  // broke off (syntax error) inside this value.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool incomplete = false;

 private:
  Type type_ = Type::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  Array a_;
  Object o_;
};

struct Member {
  std::string key;
  Value value;
  std::uint32_t key_end = 0;  // document path only: offset just past the key's closing quote
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : type_(Type::Bool), b_(b) {}
inline Value::Value(int v) : Value(static_cast<std::int64_t>(v)) {}
inline Value::Value(std::uint64_t v) : type_(Type::UInt), u_(v) {}
inline Value::Value(double d) : type_(Type::Float), d_(d) {}
inline Value::Value(std::string s) : type_(Type::String), s_(std::move(s)) {}
inline Value::Value(std::string_view s) : type_(Type::String), s_(s) {}
inline Value::Value(const char* s) : type_(Type::String), s_(s) {}
inline Value::Value(Array a) : type_(Type::Array), a_(std::move(a)) {}
inline Value::Value(Object o) : type_(Type::Object), o_(std::move(o)) {}

// ---- Reading ----

// Parsed-value path: the form command arguments arrive in. Objects hold each key once (the last
// one wins) in ascending byte order of their keys. Errors carry " at line L column C".
std::expected<Value, std::string> parse(std::string_view text);

// Document path: members in text order, repeated keys kept, positions recorded. A syntax error does
// not fail the parse: the returned tree holds what was read before it, the containers on the way to
// it are marked incomplete, and `error` holds the message (without position) and `error_offset` the
// offset used for its position. Readers of settings files and service replies decode from this so
// that the first fault in text order is the one reported.
struct Document {
  std::string_view text;
  Value root;
  std::optional<std::string> error;
  std::uint32_t error_offset = 0;
  bool has_root = false;

  // Line and column of a byte offset, counted as the reader does: line from 1, column the number of
  // bytes of that line before the offset.
  std::pair<std::size_t, std::size_t> line_col(std::uint32_t offset) const;
  std::string at(std::string msg, std::uint32_t offset) const;  // msg + " at line L column C"
};
Document parse_document(std::string_view text);

// ---- Writing ----

// Shortest round-trip form with a fraction part or exponent: 50.0, 12.5, 1e21, 1.5e-7.
void append_double(std::string& out, double d);  // finite only
// A JSON string: quote, backslash and control characters escaped, everything else as it is;
// invalid UTF-8 bytes become U+FFFD.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);
// The escape `append_string` writes for byte `c` of a string (a control character, quote or
// backslash, or a byte that starts no UTF-8 sequence) into `to`; its length (at most 6).
std::size_t escape_byte(unsigned char c, char* to);
// `append_string` onto any output with `append(const char*, std::size_t)` and `push_back(char)`:
// clean runs are found sixteen bytes at a time and appended whole. `clean` bytes at the start are
// known to need no escape (a caller that scanned them already).
template <class Out>
void append_string_to(Out& out, std::string_view s, std::size_t clean = 0) {
  out.push_back('"');
  std::size_t run = 0, i = clean;
  for (;;) {
    i += bytes::find_json_special(s.substr(i));
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80)
      if (const std::size_t n = utf8::sequence(s, i)) {
        i += n;
        continue;
      }
    out.append(s.data() + run, i - run);
    char e[6];
    const std::size_t k = escape_byte(c, e);
    if (k > sizeof e) __builtin_unreachable();
    out.append(e, k);
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Streaming writer: compact, or indented by two blanks per level with no final line feed.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& null();
  Writer& boolean(bool b);
  Writer& integer(std::int64_t v);
  Writer& uinteger(std::uint64_t v);
  Writer& number(double d);  // null for NaN and infinities
  Writer& string(std::string_view s);
  Writer& raw(std::string_view json);  // an already written JSON value
  Writer& value(const Value& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  std::string out_;
  bool pretty_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

std::string to_string(const Value& v, bool pretty = false);

// ---- Descriptions used in messages ----

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
// The text form of a found string: string "..." with quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view s);

}  // namespace kv::json
