/*
 * Filters a list of checks down to the failed ones.
 */
#include "update/list_derivations.h"

namespace kv::update {

// The views refer to the text behind each check's id, which must outlive the result.
std::vector<std::string_view> failed_check_ids(std::span<const records::PreflightCheck> checks) {
  std::vector<std::string_view> out;
  for (const auto& c : checks)
    if (!c.passed) out.push_back(c.id);
  return out;
}

std::vector<std::string> failed_check_names(std::span<const records::PreflightCheck> checks) {
  std::vector<std::string> out;
  for (const auto& c : checks)
    if (!c.passed) out.push_back(c.name);
  return out;
}

}  // namespace kv::update
