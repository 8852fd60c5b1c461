/*
 * Compiles a pattern once with PCRE2 and matches texts against it, with fresh match data per call
 * so concurrent matches share only the compiled code.
 */
#include "support/tds/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace kv::test::tds {
namespace {

pcre2_code* code(const std::shared_ptr<void>& p) { return static_cast<pcre2_code*>(p.get()); }

}  // namespace

Regex::Regex(std::string_view pattern, bool ignore_case) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  std::uint32_t flags = PCRE2_UTF | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF | (ignore_case ? PCRE2_CASELESS : 0);
  pcre2_code* c =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err, &offset, nullptr);
  if (!c) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("bad pattern " + std::string(pattern) + ": " + reinterpret_cast<const char*>(buf));
  }
  // The result can be ignored: without JIT code, pcre2_match falls back to the interpreter.
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
  // Copies of a Regex share the code, and the last one frees it.
  code_ = std::shared_ptr<void>(c, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
}

bool Regex::search(std::string_view text) const { return groups(text).has_value(); }

std::optional<std::vector<std::string>> Regex::groups(std::string_view text) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code(code_), nullptr);
  int rc = pcre2_match(code(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
  std::optional<std::vector<std::string>> out;
  // No match and match errors are both negative and return nullopt.
  if (rc > 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out.emplace();
    // rc is the highest set group plus one, so callers must check the size: (a)|(b) gives two
    // entries on "a", three on "b".
    for (int i = 0; i < rc; ++i) {
      if (ov[2 * i] == PCRE2_UNSET)
        out->emplace_back();
      else
        out->emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  pcre2_match_data_free(md);
  return out;
}

}  // namespace kv::test::tds
