/*
 * Carries out whole-file operations through the Env it is given and turns failures into message
 * texts. Writing goes down one path: Base64 data is decoded in full first, then handed to the text
 * writer, which replaces the contents in one call. Reading checks the size before and after the
 * bytes are taken, then the encoding; listing asks for each name's status without following links.
 */
#include "files/plain_files.h"

#include <filesystem>
#include <memory>

#include "core/base64.h"
#include "core/text.h"
#include "core/utf8.h"
#include "env/atomic_write.h"
#include "files/path_text.h"

namespace kv::files {

namespace {

std::string too_large(std::uint64_t size, std::uint64_t limit) {
  return "File is too large to read as text (" + std::to_string(size) + " bytes; limit " + std::to_string(limit) +
         " bytes)";
}

// Milliseconds since 1970; earlier times give no value, since the result is unsigned. 2 s and
// 500,000,000 ns give 2500.
std::optional<std::uint64_t> unix_ms(std::int64_t sec, std::int64_t nsec) {
  if (sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(sec) * 1000u + static_cast<std::uint64_t>(nsec) / 1'000'000u;
}

}  // namespace

Result append_text_file(const std::string& path, std::string_view content, env::Env& env) {
  auto f = env.open_writable(path, env::OpenMode::Append);
  if (!f) return std::unexpected("Failed to open file for appending: " + f.error().text());
  if (auto r = (*f)->append(content); !r) return std::unexpected("Failed to write to file: " + r.error().text());
  // Closing can report a write error that appending did not, so success is returned only after it.
  if (auto r = (*f)->close(); !r) return std::unexpected("Failed to write to file: " + r.error().text());
  return {};
}

Result write_text_file(const std::string& path, std::string_view content, env::Env& env) {
  if (auto r = env::replace_file_contents(path, content, env); !r)
    return std::unexpected("Failed to write file: " + r.error());
  return {};
}

Result write_binary_file(const std::string& path, std::string_view data_base64, env::Env& env) {
  auto bytes = base64::decode(data_base64);
  if (!bytes) return std::unexpected("Invalid file data: " + bytes.error());
  return write_text_file(path, *bytes, env);
}

std::expected<std::string, std::string> read_text_file(const std::string& path, std::uint64_t limit, env::Env& env) {
  const std::string prefix = "Failed to read file: ";
  // A regular file only: a pipe would block, a device would never end.
  auto input = env::open_input(env, path);
  if (!input) return std::unexpected(prefix + input.error().text);
  env::ReadableFile& f = **input;
  auto st = f.stat();
  if (!st) return std::unexpected(prefix + st.error().text());
  if (st->size > limit) return std::unexpected(too_large(st->size, limit));

  // Read at most one byte past the limit: a file that grew since the size check is still refused
  // without taking it all into memory.
  std::string text;
  const std::uint64_t cap = limit + 1;
  // One byte more than the reported size lets an unchanged file end without growing the buffer: 10
  // bytes get a buffer of 11, the first read may fill 10, and the next still has room to return 0.
  text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, st->size + 1)));
  std::size_t got = 0;
  while (got < cap) {
    // Reached when the file held more than reported. Growing also keeps a read from asking for 0
    // bytes, whose answer of 0 would pass for the end of the file.
    if (got == text.size()) text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, text.size() * 2 + 4096)));
    auto n = f.read(text.data() + got, text.size() - got);
    if (!n) return std::unexpected(prefix + n.error().text());
    if (*n == 0) break;
    got += *n;
  }
  if (got > limit) {
    std::uint64_t size = got;
    if (auto now = f.stat(); now && now->size > size) size = now->size;
    return std::unexpected(too_large(size, limit));
  }
  text.resize(got);
  if (!utf8::valid(text)) return std::unexpected(prefix + "stream did not contain valid UTF-8");
  return text;
}

std::expected<std::vector<records::DirectoryEntry>, std::string> list_directory(
    const std::string& dir, const std::optional<std::string>& extension, env::Env& env) {
  auto names = env.list_folder(dir);
  if (!names) return std::unexpected("Failed to read directory: " + names.error().text());
  const std::optional<std::string> ext = extension ? std::optional(text::to_lower(*extension)) : std::nullopt;
  std::vector<records::DirectoryEntry> out;
  for (const std::string& raw : *names) {
    const std::filesystem::path at = std::filesystem::path(dir) / raw;
    // The raw name is used for the lookup, because the lossy text made below may no longer name
    // the file. An entry that cannot be examined, such as one deleted since the listing, is
    // skipped too.
    auto st = env.stat_no_follow(at);
    if (!st || !st->regular) continue;  // folders, links, devices, pipes and sockets
    std::string name = utf8::lossy(raw);
    if (ext && !ext->empty()) {
      std::string lower = text::to_lower(name);
      // A plain suffix test: "csv" also takes "datacsv", while ".csv" does not.
      if (!lower.ends_with(*ext)) continue;
    }
    records::DirectoryEntry entry;
    entry.path = path_text(at);
    entry.name = std::move(name);
    entry.modified_ms = unix_ms(st->mtime_sec, st->mtime_nsec);
    entry.size_bytes = st->size;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace kv::files
