// The text of a system error number as the page sees it after a fixed prefix, for example
// "No such file or directory (os error 2)". Any thread.
#pragma once

#include <string>

namespace kv::files {

std::string os_error_text(int err);

}  // namespace kv::files
