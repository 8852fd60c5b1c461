// Paths and file names as text: the lossy UTF-8 form handed to the page or another process, the
// quoted form written into log lines and error texts, and checks and case mapping of UTF-8 text.
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::files {

// The bytes as UTF-8 text; every byte that does not start a valid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The path between double quotes: backslash and double quote escaped with a backslash, tab, CR and
// LF as \t \r \n, other control and non-printing characters (combining marks included) as \u{hex},
// bytes that are not UTF-8 as \xHH.
std::string quoted_path(const std::filesystem::path& p);

// Full Unicode lower-casing of UTF-8 text (ICU root locale).
std::string to_lower(std::string_view utf8);

}  // namespace kv::files
