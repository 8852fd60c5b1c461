#include "files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "files/sys_error.h"

namespace kv::files {

namespace {

std::atomic<WriteHook*> g_hook{nullptr};

std::unexpected<std::string> os_fail(int err) { return std::unexpected(os_error_text(err)); }

// The file a write to `path` really lands in: symbolic links followed to their end.
std::filesystem::path final_target(std::filesystem::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec) return p;
    auto next = std::filesystem::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

std::string temp_name_for(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  // Keep the name within the file system's 255-byte limit even for the longest file names.
  std::string base = target.filename().native().substr(0, 200);
  return "." + base + "." + suffix + ".tmp";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release_close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Writes `bytes` at offset 0 without cutting the file first; the caller truncates.
std::expected<void, std::string> write_from_start(int fd, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return os_fail(errno);
  return write_all(fd, bytes);
}

std::expected<std::string, std::string> read_whole(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> overwrite_in_place(const std::filesystem::path& target, std::string_view bytes) {
  Fd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  // The old bytes, to put back if the new ones cannot all be written. Writing them again over
  // the blocks they already hold needs no new space, so a full disk cannot stop the repair.
  auto old = read_whole(fd.get());
  if (!old) return old.error().empty() ? os_fail(EIO) : std::unexpected(old.error());
  auto done = write_from_start(fd.get(), bytes);
  if (done && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) done = os_fail(errno);
  if (done && ::fsync(fd.get()) != 0 && errno != EINVAL) done = os_fail(errno);
  if (!done) {
    if (!write_from_start(fd.get(), *old) || ::ftruncate(fd.get(), static_cast<off_t>(old->size())) != 0)
      return std::unexpected(done.error() + "; the earlier contents could not be put back");
    ::fsync(fd.get());
    return done;
  }
  if (fd.release_close() != 0) return os_fail(errno);
  return {};
}

}  // namespace

void set_write_hook_for_tests(WriteHook* hook) { g_hook.store(hook); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    WriteHook* hook = g_hook.load();
    long n = hook ? hook->write(fd, p, left) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) return os_fail(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty()) return os_fail(ENOENT);
  const std::filesystem::path target = final_target(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return os_fail(EISDIR);

  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::filesystem::path temp;
  int fd = -1;
  WriteHook* hook = g_hook.load();
  if (hook && hook->folder_refuses_new_files()) {
    fd = -1;
    errno = EACCES;
  }
  for (int attempt = 0; attempt < 8 && fd < 0 && !(hook && hook->folder_refuses_new_files()); ++attempt) {
    temp = dir / temp_name_for(target);
    // 0666 lets the umask decide, as for any newly created file.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    if ((err == EACCES || err == EPERM) && exists && ::access(target.c_str(), R_OK | W_OK) == 0)
      return overwrite_in_place(target, bytes);
    return os_fail(err);
  }

  Fd file(fd);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return os_fail(err);
  };
  if (exists) {
    ::fchmod(file.get(), old.st_mode & 07777);
    if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
      // Only the owner's group or root may hand the file over; keeping our own ownership is fine.
    }
  }
  if (auto r = write_all(file.get(), bytes); !r) {
    ::unlink(temp.c_str());
    return r;
  }
  if (::fsync(file.get()) != 0 && errno != EINVAL) return fail(errno);
  if (file.release_close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace kv::files
