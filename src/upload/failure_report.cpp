/*
 * Turns raw error text into a form to show and to log. Redaction runs the compiled patterns over
 * the text one after another and then cuts the result; classification lower-cases a text and takes
 * the first reason whose key words occur in it. Recording a failure redacts first, classifies the
 * redacted text, logs both and returns that same text. The compiled patterns are built on first
 * use and only read afterwards.
 */
#include "upload/failure_report.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>

#include "core/text.h"
#include "telemetry/log.h"

namespace kv::upload {
namespace {

constexpr std::string_view kAddressPattern = R"((?i)\b[a-z][a-z0-9+.\-]*://[^\s'"()<>]+)";
constexpr std::string_view kDrivePathPattern = R"((?i)\b[a-z]:\\[^\s'"()<>]+)";
// An absolute POSIX path of at least two components, standing at the start of the text or after
// white space, a quote, an opening bracket, "=" or ",".
constexpr std::string_view kPosixPathPattern = R"((?<![^\s'"(\[{=,])/[^\s'"()<>/]+/[^\s'"()<>]*)";

struct Pattern {
  pcre2_code* code = nullptr;
  std::string_view replacement;
};

pcre2_code* compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                       PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
}

const std::array<Pattern, 3>& patterns() {
  static const std::array<Pattern, 3> p{Pattern{compile(kAddressPattern), "[url]"},
                                        Pattern{compile(kDrivePathPattern), "[path]"},
                                        Pattern{compile(kPosixPathPattern), "[path]"}};
  return p;
}

// Every non-overlapping match, scanning from the left, replaced by the literal text.
std::string replace_all(const Pattern& p, std::string text) {
  if (!p.code) return text;
  // The text can grow: `/a/` is 3 bytes and its `[path]` 6. The 64 spare bytes take small growth
  // and the zero that PCRE2 writes behind its output.
  std::string out(text.size() + 64, '\0');
  for (;;) {
    PCRE2_SIZE len = out.size();
    int rc = pcre2_substitute(p.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                              nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(p.replacement.data()),
                              p.replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    // With the overflow-length option, `len` now holds the size needed, trailing zero included, so
    // the next pass has room.
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(len);
      continue;
    }
    if (rc < 0) return text;
    out.resize(len);
    return out;
  }
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string cut_on_boundary(std::string s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // Bytes of the form 10xxxxxx continue a character. With a limit of 300 and a two-byte character
  // at 299 and 300, `s[300]` is such a byte, so the cut moves back to 299 and drops the whole
  // character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string redact_upload_error(std::string_view text) {
  std::string s(text);
  for (const auto& p : patterns()) s = replace_all(p, std::move(s));
  // The cut comes last so that the patterns see whole addresses; cutting first could leave a stump
  // such as `https:/`, which no pattern matches.
  return cut_on_boundary(std::move(s), kRedactedUploadErrorBytes);
}

bool error_mentions_status(std::string_view text, std::string_view code) {
  return contains(text, "(" + std::string(code) + ")") || contains(text, "status " + std::string(code));
}

std::string_view classify_upload_error(std::string_view text) {
  // The order of the tests decides when several match: `connection timed out` is a timeout, and
  // `failed to parse file` is `parse`, not `file`.
  const std::string t = text::ascii_lower(text);
  if (contains(t, "upload_gone") || contains(t, "nosuchupload")) return "upload_gone";
  if (error_mentions_status(t, "401") || error_mentions_status(t, "403") || contains(t, "token") ||
      contains(t, "unauthor"))
    return "auth";
  if (contains(t, "timed out") || contains(t, "timeout")) return "timeout";
  if (contains(t, "connection") || contains(t, "dns") || contains(t, "sending request")) return "connection";
  for (std::string_view code : {"500", "502", "503", "504"})
    if (error_mentions_status(t, code)) return "server_error";
  if (contains(t, "parse")) return "parse";
  if (contains(t, "file")) return "file";
  return "other";
}

std::string record_upload_failure(std::string_view upload_id, std::string_view mode, std::string_view stage,
                                  std::optional<std::uint32_t> part, std::chrono::milliseconds elapsed,
                                  std::string text) {
  // `open /var/token/x` becomes `open [path]` before it is classified, so its reason is `other`;
  // the raw text would have counted as `auth` for a word in the path.
  std::string redacted = redact_upload_error(text);
  telemetry::log_event(telemetry::Level::Error, "upload_failed",
                       {{"upload_id", upload_id.empty() ? "-" : std::string(upload_id)},
                        {"mode", std::string(mode)},
                        {"stage", std::string(stage)},
                        {"part", part ? std::to_string(*part) : "-"},
                        {"reason", std::string(classify_upload_error(redacted))},
                        {"duration_ms", std::to_string(std::max<std::int64_t>(0, elapsed.count()))},
                        {"detail", redacted}});
  return redacted;
}

}  // namespace kv::upload
