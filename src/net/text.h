// Small text helpers of the network code: UTF-8 checks and Unicode white-space trimming.
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace kv::net {

bool valid_utf8(std::string_view s);
// Removes Unicode white space (White_Space property) at both ends; `s` must be UTF-8.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace kv::net
