// Paths and file names as text: the lossy UTF-8 form handed to the page or another process, and
// the quoted form written into log lines and error texts. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/utf8.h"

namespace kv::files {

// Every byte that does not start a valid UTF-8 sequence becomes U+FFFD.
inline std::string path_text(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

// The path between double quotes: backslash and double quote escaped with a backslash, tab, CR and
// LF as \t \r \n, other control and non-printing characters (combining marks included) as \u{hex},
// bytes that are not UTF-8 as \xHH.
std::string quoted_path(const std::filesystem::path& p);

}  // namespace kv::files
