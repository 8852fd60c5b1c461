// One row of a preview or sample: column name → JSON value, kept in ascending byte order of the
// names. Plain value; any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/json.h"

namespace kv::sources {

using RowMap = std::map<std::string, json::Value, std::less<>>;

}  // namespace kv::sources
