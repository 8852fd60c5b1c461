/*
 * Builds an anchored PCRE2 expression from a strip step and cuts its match out of a value.
 * compile_strip_pattern writes the expression from a literal or through mask_to_regex and returns
 * a shared object that owns the compiled code. apply matches with a block private to the calling
 * thread, so threads can share one expression without a lock.
 */
#include "protect/strip_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/text.h"
#include "protect/text_rules.h"

namespace kv::protect {

struct StripExpression::Code {
  pcre2_code* re = nullptr;
  ~Code() { pcre2_code_free(re); }
};

// Defined here, where Code is complete, so that delete runs its destructor and frees the PCRE2
// code.
StripExpression::~StripExpression() { delete code_; }

namespace {

// One match block per thread, reused for every strip step (only the whole match is read).
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(md); }
  };
  thread_local Holder h;
  return h.md;
}

}  // namespace

void StripExpression::apply(std::string& v) const {
  pcre2_match_data* md = thread_match_data();
  if (!md) return;
  // A negative result covers both no match and an error such as text that is not valid UTF-8;
  // either way v stays as it was.
  int rc = pcre2_match(code_->re, reinterpret_cast<PCRE2_SPTR>(v.data()), v.size(), 0, 0, md, nullptr);
  if (rc < 0) return;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  if (ov[1] >= ov[0]) v.erase(ov[0], ov[1] - ov[0]);
}

// Works by character, not byte: the mask A0- gives [A-Z][0-9][A-Z0-9].
std::string mask_to_regex(std::string_view mask) {
  std::string out;
  out.reserve(mask.size() * 8);
  auto offsets = char_offsets(mask);
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    std::string_view ch = mask.substr(offsets[i], offsets[i + 1] - offsets[i]);
    if (ch == "0")
      out += "[0-9]";
    else if (ch == "A")
      out += "[A-Z]";
    else
      out += "[A-Z0-9]";
  }
  return out;
}

std::expected<std::shared_ptr<const StripExpression>, std::string> compile_strip_pattern(bool prefix, bool mask,
                                                                                         std::string_view pattern) {
  std::string body;
  if (mask) {
    body = mask_to_regex(pattern);
  } else {
    std::string upper = text::to_upper(pattern);
    body.reserve(upper.size() * 2);
    for (char c : upper) {
      unsigned char u = static_cast<unsigned char>(c);
      // Punctuation is escaped to match itself. A backslash before a letter or digit could give it
      // a special meaning, and bytes from 0x80 up belong to UTF-8 sequences that must stay whole.
      bool plain = u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (!plain) body.push_back('\\');
      body.push_back(c);
    }
  }
  std::string expr = prefix ? "^" + body : body + "$";
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* re =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expr.data()), expr.size(), PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
  if (!re) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    return std::unexpected(std::string(reinterpret_cast<const char*>(msg)));
  }
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);  // optional speed-up; matching works without it
  auto* code = new StripExpression::Code{re};
  return std::shared_ptr<const StripExpression>(new StripExpression(code));
}

}  // namespace kv::protect
