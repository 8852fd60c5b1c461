// The page's plain file operations: append, write text or binary, read text with a size limit,
// and list the files of one folder. Each call blocks its thread on the file system; calls share
// no state, so any thread may run them at the same time. Failures are the texts the page shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/directory_entry.h"

namespace kv::files {

using Result = std::expected<void, std::string>;

inline constexpr std::uint64_t kTextReadLimit = 16'777'216;

// Appends the bytes at the end of the file, creating it when absent.
Result append_text_file(const std::string& path, std::string_view content, env::Env& env);
// Creates or replaces the file with exactly `content` (through `replace_file_contents`).
Result write_text_file(const std::string& path, std::string_view content, env::Env& env);
// Decodes canonical Base64 and writes the bytes as `write_text_file` does; bad data touches nothing.
Result write_binary_file(const std::string& path, std::string_view data_base64, env::Env& env);
// The whole file as UTF-8 text, refused above `limit` bytes (at most limit + 1 bytes are read).
std::expected<std::string, std::string> read_text_file(const std::string& path, std::uint64_t limit, env::Env& env);
// The plain files directly inside `dir` in the system's order, optionally only those whose
// lower-cased name ends with the lower-cased `extension`. Folders and symbolic links are skipped.
std::expected<std::vector<records::DirectoryEntry>, std::string> list_directory(
    const std::string& dir, const std::optional<std::string>& extension, env::Env& env);

}  // namespace kv::files
