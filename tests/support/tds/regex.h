// A compiled PCRE2 pattern (UTF, "." matching line feeds) for the stand-in's matching of request
// texts, with capture groups. Immutable after construction; any thread may match.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test::tds {

class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, bool ignore_case = false);
  bool search(std::string_view text) const;
  // The groups of the first match (group 0 the whole match); unset groups are empty.
  std::optional<std::vector<std::string>> groups(std::string_view text) const;

 private:
  std::shared_ptr<void> code_;
};

}  // namespace kv::test::tds
