/*
 * Walks its own copy of the map in key order, stopping at `n` results; values are moved into
 * `sanitize`, while the const keys are copied.
 */
#include "telemetry/list_derivations.h"

namespace kv::telemetry {

std::vector<std::pair<std::string, std::string>> first_sanitised_fields(
    std::map<std::string, std::string> fields, std::size_t n,
    const std::function<std::pair<std::string, std::string>(std::string, std::string)>& sanitize) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, v] : fields) {
    if (out.size() >= n) break;
    out.push_back(sanitize(k, std::move(v)));
  }
  return out;
}

}  // namespace kv::telemetry
