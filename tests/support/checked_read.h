// A source's read made as every command makes it: the plan bound to a session, its read-only
// transaction begun, its statement checked; the failure of the step that failed, as its text.
// Test threads only.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "database/source_query.h"

namespace kv::test {

inline std::expected<database::CheckedSource, std::string> checked_read(database::BoundSource bound) {
  auto begun = std::move(bound).begin();
  if (!begun) return std::unexpected(std::move(begun.error().text));
  auto checked = std::move(*begun).check();
  if (!checked) return std::unexpected(std::move(checked.error().failure.text));
  return std::move(*checked);
}

inline std::expected<database::CheckedSource, std::string> checked_read(database::SourceQuery query,
                                                                        database::Session& session) {
  auto bound = std::move(query).bind(session);
  if (!bound) return std::unexpected(std::move(bound.error().failure.text));
  return checked_read(std::move(*bound));
}

}  // namespace kv::test
