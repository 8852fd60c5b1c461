// Strip steps of identifier cleaning: a literal or a mask anchored at the start or end of the value,
// compiled once into a regular expression and then only read (any thread may apply it).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kv::protect {

// "0" → [0-9], "A" → [A-Z], any other character → [A-Z0-9]; the mask is not upper-cased.
std::string mask_to_regex(std::string_view mask);

class StripExpression {
 public:
  ~StripExpression();
  StripExpression(const StripExpression&) = delete;
  StripExpression& operator=(const StripExpression&) = delete;
  // Removes the first match from `v`.
  void apply(std::string& v) const;

  struct Code;
  explicit StripExpression(Code* c) : code_(c) {}

 private:
  Code* code_;
};

// Builds the anchored expression of one strip step: for a literal, the pattern upper-cased and
// escaped; for a mask, `mask_to_regex`. Fails with the compiler's message when the expression
// cannot be built (for example a mask too long for the expression engine).
std::expected<std::shared_ptr<const StripExpression>, std::string> compile_strip_pattern(bool prefix, bool mask,
                                                                                         std::string_view pattern);

}  // namespace kv::protect
