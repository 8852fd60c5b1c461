// A fast, strict reader of the XML that spreadsheet parts are written in: start, end and
// empty-element tags with quoted attributes, text with the predefined and numeric references,
// comments, and an XML declaration at the very start. Everything it reads is well-formed XML
// that expat reads the same way; anything it does not know for certain (a document type, a
// processing instruction, CDATA, a name outside ASCII, an error of any kind) makes it answer
// `Odd`, and the caller reads the part with expat instead, which gives the exact outcome and
// message. One scanner per thread; the handler is called on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::workbook::xmlscan {

struct Attr {
  std::string_view name;   // qualified name
  std::string_view value;  // raw value between the quotes
  bool plain = true;       // no reference and no tab, CR or LF: the raw value is the value
};

// What a handler answers to an event.
enum class Go : std::uint8_t { On, Stop, Odd };

enum class Status : std::uint8_t {
  More,     // every complete token was read; the rest needs more bytes
  Done,     // the input (final) was read to its end and is a whole document or chunk
  Stopped,  // the handler stopped
  Odd,      // something outside what this reader knows: read the part with expat
};

// The value of an attribute as expat gives it: references replaced, each tab, LF and CR a
// space (a CR LF pair one space). The raw value has been checked by the scanner.
void append_attr_value(const Attr& a, std::string& out);
// Character data as expat gives it: references replaced, CR LF and lone CR as LF.
void append_text(std::string_view raw, std::string& out);

namespace detail {

// Byte classes for text and attribute values.
enum : std::uint8_t {
  kPlain = 0,  // ASCII that needs no look
  kLt,         // '<'
  kAmp,        // '&'
  kCr,         // '\r'
  kWs,         // '\t' or '\n' (plain in text, not plain in attribute values)
  kRsqb,       // ']'
  kQuote,      // '"' or '\''
  kBad,        // a control character expat refuses
  kHigh,       // a byte of a multi-byte UTF-8 sequence
};
struct Tables {
  std::array<std::uint8_t, 256> text{};
  std::array<bool, 256> name_start{}, name_char{}, space{};
  constexpr Tables() {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t k = kPlain;
      if (c < 0x20) k = kBad;
      if (c >= 0x80) k = kHigh;
      text[c] = k;
      name_start[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
      name_char[c] = name_start[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
      space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    text['\t'] = kWs;
    text['\n'] = kWs;
    text['\r'] = kCr;
    text['<'] = kLt;
    text['&'] = kAmp;
    text[']'] = kRsqb;
    text['"'] = kQuote;
    text['\''] = kQuote;
  }
};
inline constexpr Tables kTables{};

// Length of the valid UTF-8 sequence of an XML character at p (p < end, *p >= 0x80); 0 when
// the bytes are no such character; -1 when the sequence runs past `end`.
inline int utf8_char(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  int n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else return 0;
  if (end - p < n) {
    // Check what is there, so that a sequence already wrong is refused at once.
    for (int i = 1; i < end - p; ++i)
      if (i == 1 ? (p[1] < lo || p[1] > hi) : (p[i] & 0xC0) != 0x80) return 0;
    return -1;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;  // U+FFFE, U+FFFF
  return n;
}

// Steps `u` over the UTF-8 character there: false when the bytes are no XML character; `more`
// (with true) when the sequence runs past `end`.
inline bool step_char(const unsigned char*& u, const unsigned char* end, bool& more) {
  const int n = utf8_char(u, end);
  if (n < 0) {
    more = true;
    return true;
  }
  if (n == 0) return false;
  u += n;
  return true;
}

// A reference after '&' at p: its length through ';' and the code point (0 for the named
// ones, whose character is `named`); 0 when not one expat takes; -1 when it runs past `end`.
int reference(const char* p, const char* end, std::uint32_t& cp, char& named);

}  // namespace detail

// The scanner. `feed` reads complete tokens from [data, data + size) and calls the handler:
//   Go start(std::string_view qname, std::span<const Attr> attrs, bool empty)
//   Go end(std::string_view qname)
//   Go text(std::string_view raw, bool plain)   // plain: no reference and no CR
// `consumed` tells how far it read; the caller keeps the rest and feeds it again with more.
class Scanner {
 public:
  // A whole document from its first byte.
  Scanner() = default;
  // A run of content inside the elements named by `open` (outermost first), as a piece of a
  // document cut between elements: `final` then ends the piece, which must close no more than
  // it opened; or, with `to_end`, the rest of the document, which closes them all.
  explicit Scanner(const std::vector<std::string>& open, bool to_end = false) : phase_(Phase::Content) {
    for (const auto& n : open) push(n);
    base_ = to_end ? 0 : ends_.size();
  }

  // Byte offset in the current feed of the token being handed to the handler, and of its end.
  std::size_t token_begin() const { return token_begin_; }
  std::size_t token_end() const { return token_end_; }
  std::size_t depth() const { return ends_.size(); }
  // The qualified name of the open element `up` levels above the innermost (0: innermost).
  std::string_view open_element(std::size_t up = 0) const {
    const std::size_t i = ends_.size() - 1 - up;
    const std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(b, ends_[i] - b);
  }
  // The open elements, outermost first.
  std::vector<std::string> open_elements() const {
    std::vector<std::string> out;
    for (std::size_t i = ends_.size(); i-- > 0;) out.emplace(out.begin(), open_element(ends_.size() - 1 - i));
    return out;
  }

  template <class H>
  Status feed(const char* data, std::size_t size, bool final, std::size_t& consumed, H& h);

 private:
  enum class Phase : std::uint8_t { Start, Prolog, Content, Epilog };
  static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Checks text or an attribute value from p up to a stop byte; returns the stop position,
  // or null when odd; `more` when the input ended first.
  const char* scan_chars(const char* p, const char* end, char quote, bool& plain, bool& more) const;
  const char* scan_name(const char* p, const char* end) const;
  // The XML declaration at p ("<?xml"): its end, null when odd, `more` when cut short.
  const char* xml_declaration(const char* p, const char* end, bool& more) const;
  const char* comment(const char* p, const char* end, bool& more) const;

  void push(std::string_view name) {
    names_.append(name);
    ends_.push_back(names_.size());
  }
  void pop() {
    ends_.pop_back();
    names_.resize(ends_.empty() ? 0 : ends_.back());
  }

  std::string names_;              // the open elements' names, one after another
  std::vector<std::size_t> ends_;  // where each ends in names_
  std::size_t base_ = 0;
  Phase phase_ = Phase::Start;
  std::vector<Attr> attrs_;
  std::size_t token_begin_ = 0, token_end_ = 0;
};

using namespace detail;

inline const char* Scanner::scan_name(const char* p, const char* end) const {
  if (p >= end) return end;
  if (!kTables.name_start[static_cast<unsigned char>(*p)]) return nullptr;
  ++p;
  while (p < end && kTables.name_char[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

inline const char* Scanner::scan_chars(const char* p, const char* end, char quote, bool& plain, bool& more) const {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto* ue = reinterpret_cast<const unsigned char*>(end);
  const auto& cls = kTables.text;
  for (;;) {
    while (u < ue && cls[*u] == kPlain) ++u;
    if (u >= ue) {
      more = true;
      return end;
    }
    switch (cls[*u]) {
      case kLt:
        if (quote) return nullptr;  // '<' may not stand in an attribute value
        return reinterpret_cast<const char*>(u);
      case kQuote:
        if (static_cast<char>(*u) == quote) return reinterpret_cast<const char*>(u);
        ++u;
        break;
      case kWs:
        if (quote) plain = false;
        ++u;
        break;
      case kCr:
        plain = false;
        ++u;
        break;
      case kRsqb:
        if (!quote) {
          // "]]>" may not stand in character data.
          if (ue - u < 3) {
            if (ue - u == 1 || u[1] == ']') {
              more = true;
              return end;
            }
          } else if (u[1] == ']' && u[2] == '>') {
            return nullptr;
          }
        }
        ++u;
        break;
      case kAmp: {
        std::uint32_t cp;
        char named;
        const int n = reference(reinterpret_cast<const char*>(u + 1), end, cp, named);
        if (n < 0) {
          more = true;
          return end;
        }
        if (n == 0) return nullptr;
        plain = false;
        u += 1 + n;
        break;
      }
      case kHigh:
        if (!step_char(u, ue, more)) return nullptr;
        if (more) return end;
        break;
      default: return nullptr;  // a control character
    }
  }
}

template <class H>
Status Scanner::feed(const char* data, std::size_t size, bool final, std::size_t& consumed, H& h) {
  const char* p = data;
  const char* const end = data + size;
  Status status = Status::More;
  auto done = [&](Status s) {
    consumed = static_cast<std::size_t>(p - data);
    return s;
  };
  if (phase_ == Phase::Start) {
    if (end - p < 8 && !final) return done(Status::More);
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    if (end - p >= 5 && std::memcmp(p, "<?xml", 5) == 0) {
      bool more = false;
      const char* e = xml_declaration(p, end, more);
      if (more) {
        if (final) return done(Status::Odd);
        p = data;
        return done(Status::More);
      }
      if (!e) return done(Status::Odd);
      p = e;
    }
    phase_ = Phase::Prolog;
  }
  while (p < end) {
    token_begin_ = static_cast<std::size_t>(p - data);
    if (*p != '<') {
      // Character data up to the next tag.
      bool plain = true, more = false;
      const char* e = scan_chars(p, end, 0, plain, more);
      if (!e) return done(Status::Odd);
      if (more && !final) return done(Status::More);
      if (phase_ != Phase::Content) {
        // Outside the root only white space may stand.
        for (const char* q = p; q < e; ++q)
          if (!kTables.space[static_cast<unsigned char>(*q)]) return done(Status::Odd);
      } else {
        token_end_ = static_cast<std::size_t>(e - data);
        Go g = h.text(std::string_view(p, static_cast<std::size_t>(e - p)), plain);
        if (g != Go::On) {
          p = e;
          return done(g == Go::Stop ? Status::Stopped : Status::Odd);
        }
      }
      p = e;
      continue;
    }
    if (end - p < 2) {
      if (final) return done(Status::Odd);
      return done(Status::More);
    }
    if (p[1] == '/') {
      // End tag.
      const char* n = p + 2;
      const char* ne = scan_name(n, end);
      if (!ne) return done(Status::Odd);
      const char* q = ne;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        if (final) return done(Status::Odd);
        return done(Status::More);
      }
      if (*q != '>') return done(Status::Odd);
      std::string_view name(n, static_cast<std::size_t>(ne - n));
      if (phase_ != Phase::Content || ends_.size() <= base_ || !same_name(open_element(), name)) return done(Status::Odd);
      token_end_ = static_cast<std::size_t>(q + 1 - data);
      Go g = h.end(name);
      pop();
      p = q + 1;
      if (ends_.empty()) phase_ = Phase::Epilog;
      if (g != Go::On) return done(g == Go::Stop ? Status::Stopped : Status::Odd);
      continue;
    }
    if (p[1] == '!') {
      bool more = false;
      const char* e = comment(p, end, more);
      if (more) {
        if (final) return done(Status::Odd);
        return done(Status::More);
      }
      if (!e) return done(Status::Odd);
      p = e;
      continue;
    }
    // Start tag.
    if (phase_ == Phase::Epilog) return done(Status::Odd);
    const char* n = p + 1;
    const char* ne = scan_name(n, end);
    if (!ne) return done(Status::Odd);
    if (ne == end) {
      if (final) return done(Status::Odd);
      return done(Status::More);
    }
    attrs_.clear();
    const char* q = ne;
    bool empty = false;
    bool cut = false;
    for (;;) {
      const char* s = q;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        cut = true;
        break;
      }
      if (*q == '>') {
        ++q;
        break;
      }
      if (*q == '/') {
        if (q + 1 >= end) {
          cut = true;
          break;
        }
        if (q[1] != '>') return done(Status::Odd);
        q += 2;
        empty = true;
        break;
      }
      if (q == s) return done(Status::Odd);  // attributes are set apart by white space
      const char* an = q;
      const char* ae = scan_name(q, end);
      if (!ae) return done(Status::Odd);
      q = ae;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        cut = true;
        break;
      }
      if (*q != '=') return done(Status::Odd);
      ++q;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        cut = true;
        break;
      }
      const char quote = *q;
      if (quote != '"' && quote != '\'') return done(Status::Odd);
      ++q;
      bool plain = true, more = false;
      const char* ve = scan_chars(q, end, quote, plain, more);
      if (!ve) return done(Status::Odd);
      if (more || ve >= end) {
        cut = true;
        break;
      }
      std::string_view aname(an, static_cast<std::size_t>(ae - an));
      if (attrs_.size() >= 32) return done(Status::Odd);
      for (const Attr& a : attrs_)
        if (a.name == aname) return done(Status::Odd);  // expat refuses a repeated attribute
      attrs_.push_back({aname, std::string_view(q, static_cast<std::size_t>(ve - q)), plain});
      q = ve + 1;
    }
    if (cut) {
      if (final) return done(Status::Odd);
      return done(Status::More);
    }
    std::string_view name(n, static_cast<std::size_t>(ne - n));
    if (phase_ == Phase::Prolog) phase_ = Phase::Content;
    token_end_ = static_cast<std::size_t>(q - data);
    push(name);
    Go g = h.start(name, std::span<const Attr>(attrs_), empty);
    if (g == Go::On && empty) {
      g = h.end(name);
      pop();
      if (ends_.empty()) phase_ = Phase::Epilog;
    }
    p = q;
    if (g != Go::On) return done(g == Go::Stop ? Status::Stopped : Status::Odd);
  }
  if (final) {
    // A document must have had its root closed; a chunk must close no more than it opened
    // and leave none of its own open.
    if (base_ == 0 ? phase_ != Phase::Epilog : ends_.size() != base_) return done(Status::Odd);
    status = Status::Done;
  }
  return done(status);
}

}  // namespace kv::workbook::xmlscan
