// Small list derivations the self-update's readiness checks will take: the failed checks' ids and
// names. Keep the input's order, keep no state and never fail; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/update_records.h"

namespace kv::update {

std::vector<std::string_view> failed_check_ids(std::span<const records::PreflightCheck> checks);  // views
std::vector<std::string> failed_check_names(std::span<const records::PreflightCheck> checks);

}  // namespace kv::update
