// The texts of system error numbers: the one place errno becomes text. Any thread.
#pragma once

#include <string>

namespace kv {

// The system's message for the error, e.g. "No such file or directory".
std::string os_error_message(int err);
// The message followed by the number, as the page sees file errors:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace kv
