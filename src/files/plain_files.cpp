#include "files/plain_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "core/base64.h"
#include "core/input_file.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/utf8.h"
#include "env/atomic_write.h"
#include "files/path_text.h"

namespace kv::files {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string too_large(std::uint64_t size, std::uint64_t limit) {
  return "File is too large to read as text (" + std::to_string(size) + " bytes; limit " + std::to_string(limit) +
         " bytes)";
}

std::optional<std::uint64_t> unix_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000u;
}

}  // namespace

Result append_text_file(const std::string& path, std::string_view content, env::Env& env) {
  auto f = env.open_writable(path, env::OpenMode::Append);
  if (!f) return std::unexpected("Failed to open file for appending: " + f.error().text());
  if (auto r = (*f)->append(content); !r) return std::unexpected("Failed to write to file: " + r.error().text());
  if (auto r = (*f)->close(); !r) return std::unexpected("Failed to write to file: " + r.error().text());
  return {};
}

Result write_text_file(const std::string& path, std::string_view content, env::Env& env) {
  if (auto r = env::replace_file_contents(path, content, env); !r) return std::unexpected("Failed to write file: " + r.error());
  return {};
}

Result write_binary_file(const std::string& path, std::string_view data_base64, env::Env& env) {
  auto bytes = base64::decode(data_base64);
  if (!bytes) return std::unexpected("Invalid file data: " + bytes.error());
  return write_text_file(path, *bytes, env);
}

std::expected<std::string, std::string> read_text_file(const std::string& path, std::uint64_t limit) {
  const std::string prefix = "Failed to read file: ";
  // A regular file only: a pipe would block, a device would never end.
  auto input = InputFile::open(path);
  if (!input) return std::unexpected(prefix + input.error().text);
  FdCloser f{input->release()};
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(prefix + os_error_text(errno));
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit)
    return std::unexpected(too_large(static_cast<std::uint64_t>(st.st_size), limit));

  // Read at most one byte past the limit: a file that grew since the size check is still refused
  // without taking it all into memory.
  std::string text;
  const std::uint64_t cap = limit + 1;
  text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(st.st_size) + 1)));
  std::size_t got = 0;
  while (got < cap) {
    if (got == text.size()) text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, text.size() * 2 + 4096)));
    ssize_t n = ::read(f.fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(prefix + os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    struct stat now {};
    std::uint64_t size = got;
    if (::fstat(f.fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) > size) size = static_cast<std::uint64_t>(now.st_size);
    return std::unexpected(too_large(size, limit));
  }
  text.resize(got);
  if (!utf8::valid(text)) return std::unexpected(prefix + "stream did not contain valid UTF-8");
  return text;
}

std::expected<std::vector<records::DirectoryEntry>, std::string> list_directory(const std::string& dir,
                                                                               const std::optional<std::string>& extension) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::unexpected("Failed to read directory: " + os_error_text(errno));
  const std::optional<std::string> ext = extension ? std::optional(text::to_lower(*extension)) : std::nullopt;
  const int dfd = ::dirfd(d.get());
  std::vector<records::DirectoryEntry> out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (!e) break;  // end, or an enumeration error: what was listed so far stands
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (e->d_type == DT_DIR || e->d_type == DT_LNK) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // folders, links, devices, pipes and sockets
    std::string name = utf8::lossy(raw);
    if (ext && !ext->empty()) {
      std::string lower = text::to_lower(name);
      if (!lower.ends_with(*ext)) continue;
    }
    records::DirectoryEntry entry;
    entry.path = path_text(std::filesystem::path(dir) / std::string(raw));
    entry.name = std::move(name);
    entry.modified_ms = unix_ms(st.st_mtim);
    entry.size_bytes = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace kv::files
