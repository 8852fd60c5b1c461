// The real file system behind the Env seam: POSIX calls, errno turned into IoError here only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/os_error.h"
#include "env/env.h"
#include "parallel/cpu_budget.h"

namespace kv::env {

// A nonzero `not_regular` decides the wording before `code` is looked at, because such a refusal
// carries code 0 and the system's text for error 0 would describe no failure.
std::string IoError::text() const { return not_regular ? not_regular_input(not_regular).text : os_error_text(code); }
std::string IoError::message() const {
  return not_regular ? not_regular_input(not_regular).text : os_error_message(code);
}

namespace {

namespace fs = std::filesystem;

std::unexpected<IoError> fail(int err) { return std::unexpected(IoError{err}); }
// Reads errno at the moment it is called, so it must come straight after the failed call. Where a
// descriptor has to be closed first, the code below saves errno in `err` and uses `fail` instead,
// since close may overwrite it.
std::unexpected<IoError> last_error() { return fail(errno); }

// Splits st_mode in two: a regular file with mode 0100644 gives `mode` 0644 and `type` 0100000.
// The mask 07777 keeps the setuid, setgid and sticky bits beside the nine permission bits. `link`
// can only come out true when the caller used lstat or its fstatat equivalent, as the other calls
// describe what a link leads to.
FileInfo info_of(const struct stat& st) {
  FileInfo i;
  i.directory = S_ISDIR(st.st_mode);
  i.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  i.uid = st.st_uid;
  i.gid = st.st_gid;
  i.size = static_cast<std::uint64_t>(st.st_size);
  i.regular = S_ISREG(st.st_mode);
  i.link = S_ISLNK(st.st_mode);
  i.device = static_cast<std::uint64_t>(st.st_dev);
  i.inode = static_cast<std::uint64_t>(st.st_ino);
  i.type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  i.mtime_sec = st.st_mtim.tv_sec;
  i.mtime_nsec = st.st_mtim.tv_nsec;
  return i;
}

// The system's rule for links in shared folders: in a sticky folder that everyone may write, a
// link is followed only by its owner, or when the folder's owner made it.
bool may_follow(const fs::path& link) {
  struct stat own {
  }, dir{};
  // A link or folder that cannot be examined counts as one not to follow, so `resolve_links` stops
  // at it.
  if (::lstat(link.c_str(), &own) != 0) return false;
  const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
  if (::stat(folder.c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  // In /tmp (mode 01777, owned by uid 0), a link made by uid 1000 is refused to a process running
  // as uid 1001, but followed by uid 1000 itself. A link made by uid 0 is followed by everyone. In
  // a folder without both bits, ownership does not matter.
  return !shared || own.st_uid == ::geteuid() || own.st_uid == dir.st_uid;
}

// Owns its descriptor. A value of -1 means closed, and the operations test for it first, so that a
// late call cannot reach another file that was since given the same number.
class PosixFile final : public WritableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  IoResult<> append(std::string_view data) override {
    if (fd_ < 0) return fail(EBADF);
    while (!data.empty()) {
      // One write may take only part of the data. With 10 bytes left and 4 written, the loop goes
      // round with the remaining 6; a signal that interrupts before anything is written just
      // repeats the call.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      // Zero bytes written for a non-empty request would leave `data` unchanged and loop forever,
      // so it is reported as an I/O error.
      if (n == 0) return fail(EIO);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  IoResult<> write_at(std::uint64_t offset, std::string_view data) override {
    if (fd_ < 0) return fail(EBADF);
    while (!data.empty()) {
      ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return fail(EIO);
      data.remove_prefix(static_cast<std::size_t>(n));
      // The offset moves with the data: 10 bytes for offset 100, of which 4 are written, continue
      // at 104. pwrite leaves the descriptor's own position alone, which is what keeps `append`
      // independent of these writes and lets threads share the descriptor.
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  IoResult<> sync() override {
    if (fd_ < 0) return fail(EBADF);
    // Some file systems (pipes, special files) cannot sync; that is no failure of the data.
    if (::fsync(fd_) != 0 && errno != EINVAL) return last_error();
    return {};
  }
  IoResult<> sync_data() override {
    if (fd_ < 0) return fail(EBADF);
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return last_error();
    return {};
  }
  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    if (fd_ >= 0)
      (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }
  IoResult<> close() override {
    if (fd_ < 0) return fail(EBADF);
    int fd = fd_;
    // Forgotten before the close, whatever its result: Linux releases the number even when close
    // reports an error, and closing it again in the destructor could hit a file another thread has
    // just opened.
    fd_ = -1;
    // Some file systems report a failed write only here, so the result is passed on;
    // `replace_file` does not rename its temporary file unless this succeeds.
    if (::close(fd) != 0) return last_error();
    return {};
  }
  void copy_access(const FileInfo& like) override {
    if (fd_ < 0) return;
    (void)::fchmod(fd_, like.mode & 07777);
    // Only the owner's group or root may hand the file over; keeping our own ownership is fine.
    if (::fchown(fd_, like.uid, like.gid) != 0) {
    }
  }
  IoResult<std::uint64_t> size() override {
    struct stat st {};
    if (fd_ < 0) return fail(EBADF);
    // Asked of the descriptor rather than found by seeking to the end, which would move the place
    // where `append` writes next.
    if (::fstat(fd_, &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
  }
  IoResult<FileInfo> stat() override {
    struct stat st {};
    if (fd_ < 0) return fail(EBADF);
    if (::fstat(fd_, &st) != 0) return last_error();
    return info_of(st);
  }

 private:
  int fd_;
};

// Takes over an open descriptor and keeps it until destruction. There is no early close, so the
// methods need no check for a closed file.
class PosixReadable final : public ReadableFile {
 public:
  explicit PosixReadable(int fd) : fd_(fd) {}
  ~PosixReadable() override { ::close(fd_); }
  IoResult<std::size_t> read(char* dst, std::size_t cap) override {
    for (;;) {
      const ssize_t n = ::read(fd_, dst, cap);
      // A short count is handed back as it is, and 0 means the end. Callers that want the whole
      // file must loop until 0, as `read_settings_file` does.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t cap) override {
    std::size_t got = 0;
    // Unlike `read`, this goes on after a short read. In a 100-byte file, 20 bytes asked at offset
    // 90 give 10 from the first pread and 0 from the second, so the answer is 10. An error after
    // some bytes have arrived returns the error alone, without the count.
    while (got < cap) {
      const ssize_t n = ::pread(fd_, dst + got, cap - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  IoResult<> seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }
  IoResult<FileInfo> stat() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return info_of(st);
  }
  // A length of 0 means up to the end of the file, however long it is.
  void advise_sequential() override { (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

 private:
  int fd_;
};

// A file opened for reading without blocking, taken as it is: a regular file then reads as usual.
IoResult<std::unique_ptr<ReadableFile>> readable_of(int fd) {
  struct stat st {};
  // This function owns `fd` from the start, so it closes it on failure and callers must not.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out. Pipes and devices keep it, and a read from one may fail with EAGAIN
    // instead of waiting.
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return std::make_unique<PosixReadable>(fd);
}

// The names a folder listing gives, "." and ".." left out.
IoResult<std::vector<std::string>> names_of(DIR* d) {
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because success does not reset it, and adding a name to the vector
  // may change it in between.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return last_error();
  return names;
}

// A single name in a folder: no "/", not empty, "." or "..".
bool single_name(const std::string& name) {
  // A slash would let the kernel walk through other folders, possibly by way of links, and ".."
  // would leave the held folder. `PosixFolder` tests each name with this before using it.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Each entry is reached by an *at call relative to `fd_`, so renaming or replacing the folder's
// path after it was opened does not change where these methods act.
class PosixFolder final : public Folder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}
  ~PosixFolder() override { ::close(fd_); }
  IoResult<FileInfo> stat() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return info_of(st);
  }
  IoResult<std::vector<std::string>> list() override {
    // A descriptor of its own for the listing, read from the start.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    // Once fdopendir succeeds the stream owns `fd` and closedir closes it. Only when it fails is
    // the descriptor still this function's to close.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
    if (!d) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    return names_of(d.get());
  }
  IoResult<FileInfo> stat_entry(const std::string& name) override {
    if (!single_name(name)) return fail(EINVAL);
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    return info_of(st);
  }
  IoResult<std::unique_ptr<Folder>> open_folder(const std::string& name) override {
    if (!single_name(name)) return fail(EINVAL);
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    return std::make_unique<PosixFolder>(fd);
  }
  IoResult<std::unique_ptr<ReadableFile>> open_file(const std::string& name) override {
    if (!single_name(name)) return fail(EINVAL);
    // O_NONBLOCK keeps the open from waiting on a named pipe; `readable_of` takes it off again for
    // a regular file. O_NOCTTY keeps a terminal device from becoming the process's controlling
    // terminal.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return last_error();
    return readable_of(fd);
  }
  IoResult<std::unique_ptr<WritableFile>> create_file(const std::string& name, std::uint32_t mode_bits) override {
    if (!single_name(name)) return fail(EINVAL);
    // O_CREAT with O_EXCL tests the name and makes the file in one step, so nobody can slip a file
    // in between a check and the creation.
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode_bits));
    if (fd < 0) return last_error();
    return std::make_unique<PosixFile>(fd);
  }
  IoResult<> remove_entry(const std::string& name) override {
    if (!single_name(name)) return fail(EINVAL);
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return last_error();
    return {};
  }
  IoResult<> remove_folder(const std::string& name) override {
    if (!single_name(name)) return fail(EINVAL);
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// `staging_` is borrowed and may be null. This class only hands it out; `replace_file` is what
// calls `note` on it.
class PosixEnv final : public Env {
 public:
  explicit PosixEnv(StagingFolders* staging = nullptr) : staging_(staging) {}

  StagingFolders* staging_folders() override { return staging_; }

  IoResult<std::unique_ptr<ReadableFile>> open_readable(const fs::path& path) override {
    // Without blocking: opening a named pipe would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_error();
    return readable_of(fd);
  }

  IoResult<std::unique_ptr<WritableFile>> open_writable(const fs::path& path, OpenMode mode,
                                                        std::uint32_t mode_bits) override {
    int flags = O_WRONLY | O_CLOEXEC;
    switch (mode) {
      case OpenMode::CreateNew:
        // The retry loop in `replace_file` depends on the EEXIST this gives: it tries another
        // staging name for that error and gives up on others.
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
      case OpenMode::Append:
        flags |= O_CREAT | O_APPEND;
        break;
      case OpenMode::Overwrite:
        // No O_CREAT, so a missing file is an error, and no O_TRUNC, so old bytes stay until
        // written over: 3 new bytes over 10 old ones leave a 10-byte file until it is truncated.
        break;
      case OpenMode::Extend:
        flags |= O_CREAT;
        break;
    }
    // What is there already is opened without waiting (a named pipe would wait for a reader) and
    // written only when it is a regular file: a pipe or a device is refused in words.
    if (mode != OpenMode::CreateNew) flags |= O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode_bits));
    if (fd < 0) {
      // Saved before the stat below, which may change errno, so that the caller gets the reason
      // the open failed.
      const int err = errno;
      struct stat there {};
      // A pipe with no reader, or a socket, answers ENXIO, a device on a file system that allows
      // none EACCES: say what it is.
      if (mode != OpenMode::CreateNew && ::stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode) &&
          !S_ISDIR(there.st_mode))
        return std::unexpected(IoError{0, static_cast<std::uint32_t>(there.st_mode & S_IFMT)});
      return fail(err);
    }
    if (mode != OpenMode::CreateNew) {
      struct stat st {};
      // Checks the open descriptor, not the path, so the file tested is the one that will be
      // written even if the name changes hands meanwhile. A file from CreateNew was just made here
      // and is regular, so it skips this.
      if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
      }
      if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(IoError{0, static_cast<std::uint32_t>(st.st_mode & S_IFMT)});
      }
      (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Without O_APPEND (the system would send every positional write to the end): `append` writes
    // from the end the file had.
    if (mode == OpenMode::Extend && ::lseek(fd, 0, SEEK_END) < 0) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    return std::make_unique<PosixFile>(fd);
  }

  IoResult<std::string> read_file(const fs::path& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::string text;
    char buf[65536];
    // Reads until a read returns 0 instead of trusting the file's size, because system files such
    // as those under /proc report size 0 although they have content.
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return fail(err);
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  }

  IoResult<FileInfo> stat(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
  }

  IoResult<FileInfo> stat_no_follow(const fs::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
  }

  IoResult<std::vector<std::string>> list_folder(const fs::path& path) override {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.c_str()), ::closedir);
    if (!d) return last_error();
    return names_of(d.get());
  }

  IoResult<> rename(const fs::path& from, const fs::path& to) override {
    // Replaces an existing `to` in one step, but only within one file system; across two it fails
    // with EXDEV. That is why temporary files are made beside their target.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  void sync_folder(const fs::path& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
  }

  IoResult<> remove(const fs::path& path) override {
    // Removes a link itself and not its target, which `replace_file` relies on when it clears the
    // name of a chosen temporary file.
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  IoResult<> truncate(const fs::path& path, std::uint64_t size) override {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return last_error();
    return {};
  }

  IoResult<std::uint64_t> cut_back(const fs::path& path, const FileInfo& identity, std::uint64_t length) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return last_error();
    struct stat st {};
    // Starts as the answer for a wrong file, so anything that fails the type, device or inode test
    // below falls through with ESTALE and is left uncut.
    IoResult<std::uint64_t> r = std::unexpected(IoError{ESTALE});
    if (::fstat(fd, &st) != 0) {
      r = last_error();
    } else if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == identity.device &&
               static_cast<std::uint64_t>(st.st_ino) == identity.inode) {
      r = static_cast<std::uint64_t>(st.st_size);
      // `r` already holds the old length: a 150-byte file cut to 100 answers 150, while a 100-byte
      // file asked for 150 is left alone and answers 100. fsync runs only after a successful cut,
      // and errno is read before the close below can change it.
      if (*r > length && (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fsync(fd) != 0)) r = last_error();
    }
    ::close(fd);
    return r;
  }

  IoResult<> create_directories(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(ec.value());
    return {};
  }

  IoResult<> create_private_directories(const fs::path& path) override {
    if (path.empty()) return {};
    std::error_code ec;
    std::vector<fs::path> missing;
    // Climbs from `path` to the nearest existing folder, gathering what is missing. For
    // /home/u/a/b with only /home/u present, it collects a/b and then a, so the loop further down
    // goes backwards to make parents first.
    for (auto p = path; !p.empty(); p = p.parent_path()) {
      if (fs::exists(p, ec) || ec) break;
      missing.push_back(p);
      // The root is its own parent, so without this the climb could go on forever. A relative path
      // ends when its parent is empty.
      if (p == p.parent_path()) break;
    }
    if (ec) return fail(ec.value());
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // EEXIST is accepted because the folder may have appeared since the climb, and because
      // "a/b/" is gathered both with and without its final slash, naming one folder twice.
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return last_error();
      ::chmod(it->c_str(), 0700);  // the umask may have taken bits away; never adds beyond 0700
    }
    // Catches a plain file under the name: the climb sees that it exists and makes nothing, so
    // only this test turns it into ENOTDIR.
    if (!fs::is_directory(path, ec)) return fail(ec ? ec.value() : ENOTDIR);
    return {};
  }

  IoResult<> create_private_folder(const fs::path& path) override {
    if (::mkdir(path.c_str(), 0700) != 0) return last_error();
    ::chmod(path.c_str(), 0700);  // the umask may have taken bits away; never adds beyond 0700
    return {};
  }

  IoResult<> remove_folder(const fs::path& path) override {
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
  }

  IoResult<std::unique_ptr<Folder>> open_folder(const fs::path& path, LastLink last) override {
    const int nofollow = last == LastLink::Refuse ? O_NOFOLLOW : 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (fd < 0) return last_error();
    return std::make_unique<PosixFolder>(fd);
  }

  fs::path resolve_links(const fs::path& path) override {
    fs::path p = path;
    // The limit ends a circle of links. When it is reached, the path arrived at is returned, still
    // a link, and the caller's own call decides what happens.
    for (int hops = 0; hops < 40; ++hops) {
      std::error_code ec;
      // A name that does not exist is returned unchanged, which lets a new file be created; a link
      // to a missing file likewise leads to the name of that missing file.
      if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec || !may_follow(p)) return p;
      auto next = fs::read_symlink(p, ec);
      if (ec) return p;
      // A relative link is read from the folder holding it: /a/l pointing to ../b/f becomes
      // /a/../b/f. The ".." is left for the kernel, since removing it as text would give another
      // place if /a were itself a link.
      p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
  }

  bool writable(const fs::path& path) override { return ::access(path.c_str(), W_OK) == 0; }

 private:
  StagingFolders* staging_;
};

}  // namespace

std::expected<std::unique_ptr<ReadableFile>, InputFileError> open_input(Env& env, const fs::path& path) {
  auto file = env.open_readable(path);
  if (!file) return std::unexpected(input_file_error(file.error().code));
  // Asks the opened file, so what is found regular here is the same file the caller then reads,
  // even if the path is replaced in between.
  auto info = (*file)->stat();
  if (!info) return std::unexpected(input_file_error(info.error().code));
  if (!info->regular) return std::unexpected(not_regular_input(info->type));
  return std::move(*file);
}

std::expected<std::string, InputFileError> read_settings_file(Env& env, const fs::path& path) {
  auto file = open_input(env, path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string text;
  char buf[65536];
  for (;;) {
    auto n = (*file)->read(buf, sizeof buf);
    // A failure partway drops what was read, so callers never get a shortened settings file as if
    // it were whole. An empty file is a success with an empty string.
    if (!n) return std::unexpected(input_file_error(n.error().code));
    if (*n == 0) return text;
    text.append(buf, *n);
  }
}

bool same_file(Env& env, const fs::path& a, const fs::path& b) {
  auto x = env.stat(a);
  if (!x) return false;
  auto y = env.stat(b);
  // Both numbers are needed, because inode numbers are unique only within one device: inode 7 on
  // two disks is two files.
  return y && x->device == y->device && x->inode == y->inode;
}

Env& Env::posix() {
  // Built on first use, which C++ makes safe across threads. It has no `StagingFolders`, so files
  // replaced through it note no folder.
  static PosixEnv env;
  return env;
}

std::unique_ptr<Env> Env::posix_noting(StagingFolders& staging) { return std::make_unique<PosixEnv>(&staging); }

void read_system_files_on(Env& env) {
  // The callback holds `env` by reference, so `env` must live as long as the callback can be
  // called. A read error becomes an empty optional and its reason is dropped.
  parallel::read_system_files_with([&env](const fs::path& path) -> std::optional<std::string> {
    auto text = env.read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
  });
}

}  // namespace kv::env
