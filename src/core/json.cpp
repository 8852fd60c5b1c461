/*
 * Parses JSON text into a tree of values and writes values back as text. One recursive-descent
 * parser serves both entry points: `parse` yields objects with sorted, unique keys or an error
 * with line and column, while `parse_document` keeps members as read, with their offsets and,
 * after an error, the partial tree. The parser moves one cursor through the text, and its errors
 * carry a byte offset that is turned into line and column afterwards. Output goes through
 * `Writer`, whose stack of open containers decides commas and indentation.
 */
#include "core/json.h"

#include "core/byte_scan.h"
#include "core/text.h"
#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv::json {

// ---------------------------------------------------------------- Value

Value::Value(std::int64_t v) {
  // `operator==` never equates Int with UInt, so zero and up is stored as UInt to give each whole
  // number one form.
  if (v < 0) {
    type_ = Type::Int;
    i_ = v;
  } else {
    type_ = Type::UInt;
    u_ = static_cast<std::uint64_t>(v);
  }
}

double Value::as_double() const {
  switch (type_) {
    case Type::Int:
      return static_cast<double>(i_);
    case Type::UInt:
      return static_cast<double>(u_);
    case Type::Float:
      return d_;
    default:
      return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  const Value* found = nullptr;
  // There is no early exit: where a document holds the same key twice, the last member wins, as it
  // does in `normalise`.
  for (const auto& m : o_)
    if (m.key == key) found = &m.value;
  return found;
}

bool Value::operator==(const Value& o) const {
  if (is_number() && o.is_number()) {
    // A Float equals only another Float, so 1.0 and 1 differ, and NaN differs from itself.
    if (type_ == Type::Float || o.type_ == Type::Float) return type_ == o.type_ && d_ == o.d_;
    if (type_ != o.type_) return false;
    return type_ == Type::Int ? i_ == o.i_ : u_ == o.u_;
  }
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null:
      return true;
    case Type::Bool:
      return b_ == o.b_;
    case Type::String:
      return s_ == o.s_;
    case Type::Array:
      return a_ == o.a_;
    case Type::Object:
      // Members are compared position by position, so the same members in another order are
      // unequal. Objects from `parse` are sorted, which makes their text order irrelevant here.
      if (o_.size() != o.o_.size()) return false;
      for (std::size_t i = 0; i < o_.size(); ++i)
        if (o_[i].key != o.o_[i].key || !(o_[i].value == o.o_[i].value)) return false;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- UTF-8

namespace {

using utf8::kReplacement;

std::size_t utf8_seq_len(std::string_view s, std::size_t i) { return utf8::sequence(s, i); }
void append_utf8(std::string& out, std::uint32_t cp) { utf8::append(out, cp); }

// ---------------------------------------------------------------- Parser

constexpr int kDepthLimit = 128;  // 127 nested levels are accepted

struct SyntaxError {
  std::string message;
  std::uint32_t offset;  // the column is counted up to (not including) this offset
};

// Recursive descent over one text with the single cursor `i_`. The first error ends the run and
// travels outward through each open container. The cursor and the depth count are not reset, so an
// instance serves one `run`.
class Parser {
 public:
  Parser(std::string_view text, bool document) : t_(text), document_(document) {}

  // Parses one whole text. On a syntax error returns it; `root` then holds what was read.
  std::optional<SyntaxError> run(Value& root, bool& has_root) {
    skip_ws();
    if (i_ >= t_.size()) return peek_error("EOF while parsing a value");
    // Set before the value is read, so a root that breaks off, as in `[1,`, still counts as
    // present. Blank text returns earlier and leaves the flag as it was.
    has_root = true;
    if (auto e = value(root)) return e;
    skip_ws();
    // The root is complete at this point and is not marked incomplete; only the error tells of the
    // extra text.
    if (i_ < t_.size()) return peek_error("trailing characters");
    return std::nullopt;
  }

 private:
  // error(): position after what was consumed; peek_error(): position including the next byte.
  SyntaxError error(std::string m) const { return {std::move(m), static_cast<std::uint32_t>(i_)}; }
  // Counts the byte at the cursor too: in `[1 2]` the cursor stands at index 3, on the `2`, and
  // the error reads column 4. At the end of the text the offset is held to the text's length.
  SyntaxError peek_error(std::string m) const {
    return {std::move(m), static_cast<std::uint32_t>(std::min(t_.size(), i_ + 1))};
  }

  void skip_ws() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++i_;
      else
        break;
    }
  }

  // Marks a value as cut short and ends it where the cursor stopped. Enclosing containers call it
  // again with the same error, so the whole path from the root to the fault is marked incomplete.
  std::optional<SyntaxError> fail(Value& v, SyntaxError e) {
    v.incomplete = true;
    v.end = static_cast<std::uint32_t>(i_);
    return e;
  }

  std::optional<SyntaxError> value(Value& v) {
    // caller has skipped white space and checked for end of text
    v.begin = static_cast<std::uint32_t>(i_);
    // Serves scalars only. Nested values overwrite it, so `array` and `object` keep their own
    // start in a local and set their own end, bypassing `finish_scalar`.
    start_ = v.begin;
    char c = t_[i_];
    std::optional<SyntaxError> e;
    switch (c) {
      case 'n':
        e = ident(v, "null", Value(nullptr));
        break;
      case 't':
        e = ident(v, "true", Value(true));
        break;
      case 'f':
        e = ident(v, "false", Value(false));
        break;
      case '"': {
        ++i_;
        std::string s;
        e = string(s);
        // Assigned even when the string failed, so the unfinished text `"ab` still leaves `ab` in
        // the tree.
        v = Value(std::move(s));
        break;
      }
      case '[':
        return array(v);
      case '{':
        return object(v);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          e = number(v);
          break;
        }
        return fail(v, peek_error("expected value"));
    }
    return finish_scalar(v, e);
  }

  std::optional<SyntaxError> finish_scalar(Value& v, std::optional<SyntaxError> e) {
    // assignments above reset the bookkeeping; restore it from the saved start
    v.begin = start_;
    v.end = static_cast<std::uint32_t>(i_);
    if (e) v.incomplete = true;
    return e;
  }

  // The caller has matched the first letter already. A wrong byte is consumed before the error is
  // made, so `nxll` is reported at column 2.
  std::optional<SyntaxError> ident(Value& v, std::string_view word, Value result) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ >= t_.size()) return error("EOF while parsing a value");
      if (t_[i_++] != word[k]) return error("expected ident");
    }
    v = std::move(result);
    return std::nullopt;
  }

  // Checks the grammar by hand, then converts the literal: to a signed integer after a minus, to
  // an unsigned one without it, and to a double when there is a fraction or an exponent or the
  // integer does not fit. So 18446744073709551615 stays a UInt, and 18446744073709551616 becomes a
  // Float.
  std::optional<SyntaxError> number(Value& v) {
    std::size_t s = i_;
    bool neg = false;
    if (t_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (i_ >= t_.size()) return error("EOF while parsing a value");
    if (t_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone: `0` and `0.5` pass, `01` is refused.
      if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return peek_error("invalid number");
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    } else {
      return peek_error("invalid number");
    }
    bool is_float = false;
    if (i_ < t_.size() && t_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= t_.size()) return error("EOF while parsing a value");
      if (!(t_[i_] >= '0' && t_[i_] <= '9')) return peek_error("invalid number");
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size()) return error("EOF while parsing a value");
      if (!(t_[i_] >= '0' && t_[i_] <= '9')) return peek_error("invalid number");
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    }
    std::string_view lit = t_.substr(s, i_ - s);
    if (!is_float) {
      if (neg) {
        std::int64_t x;
        auto r = std::from_chars(lit.data(), lit.data() + lit.size(), x);
        // `-0` ends up as the integer 0, while `-0.0` takes the double path and keeps its sign.
        if (r.ec == std::errc()) {
          v = Value(x);
          if (x == 0) v = Value(static_cast<std::int64_t>(0));
          return std::nullopt;
        }
      } else {
        std::uint64_t x;
        auto r = std::from_chars(lit.data(), lit.data() + lit.size(), x);
        if (r.ec == std::errc()) {
          v = Value(x);
          return std::nullopt;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      bool big = false;
      auto epos = lit.find_first_of("eE");
      // `from_chars` reports too large and too small with the same code, so a minus in the
      // exponent decides: `1e-400` gives 0.0 and `1e400` is refused.
      if (epos == std::string_view::npos || lit.substr(epos + 1).find('-') == std::string_view::npos) big = true;
      if (big) return error("number out of range");
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return error("number out of range");
    }
    v = Value(d);
    return std::nullopt;
  }

  // Reads four hex digits into `out`. Answers 0 on success, 1 when the text ends first and 2 at a
  // byte that is no hex digit, which is then already consumed; `string` gives the last two
  // different messages.
  int hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= t_.size()) return 1;
      char c = t_[i_++];
      const int d = text::hex_digit_value(c);
      if (d < 0) return 2;
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return 0;
  }

  // Reads a string body after the opening quote, up to and including the closing quote.
  std::optional<SyntaxError> string(std::string& out) {
    while (true) {
      std::size_t run = i_;
      // Plain ASCII is gathered as one run and copied at once; a quote, a backslash, a control
      // byte or a non-ASCII byte ends the run.
      while (i_ < t_.size()) {
        auto c = static_cast<unsigned char>(t_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(t_.data() + run, i_ - run);
      if (i_ >= t_.size()) return error("EOF while parsing a string");
      auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c < 0x20) {
        ++i_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        std::size_t n = utf8_seq_len(t_, i_);
        // Length 0 is handled as an invalid byte: it becomes one replacement character and the
        // cursor moves on by one, so bad UTF-8 inside a string is not a syntax error.
        if (n == 0) {
          out += kReplacement;
          ++i_;
        } else {
          out.append(t_.data() + i_, n);
          i_ += n;
        }
        continue;
      }
      // backslash
      ++i_;
      if (i_ >= t_.size()) return error("EOF while parsing a string");
      char e = t_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp;
          int h = hex4(cp);
          if (h == 1) return error("EOF while parsing a string");
          if (h == 2) return error("invalid escape");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 < t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
              i_ += 2;
              std::uint32_t lo;
              int h2 = hex4(lo);
              if (h2 == 1) return error("EOF while parsing a string");
              if (h2 == 2) return error("invalid escape");
              if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              if (i_ >= t_.size()) return error("EOF while parsing a string");
              return error("unexpected end of hex escape");
            }
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
  }

  std::optional<SyntaxError> array(Value& v) {
    std::uint32_t begin = static_cast<std::uint32_t>(i_);
    v = Value(Array{});
    v.begin = begin;
    // Arrays and objects draw on the same count, so mixed nesting adds up. Error paths do not
    // restore it, because an error ends the run.
    if (--depth_ == 0) return fail(v, peek_error("recursion limit exceeded"));
    ++i_;
    auto& items = v.as_array();
    bool first = true;
    while (true) {
      skip_ws();
      if (i_ >= t_.size()) return fail(v, peek_error("EOF while parsing a list"));
      if (t_[i_] == ']') {
        ++i_;
        break;
      }
      if (!first) {
        if (t_[i_] != ',') return fail(v, peek_error("expected `,` or `]`"));
        ++i_;
        skip_ws();
        if (i_ >= t_.size()) return fail(v, peek_error("EOF while parsing a value"));
        // Caught here because `value` would otherwise add an empty element and report "expected
        // value".
        if (t_[i_] == ']') return fail(v, peek_error("trailing comma"));
      }
      first = false;
      // The element is added before it is parsed, so a broken one stays in the tree. The list does
      // not grow while its child is read, which keeps the reference given to `value` valid.
      items.emplace_back();
      if (auto e = value(items.back())) return fail(v, *e);
    }
    ++depth_;
    v.end = static_cast<std::uint32_t>(i_);
    return std::nullopt;
  }

  // Follows the flow of `array`, with a key and a colon ahead of each value. A fault before the
  // colon leaves no member behind; after the colon the member exists, so `{"a":` keeps the key `a`
  // with an incomplete value.
  std::optional<SyntaxError> object(Value& v) {
    std::uint32_t begin = static_cast<std::uint32_t>(i_);
    v = Value(Object{});
    v.begin = begin;
    if (--depth_ == 0) return fail(v, peek_error("recursion limit exceeded"));
    ++i_;
    auto& members = v.as_object();
    bool first = true;
    while (true) {
      skip_ws();
      if (i_ >= t_.size()) return fail(v, peek_error("EOF while parsing an object"));
      if (t_[i_] == '}') {
        ++i_;
        break;
      }
      if (!first) {
        if (t_[i_] != ',') return fail(v, peek_error("expected `,` or `}`"));
        ++i_;
        skip_ws();
        if (i_ >= t_.size()) return fail(v, peek_error("EOF while parsing a value"));
        if (t_[i_] == '}') return fail(v, peek_error("trailing comma"));
      }
      first = false;
      if (t_[i_] != '"') return fail(v, peek_error("key must be a string"));
      ++i_;
      std::string key;
      if (auto e = string(key)) return fail(v, *e);
      // Taken before white space is skipped, so it is the offset just after the key's closing
      // quote.
      std::uint32_t key_end = static_cast<std::uint32_t>(i_);
      skip_ws();
      if (i_ >= t_.size()) return fail(v, peek_error("EOF while parsing an object"));
      if (t_[i_] != ':') return fail(v, peek_error("expected `:`"));
      ++i_;
      skip_ws();
      members.push_back(Member{std::move(key), Value(), key_end});
      // `value` reads the current byte unchecked, so the end of the text must be handled before
      // calling it.
      if (i_ >= t_.size()) {
        auto& mv = members.back().value;
        mv.begin = mv.end = static_cast<std::uint32_t>(i_);
        mv.incomplete = true;
        return fail(v, peek_error("EOF while parsing a value"));
      }
      if (auto e = value(members.back().value)) return fail(v, *e);
    }
    ++depth_;
    v.end = static_cast<std::uint32_t>(i_);
    // A document keeps order and duplicates, so its members stay in text order. An object that
    // failed has returned earlier and is left as read in either mode.
    if (!document_) normalise(members);
    return std::nullopt;
  }

  // Parsed-value form: keys once (last wins), ascending byte order.
  static void normalise(Object& members) {
    // The sort must be stable: equal keys stay in text order, and the loop below overwrites the
    // earlier one. `{"b":1,"a":2,"b":3}` becomes `a` 2, `b` 3.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    Object out;
    out.reserve(members.size());
    for (auto& m : members) {
      if (!out.empty() && out.back().key == m.key)
        out.back() = std::move(m);
      else
        out.push_back(std::move(m));
    }
    members = std::move(out);
  }

  std::string_view t_;
  bool document_;
  std::size_t i_ = 0;
  int depth_ = kDepthLimit;
  std::uint32_t start_ = 0;
};

std::pair<std::size_t, std::size_t> line_col_of(std::string_view text, std::uint32_t offset) {
  std::size_t i = std::min<std::size_t>(offset, text.size());
  std::size_t line = 1, start = 0;
  for (std::size_t k = 0; k < i; ++k)
    if (text[k] == '\n') {
      ++line;
      start = k + 1;
    }
  return {line, i - start};
}

}  // namespace

std::pair<std::size_t, std::size_t> Document::line_col(std::uint32_t offset) const { return line_col_of(text, offset); }

std::string Document::at(std::string msg, std::uint32_t offset) const {
  auto [l, c] = line_col(offset);
  msg += " at line " + std::to_string(l) + " column " + std::to_string(c);
  return msg;
}

std::expected<Value, std::string> parse(std::string_view text) {
  Parser p(text, false);
  Value root;
  bool has_root = false;
  if (auto e = p.run(root, has_root)) {
    auto [l, c] = line_col_of(text, e->offset);
    return std::unexpected(e->message + " at line " + std::to_string(l) + " column " + std::to_string(c));
  }
  return root;
}

Document parse_document(std::string_view text) {
  Document d;
  d.text = text;
  Parser p(text, true);
  // The partial tree stays in the document on an error. The message is stored without its
  // position, which `at` can add from an offset.
  if (auto e = p.run(d.root, d.has_root)) {
    d.error = e->message;
    d.error_offset = e->offset;
  }
  return d;
}

// ---------------------------------------------------------------- Writing

void append_double(std::string& out, double d) {
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // With no precision given, this yields the shortest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  // `d` must be finite, since infinity and NaN have no exponent to find; `Writer::number` and
  // `describe` test for that first.
  auto epos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, epos))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  int length = static_cast<int>(digits.size());
  // The value is `digits` times ten to the power `k`, and `kk` is where the decimal point falls,
  // counted from the first digit. For 1234.5 the digits are 12345 and the exponent is 3, so `k` is
  // -1 and `kk` is 4.
  int k = exp10 - (length - 1);
  int kk = length + k;
  if (neg) out += '-';
  // The limit of 16 places writes 1e15 as 1000000000000000.0, while 1e16 has `kk` 17 and takes the
  // exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    // The `.0` makes the text parse as a Float again and not as an integer.
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small numbers stay in plain form down to `kk` -4: 0.00001234 gets four zeros after the
    // point. One place smaller is written as 1.234e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::size_t escape_byte(unsigned char c, char* to) {
  static const char* hex = "0123456789abcdef";
  auto two = [&](char a, char b) {
    to[0] = a;
    to[1] = b;
    return std::size_t{2};
  };
  switch (c) {
    case '"':
      return two('\\', '"');
    case '\\':
      return two('\\', '\\');
    case '\n':
      return two('\\', 'n');
    case '\r':
      return two('\\', 'r');
    case '\t':
      return two('\\', 't');
    case '\b':
      return two('\\', 'b');
    case '\f':
      return two('\\', 'f');
    default:
      break;
  }
  if (c < 0x20) {
    std::memcpy(to, "\\u00", 4);
    to[4] = hex[c >> 4];
    to[5] = hex[c & 15];
    return 6;
  }
  std::memcpy(to, kReplacement.data(), kReplacement.size());
  return kReplacement.size();
}

void append_string(std::string& out, std::string_view s) {
  // Most texts are printable ASCII without quotes or backslashes: one scan and one copy.
  const std::size_t clean = bytes::find_json_special(s);
  if (clean == s.size()) {
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  // The scan's result goes along as the offset of the first byte that is not plain.
  append_string_to(out, s, clean);
}

std::string quote(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// Puts the separators ahead of keys and values. `key` leaves `after_key_` set, so the value that
// follows gets neither comma nor new line; inside an object the comma is written with the next
// key.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Nothing is separated at the top level, so two values written there in a row touch.
  if (stack_.empty()) return;
  auto& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (pretty_) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after `before_value`, which has to see the parent's entry to place the comma
  // there.
  stack_.push_back({true, true});
  return *this;
}

Writer& Writer::end_object() {
  // Needs an open container. The state is read before the pop, so an empty object stays `{}`, and
  // the pop comes before the indent, so the brace lines up with the line that opened the object.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += '}';
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false, true});
  return *this;
}

Writer& Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += ']';
  return *this;
}

// Exactly one value must follow, as the flag set here is cleared by the next thing written.
Writer& Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::integer(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::uinteger(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::number(double d) {
  before_value();
  // JSON has no notation for infinity or NaN, so both are written as null.
  if (std::isfinite(d))
    append_double(out_, d);
  else
    out_ += "null";
  return *this;
}
Writer& Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}
// Only the separators are added: `json` must be one complete value, and pretty output does not
// indent it anew.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return null();
    case Type::Bool:
      return boolean(v.as_bool());
    case Type::Int:
      return integer(v.as_int());
    case Type::UInt:
      return uinteger(v.as_uint());
    case Type::Float:
      return number(v.as_double());
    case Type::String:
      return string(v.as_string());
    case Type::Array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      return end_array();
    case Type::Object:
      begin_object();
      // Members go out in stored order with duplicates kept, so a tree from `parse_document`
      // repeats its keys as read.
      for (const auto& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
  return *this;
}

std::string to_string(const Value& v, bool pretty) {
  Writer w(pretty);
  w.value(v);
  return w.take();
}

// ---------------------------------------------------------------- Descriptions

std::string describe_string(std::string_view s) {
  // The escapes differ from JSON's: a zero byte is `\0`, other control bytes use braces, and bytes
  // from 0x80 up pass unchanged.
  std::string out = "string \"";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 16) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Puts a value into words: scalars with their content, containers by kind alone.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Type::UInt:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Type::Float: {
      std::string s = "floating point `";
      double d = v.as_double();
      // Tested here because `append_double` takes finite numbers only.
      if (std::isnan(d))
        s += "NaN";
      else if (std::isinf(d))
        s += d < 0 ? "-inf" : "inf";
      else
        append_double(s, d);
      return s + "`";
    }
    case Type::String:
      return describe_string(v.as_string());
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "";
}

}  // namespace kv::json
