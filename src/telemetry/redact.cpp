/*
 * Turns raw log keys and values into the text a record may carry. `cleaned_fields` is the way in
 * for whole records: it cleans each key with `sanitize_token`, then `redact_field_value` picks a
 * rule by that key, either a fixed marker, the digit rule or the free-text rule. Free text passes
 * through one compiled pattern after another in `replace_all`, each pass reading the result of the
 * one before. The compiled patterns are the shared state; they are built on first use and only
 * read afterwards.
 */
#include "telemetry/redact.h"

// Has to stand before the include: pcre2.h uses it to map the generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace kv::telemetry {

namespace {

constexpr std::string_view kProfile = "%USERPROFILE%";

// A Windows profile path: drive, "users", user name.
constexpr std::string_view kUserFolderPattern = R"((?i)\b[a-z]:[\\/]users[\\/][^\\/\s]+)";
// Home folders here: "/home/<name>" standing at the start of a path.
constexpr std::string_view kHomeFolderPattern = R"((?<![\w.~/\\-])/home/[^/\s]+)";
// Secrets that travel in text: a JSON Web Token (three base64url parts, the first an encoded
// JSON object) and 64 hexadecimal digits (a 256-bit key or digest written out).
constexpr std::string_view kCategoryPattern =
    R"((?i)(?P<jwt>\beyJ[\w-]+\.[\w-]+\.[\w-]*)|(?P<hex64>\b[0-9a-f]{64}\b)|(?P<uuid>\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)|(?P<email>[\w.+-]+@[\w-]+\.[\w.-]+)|(?P<id10>\b\d{10}\b)|(?P<num>\b\d{6,}\b))";

// Gives null when the pattern does not compile. PCRE2_MATCH_INVALID_UTF matters because log text
// may hold broken UTF-8: without it `pcre2_match` would answer an error, and `replace_all` would
// stop there. The JIT result can be ignored, as matching falls back to the interpreter.
pcre2_code* compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  if (re) pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  return re;
}

// Makes `s` match itself inside a pattern: "/srv/a.b" becomes "\/srv\/a\.b". Letters and digits
// stay bare because a backslash would give them a meaning, as in "\d"; bytes from 0x80 up stay
// bare so that multi-byte characters remain whole.
std::string escape_literal(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          static_cast<unsigned char>(c) >= 0x80))
      out += '\\';
    out += c;
  }
  return out;
}

struct Patterns {
  pcre2_code* user_folder = nullptr;
  pcre2_code* home_folder = nullptr;
  pcre2_code* own_home = nullptr;  // the running user's home when it lies outside /home
  pcre2_code* category = nullptr;
  std::uint32_t jwt_group = 0, hex64_group = 0, uuid_group = 0, email_group = 0, id10_group = 0;
};

// Built once, by whichever thread comes first, and not freed, so logging during process exit can
// still use it. HOME is read at that moment; a later change goes unnoticed.
const Patterns& patterns() {
  static const Patterns* p = [] {
    auto* ps = new Patterns();
    ps->user_folder = compile(kUserFolderPattern);
    ps->home_folder = compile(kHomeFolderPattern);
    ps->category = compile(kCategoryPattern);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
      std::string h = home;
      while (h.size() > 1 && h.back() == '/') h.pop_back();
      // Homes below "/home/" are left to `home_folder`. With HOME "/root/" the slash is trimmed,
      // and "/root/x" becomes "%USERPROFILE%/x" while "/rootfs" stays.
      if (h.size() > 1 && !h.starts_with("/home/")) {
        // The folder itself, standing as a path: not inside a longer name on either side.
        std::string pat = R"((?<![\w.~/\\-]))" + escape_literal(h) + R"((?![^/\s]))";
        ps->own_home = compile(pat);
      }
    }
    // Answers 0 for an unknown name; 0 is the whole match in PCRE2, so `group_matched` can take it
    // as "no such group".
    auto group = [&](const char* name) {
      int n = pcre2_substring_number_from_name(ps->category, reinterpret_cast<PCRE2_SPTR>(name));
      return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
    };
    ps->jwt_group = group("jwt");
    ps->hex64_group = group("hex64");
    ps->uuid_group = group("uuid");
    ps->email_group = group("email");
    ps->id10_group = group("id10");
    return ps;
  }();
  return *p;
}

// Replaces each successive non-overlapping match by what `replace` answers.
template <class F>
std::string replace_all(pcre2_code* re, std::string_view text, F&& replace) {
  if (!re) return std::string(text);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  std::string out;
  PCRE2_SIZE pos = 0, copied = 0;
  while (pos <= text.size()) {
    // The whole text is passed with an offset, not a substring, so that lookbehinds and "\b" still
    // see the characters before `pos`.
    int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out.append(text.substr(copied, ov[0] - copied));
    out += replace(md, text.substr(ov[0], ov[1] - ov[0]));
    copied = ov[1];
    if (ov[1] == ov[0]) {
      if (ov[1] >= text.size()) break;
      // Step over one whole character after an empty match.
      pos = ov[1];
      utf8::next(text, pos);
    } else {
      pos = ov[1];
    }
  }
  out.append(text.substr(copied));
  pcre2_match_data_free(md);
  return out;
}

bool group_matched(pcre2_match_data* md, std::uint32_t group) {
  if (group == 0 || group >= pcre2_get_ovector_count(md)) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  return ov[2 * group] != PCRE2_UNSET;
}

// Length of the character at s[i]: its UTF-8 sequence, or 1 for a byte that starts none.
std::size_t char_length(std::string_view s, std::size_t i) {
  std::size_t n = utf8::sequence(s, i);
  return n ? n : 1;
}

bool is_numeric_key(std::string_view key) {
  static constexpr std::array<std::string_view, 8> keys{"rows",      "bytes",      "entries",    "uptime_s",
                                                        "part_size", "bytes_sent", "durationMs", "duration_ms"};
  for (auto k : keys)
    if (k == key) return true;
  return false;
}

// Field names that say the value is a secret, compared without regard to case, anywhere in the
// name ("idToken", "api_key", "Authorization", "client_secret", "password").
bool is_secret_key(std::string_view key) {
  const std::string lower = text::to_lower(key);
  for (std::string_view word : {"token", "key", "password", "passwd", "secret", "authorization"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string redact_text(std::string_view text) {
  const Patterns& p = patterns();
  auto profile = [](pcre2_match_data*, std::string_view) { return std::string(kProfile); };
  std::string s = replace_all(p.user_folder, text, profile);
  if (p.own_home) s = replace_all(p.own_home, s, profile);
  s = replace_all(p.home_folder, s, profile);
  s = replace_all(p.category, s, [&](pcre2_match_data* md, std::string_view m) -> std::string {
    if (group_matched(md, p.jwt_group)) return "[redacted-token]";
    if (group_matched(md, p.hex64_group)) return "[redacted-key]";
    if (group_matched(md, p.uuid_group)) return std::string(m);
    if (group_matched(md, p.email_group)) return "[redacted-email]";
    if (group_matched(md, p.id10_group)) return "[redacted-id]";
    return "[redacted-num]";
  });
  // The cut comes last: made earlier, it could shorten an address or number to a piece that no
  // pattern recognises. It falls between characters, so 1023 ASCII bytes followed by a two-byte
  // character are cut to 1023.
  if (s.size() > kRedactedMaxBytes) {
    std::size_t cut = 0;
    while (cut < s.size()) {
      std::size_t n = char_length(s, cut);
      if (cut + n > kRedactedMaxBytes) break;
      cut += n;
    }
    s.resize(cut);
  }
  return s;
}

// "1234567" stays here, where `redact_text` would answer "[redacted-num]". Anything that is not 1
// to 20 plain digits, such as "-5" or a 21-digit number, goes through the free-text rules.
std::string redact_numeric_value(std::string_view value) {
  bool all_digits = !value.empty() && value.size() <= 20;
  for (char c : value)
    if (c < '0' || c > '9') all_digits = false;
  if (all_digits) return value.size() == 10 ? std::string("[redacted-id]") : std::string(value);
  return redact_text(value);
}

std::string redact_field_value(std::string_view key, std::string_view value) {
  if (is_secret_key(key)) return value.empty() ? std::string() : std::string("[redacted-secret]");
  return is_numeric_key(key) ? redact_numeric_value(value) : redact_text(value);
}

// Replaces per character, not per byte: a two-byte "é" gives one "_". Text made only of odd
// characters does not reach the fallback: "!!" gives "__".
std::string sanitize_token(std::string_view text, std::size_t max_chars, std::string_view fallback) {
  std::string out;
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < max_chars) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t n = char_length(text, i);
    bool keep = n == 1 && ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == ':' || b == '_');
    out += keep ? static_cast<char>(b) : '_';
    i += n;
    ++chars;
  }
  return out.empty() ? std::string(fallback) : out;
}

// `taken` counts the fields read, not those kept, so keys that collide leave fewer than 20. "a b"
// and "a_b" both clean to "a_b"; the space sorts first, so the second one's value stays.
std::map<std::string, std::string> cleaned_fields(const std::map<std::string, std::string>& given) {
  std::map<std::string, std::string> out;
  std::size_t taken = 0;
  for (const auto& [k, v] : given) {
    if (taken++ == kMaxRecordFields) break;
    std::string key = sanitize_token(k, 64, "field");
    std::string value = redact_field_value(key, v);
    out[std::move(key)] = std::move(value);
  }
  return out;
}

}  // namespace kv::telemetry
