// The file-system seam: every file the program reads or writes goes through an `Env`, so that
// tests can run the same code on an in-memory file system whose Nth open, read, stat, write, sync,
// rename or close fails (the tests' own, tests/support/mem_env.h). `Env::posix()` is the real one;
// the program's own (`Env::posix_noting`) also notes where it stages files (env/leftovers.h).
// An Env may be used from any thread; a WritableFile belongs to one thread at a time, except that
// several may write reserved ranges of it at once (`write_at`); a ReadableFile likewise, except
// that any thread may call `read_at`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_file.h"

namespace kv::env {

class StagingFolders;  // env/atomic_write.h

// A failed file-system call: the system error number, so callers can branch on it (a folder that
// refuses a new file, a name that is taken) and word the text their own way.
struct IoError {
  int code = 0;
  // Something that is there but is not a regular file (a named pipe, a device, a socket), refused
  // with code 0: its file-type bits (S_IFMT of its mode), from which the text says what it is.
  std::uint32_t not_regular = 0;
  // "No such file or directory (os error 2)".
  std::string text() const;
  // "No such file or directory".
  std::string message() const;
};

template <class T = void>
using IoResult = std::expected<T, IoError>;

struct FileInfo {
  bool directory = false;
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t uid = 0, gid = 0;
  std::uint64_t size = 0;
  bool regular = false;  // a plain file (not a folder, link, pipe or device)
  bool link = false;     // a symbolic link (only from `stat_no_follow`)
  // Which file it is: two names of one file have the same pair.
  std::uint64_t device = 0, inode = 0;
  std::uint32_t type = 0;  // the file-type bits of the mode (S_IFMT: S_IFREG, S_IFIFO, ...)
  // When its bytes last changed.
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
};

enum class OpenMode {
  CreateNew,  // fails with EEXIST when the name is taken, also by a symbolic link (never followed)
  Append,     // created when absent; writes go to the end
  Overwrite,  // an existing file (never created), written from its start over the old bytes; nothing
              // is cut off (truncate to the new length afterwards)
  Extend,     // created when absent, else opened as it is, never cut; `append` writes at its end, and
              // `write_at` anywhere (nothing is forced to the end, as a file opened to append would)
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` (short writes are retried); a failure may leave part of it written.
  virtual IoResult<> append(std::string_view data) = 0;
  // Writes all of `data` at `offset`, as `append` writes (a failure may leave part of it written),
  // without moving where `append` writes. Calls for ranges that do not overlap may run on several
  // threads at once, in any order.
  virtual IoResult<> write_at(std::uint64_t offset, std::string_view data) = 0;
  // Announces, in file order and one call at a time, a range that `write_at` will write later,
  // perhaps on another thread: whatever a file decides about its writes in the order they come
  // (the in-memory file's Nth write that fails) is decided here for that range.
  virtual void reserve(std::uint64_t offset, std::uint64_t length) {
    (void)offset;
    (void)length;
  }
  virtual IoResult<> sync() = 0;
  // Makes the bytes written so far durable, as `sync` does for them (the file's size and times
  // are left to the last sync): run beside the writes, so that the last sync finds little left.
  virtual IoResult<> sync_data() { return {}; }
  // Starts writing the bytes at [offset, offset + length) to the disk without waiting for them,
  // so that a later sync finds less to do. Best effort: the sync reports what failed.
  virtual void start_writeback(std::uint64_t offset, std::uint64_t length) {
    (void)offset;
    (void)length;
  }
  // Closes the file; later calls fail. A file dropped without close is closed, errors ignored.
  virtual IoResult<> close() = 0;
  // Gives the file the permission bits of `like` and, where allowed, its owner (best effort).
  virtual void copy_access(const FileInfo& like) = 0;
  virtual IoResult<std::uint64_t> size() = 0;
  // The open file as it stands now (which file it is: device and inode).
  virtual IoResult<FileInfo> stat() = 0;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to `cap` bytes from the read position, which moves past them (one read: fewer may come
  // before the end); 0 at the end.
  virtual IoResult<std::size_t> read(char* dst, std::size_t cap) = 0;
  // `cap` bytes at `offset`, fewer only where the file ends first, without moving the read position.
  virtual IoResult<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t cap) = 0;
  // Moves the read position to `offset` from the start.
  virtual IoResult<> seek(std::uint64_t offset) = 0;
  // The open file as it stands now.
  virtual IoResult<FileInfo> stat() = 0;
  // Tells the system the file will be read from start to end (best effort).
  virtual void advise_sequential() {}
};

// A folder held open: what is checked of it and what is read, made or removed in it stay in that
// one folder, whatever is put under its name meanwhile (its entries are reached relative to it,
// never by a path again, and a link in it is never followed). Names are single names (no "/",
// not "." or ".."; EINVAL otherwise). One thread at a time.
class Folder {
 public:
  virtual ~Folder() = default;
  // The folder itself, as it was opened.
  virtual IoResult<FileInfo> stat() = 0;
  // The names in it ("." and ".." left out), in no particular order.
  virtual IoResult<std::vector<std::string>> list() = 0;
  // The entry itself: a link is described, not followed.
  virtual IoResult<FileInfo> stat_entry(const std::string& name) = 0;
  // The folder `name` in it; ELOOP for a link, ENOTDIR for anything else that is not a folder.
  virtual IoResult<std::unique_ptr<Folder>> open_folder(const std::string& name) = 0;
  // The file `name` in it for reading; ELOOP for a link.
  virtual IoResult<std::unique_ptr<ReadableFile>> open_file(const std::string& name) = 0;
  // A new file `name` in it (`mode_bits`, the umask applies); EEXIST when the name is taken, also by
  // a link.
  virtual IoResult<std::unique_ptr<WritableFile>> create_file(const std::string& name, std::uint32_t mode_bits) = 0;
  // Removes the entry `name`: a file, or a link itself (never what it names); EISDIR for a folder.
  virtual IoResult<> remove_entry(const std::string& name) = 0;
  // Removes the empty folder `name`.
  virtual IoResult<> remove_folder(const std::string& name) = 0;
};

// Whether the last name of a folder's path may be a link to the folder (a folder the user named,
// reached as they named it) or must be the folder itself.
enum class LastLink { Refuse, Follow };

class Env {
 public:
  virtual ~Env() = default;
  // The real file system.
  static Env& posix();
  // The real file system, whose staged files (env/leftovers.h) note their folders in `staging`,
  // which must outlive it: the program's own, which the next start sweeps.
  static std::unique_ptr<Env> posix_noting(StagingFolders& staging);

  // Where the folders of staged files made on this file system are noted; none: nowhere.
  virtual StagingFolders* staging_folders() { return nullptr; }

  // `mode_bits` are the permission bits of a newly created file (the umask applies).
  virtual IoResult<std::unique_ptr<WritableFile>> open_writable(const std::filesystem::path& path, OpenMode mode,
                                                                std::uint32_t mode_bits = 0666) = 0;
  // Opens whatever is there for reading, without waiting on a named pipe's writer (a file that is
  // not a regular one is opened not to block; see `open_input` for files to read as data).
  virtual IoResult<std::unique_ptr<ReadableFile>> open_readable(const std::filesystem::path& path) = 0;
  virtual IoResult<std::string> read_file(const std::filesystem::path& path) = 0;
  // Follows symbolic links; ENOENT when there is nothing there.
  virtual IoResult<FileInfo> stat(const std::filesystem::path& path) = 0;
  // The entry itself: a symbolic link is described, not followed.
  virtual IoResult<FileInfo> stat_no_follow(const std::filesystem::path& path) = 0;
  // The names in a folder ("." and ".." left out), in no particular order.
  virtual IoResult<std::vector<std::string>> list_folder(const std::filesystem::path& path) = 0;
  virtual IoResult<> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Makes the folder's entries (a name just made, renamed or removed in it) reach the disk. Best
  // effort: a folder that cannot be opened or synced is left as it is.
  virtual void sync_folder(const std::filesystem::path& folder) = 0;
  virtual IoResult<> remove(const std::filesystem::path& path) = 0;
  virtual IoResult<> truncate(const std::filesystem::path& path, std::uint64_t size) = 0;
  // Cuts the file at `path` back to `length` through one descriptor (its last name never through a
  // link, opened without waiting on a pipe), only while it is the regular file `identity` names
  // (device and inode; ESTALE for any other) and longer than `length`; the cut is synced. Answers
  // the length it had (a file no longer than `length` is left as it is).
  virtual IoResult<std::uint64_t> cut_back(const std::filesystem::path& path, const FileInfo& identity,
                                           std::uint64_t length) = 0;
  virtual IoResult<> create_directories(const std::filesystem::path& path) = 0;
  // As create_directories, but every folder it makes is for the user alone (mode 0700, whatever
  // the umask): the program's own settings, logs and web storage. Existing folders stay as they are.
  virtual IoResult<> create_private_directories(const std::filesystem::path& path) = 0;
  // Makes one new folder for the user alone (mode 0700, whatever the umask); EEXIST when the name
  // is taken, also by a symbolic link (never followed).
  virtual IoResult<> create_private_folder(const std::filesystem::path& path) = 0;
  // Removes an empty folder.
  virtual IoResult<> remove_folder(const std::filesystem::path& path) = 0;
  // Opens a folder to work in (env::Folder); ELOOP for a link where `last` refuses one, ENOTDIR
  // for what is not a folder.
  virtual IoResult<std::unique_ptr<Folder>> open_folder(const std::filesystem::path& path, LastLink last) = 0;
  // The file a write to `path` really lands in: symbolic links followed to their end, except a
  // link that another user made in a folder everyone may write (sticky, as /tmp is), which is
  // not followed, as the system itself refuses to follow it.
  virtual std::filesystem::path resolve_links(const std::filesystem::path& path) = 0;
  // Whether the process may write the existing file.
  virtual bool writable(const std::filesystem::path& path) = 0;
};

// Opens a file the program is about to read as data: only a regular file, so that a named pipe, a
// device or a folder chosen by mistake is refused at once with a clear error instead of blocking
// the reader or feeding it without end.
std::expected<std::unique_ptr<ReadableFile>, InputFileError> open_input(Env& env, const std::filesystem::path& path);

// Reads a settings file whole (the program's own, or one the user put there), opened as
// `open_input` opens data: a named pipe, a device or a folder under a settings file's name is
// refused at once in words instead of blocking the start or the command that reads it.
std::expected<std::string, InputFileError> read_settings_file(Env& env, const std::filesystem::path& path);

// Whether the two paths name one existing file, links followed (an output that does not exist yet
// is no input).
bool same_file(Env& env, const std::filesystem::path& a, const std::filesystem::path& b);
// Why an export or decryption whose output is its input is refused before anything is written.
inline constexpr std::string_view kOutputIsInput = "The output file is the input file; choose another output path";

// Has the CPU budget (parallel/cpu_budget.h) read the process's cgroup files on `env`. Each program
// calls it where it makes its file system, before any parallel work; one that does not counts its
// processors alone.
void read_system_files_on(Env& env);

}  // namespace kv::env
