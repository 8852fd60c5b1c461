// Durations as the import's debug messages write them: in the largest of s, ms, µs and ns in
// which the value is at least 1, with the fraction digits needed and no trailing zeros ("1.25s",
// "340ms"). Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace kv::import {

std::string duration_text(std::chrono::nanoseconds d);

}  // namespace kv::import
