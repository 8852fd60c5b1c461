#include "update/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/fd_write.h"
#include "core/os_error.h"
#include "core/text.h"
#include "env/atomic_write.h"
#include "env/held_folders.h"
#include "files/path_text.h"
#include "platform/process_spawner.h"
#include "update/package.h"

namespace kv::update {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The exchange is the system's own (renameat2): Env renames but exchanges nothing, and only the
// swap of an installation needs it.
std::string unpack_error(const std::string& path, int err) {
  return "Could not unpack the update (" + path + "): " + os_error_text(err);
}

std::vector<std::string_view> steps_of(std::string_view rel) {
  std::vector<std::string_view> out;
  while (!rel.empty()) {
    auto slash = rel.find('/');
    out.push_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

// The unpacking works through descriptors of its own, relative to the folder it unpacks into: it
// makes folders and symbolic links there and judges where each link leads, which Env's folders do
// not offer.
//
// Opens the folder `steps` below `root` one step at a time, never through a symbolic link,
// creating missing steps when asked.
std::expected<Fd, int> open_folder_beneath(int root, const std::vector<std::string_view>& steps, bool create) {
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return std::unexpected(errno);
  for (auto step : steps) {
    std::string name(step);
    int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return std::unexpected(errno);
    dir = Fd(fd);
  }
  return dir;
}

// Creates the file `leaf` in `parent` (never through a link, never over an existing name) and
// writes the pieces `next` gives until it gives an empty one.
template <class Next>
std::expected<void, std::string> write_entry_file(int parent, const std::string& leaf, unsigned mode,
                                                  const std::string& path, Next next) {
  const mode_t m = static_cast<mode_t>((mode & 0755) | 0400);
  Fd f(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (f.get() < 0) return std::unexpected(unpack_error(path, errno));
  for (;;) {
    std::expected<std::string_view, std::string> piece = next();
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) break;
    if (auto w = write_all(f.get(), *piece); !w)
      return std::unexpected("Could not unpack the update (" + path + "): " + w.error());
  }
  if (::fchmod(f.get(), m) != 0) return std::unexpected(unpack_error(path, errno));
  if (::close(f.release()) != 0) return std::unexpected(unpack_error(path, errno));
  return {};
}

// Writes every entry below `root` as the package is read. Folders stay owner-writable until all
// entries are in.
std::expected<void, std::string> unpack(PackageReader& reader, int root) {
  std::vector<std::pair<std::string, unsigned>> folder_modes;
  std::vector<std::string> links;
  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const PackageEntry& e = **next;
    auto steps = steps_of(e.path);
    const std::string leaf(steps.back());
    steps.pop_back();
    auto parent = open_folder_beneath(root, steps, true);
    if (!parent) {
      if (parent.error() == ELOOP || parent.error() == ENOTDIR)
        return std::unexpected("The update package cannot be installed: the entry " + e.path +
                               " lies below a link or a file");
      return std::unexpected(unpack_error(e.path, parent.error()));
    }
    switch (e.kind) {
      case PackageEntry::Kind::File:
        if (auto w = write_entry_file(parent->get(), leaf, e.mode, e.path, [&] { return reader.read(); }); !w) return w;
        break;
      case PackageEntry::Kind::Directory: {
        if (::mkdirat(parent->get(), leaf.c_str(), 0700) != 0) {
          const int err = errno;
          struct stat st {};  // a folder named twice is fine; anything else in its place is not
          if (err != EEXIST || ::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISDIR(st.st_mode))
            return std::unexpected(unpack_error(e.path, err));
        }
        folder_modes.emplace_back(e.path, e.mode);
        break;
      }
      case PackageEntry::Kind::Symlink:
        if (::symlinkat(e.target.c_str(), parent->get(), leaf.c_str()) != 0)
          return std::unexpected(unpack_error(e.path, errno));
        links.push_back(e.path);
        break;
    }
  }
  // Links are judged where they lie: resolving one must not leave the folder (through other links
  // too) and must reach something the package installed.
  for (const auto& path : links) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      continue;
    }
    if (errno == ENOENT)
      return std::unexpected("The update package cannot be installed: the link " + path +
                             " points at nothing in the package");
    return std::unexpected("The update package cannot be installed: the link " + path + " points outside the package");
  }
  for (const auto& [path, mode] : folder_modes) {
    auto dir = open_folder_beneath(root, steps_of(path), false);
    if (!dir || ::fchmod(dir->get(), static_cast<mode_t>((mode & 0755) | 0700)) != 0)
      return std::unexpected(unpack_error(path, dir ? errno : dir.error()));
  }
  return {};
}

// The program file must be a plain executable file at the top of the package.
std::expected<void, std::string> check_program(env::Env& env, const fs::path& staging, const std::string& name) {
  auto folder = env.open_folder(staging, env::LastLink::Refuse);
  auto program = folder ? (*folder)->stat_entry(name) : env::IoResult<env::FileInfo>(std::unexpected(folder.error()));
  if (!program || !program->regular || !(program->mode & S_IXUSR))
    return std::unexpected("The update package cannot be installed: it has no program file " + name);
  return {};
}

// An installed "config.json" holds the site's own settings: it moves over unless the package brings
// one, copied whole and checked byte for byte, or the update stops.
std::expected<void, std::string> carry_over_site_config(env::Env& env, const fs::path& install_dir,
                                                        const fs::path& staging) {
  constexpr std::string_view kName = "config.json";
  auto failed = [&](const std::string& why) {
    return std::unexpected("Could not carry the installation's " + std::string(kName) + " over to the new version (" +
                           why + "); the installed version was left as it was");
  };
  auto to = env.open_folder(staging, env::LastLink::Refuse);
  if (!to) return failed(to.error().text());
  if ((*to)->stat_entry(std::string(kName))) return {};  // the package brings its own
  auto from = env.open_folder(install_dir, env::LastLink::Follow);
  if (!from) return failed(from.error().text());
  if (auto there = (*from)->stat_entry(std::string(kName)); !there && there.error().code == ENOENT) return {};
  if (auto copied = env::copy_whole_file(**from, std::string(kName), **to, std::string(kName)); !copied)
    return failed(copied.error().text);
  return {};
}

// What an update removes beside the installation (an unpacked package, a previous installation):
// a folder of this user, with everything in it, through descriptors (never through a link).
env::TreeRules update_folder_rules() { return {.owner = static_cast<std::uint32_t>(::geteuid())}; }

std::string start_problem(const std::expected<platform::ExitStatus, std::string>& run,
                          std::chrono::milliseconds limit) {
  using How = platform::ExitStatus::How;
  if (!run) return run.error();
  switch (run->how) {
    case How::Exited:
      return run->code == 0 ? "" : "it ended with exit code " + std::to_string(run->code);
    case How::Signalled:
      return "it was stopped by signal " + std::to_string(run->code);
    case How::TimedOut:
      return "it did not finish within " + std::to_string(limit.count()) + " ms";
  }
  return "";
}

// Puts `incoming` in place of `target`. The folder that was at `target` ends up at the returned
// path (`incoming` itself after an exchange, else `spare`). When the file system cannot exchange
// folders, two renames are made, the first undone when the second fails.
std::expected<fs::path, std::string> swap_in(FolderMoves& moves, const fs::path& incoming, const fs::path& target,
                                             const fs::path& spare) {
  int e = moves.exchange(incoming, target);
  if (e == 0) return incoming;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return std::unexpected(os_error_text(e));
  if (int r = moves.rename(target, spare); r != 0) return std::unexpected(os_error_text(r));
  if (int r = moves.rename(incoming, target); r != 0) {
    if (moves.rename(spare, target) != 0)
      return std::unexpected(os_error_text(r) + "; the installed version is now at " + files::path_text(spare));
    return std::unexpected(os_error_text(r));
  }
  return spare;
}

std::string leftover_prefix(const fs::path& install_dir) { return "." + install_dir.filename().string() + ".update-"; }

}  // namespace

int SystemFolderMoves::exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int SystemFolderMoves::rename(const fs::path& from, const fs::path& to) {
  auto moved = env_.rename(from, to);
  return moved ? 0 : moved.error().code;
}

std::expected<void, std::string> check_unshared_folder(const fs::path& dir) {
  static constexpr std::array<std::string_view, 5> kSharedNames = {"bin", "sbin", "lib", "lib64", "libexec"};
  static constexpr std::array<std::string_view, 9> kSharedFolders = {"/",    "/usr", "/usr/local", "/opt", "/home",
                                                                     "/tmp", "/var", "/etc",       "/srv"};
  fs::path n = dir.lexically_normal();
  if (n.has_filename() == false && n != n.root_path()) n = n.parent_path();
  bool shared = std::find(kSharedNames.begin(), kSharedNames.end(), n.filename().string()) != kSharedNames.end() ||
                std::find(kSharedFolders.begin(), kSharedFolders.end(), n.string()) != kSharedFolders.end();
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).lexically_normal() == n) shared = true;
  if (!shared) return {};
  return std::unexpected("This installation cannot update itself: " + files::path_text(dir) +
                         " is shared with other programs, and an update replaces the whole program folder.");
}

std::expected<Handover, std::string> install_package(env::Env& env, std::string_view tar_gz,
                                                     const InstallTarget& target, const InstallOptions& options) {
  SystemFolderMoves system_moves(env);
  FolderMoves& moves = options.moves ? *options.moves : system_moves;
  if (auto unshared = check_unshared_folder(target.install_dir); !unshared)
    return std::unexpected(std::move(unshared.error()));

  // One installation of a folder at a time, across processes: a lock on its parent folder (Env takes
  // no locks).
  const fs::path parent = target.install_dir.parent_path();
  Fd lock(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0)
    return std::unexpected("Could not open " + files::path_text(parent) + ": " + os_error_text(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(std::string("Another update of this installation is in progress."));

  // The folder unpacked into, under a name the system makes unique, and then through its descriptor.
  std::string tmpl = (parent / (leftover_prefix(target.install_dir) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("Could not create a folder for the update beside " + files::path_text(target.install_dir) +
                           ": " + os_error_text(errno));
  const fs::path staging = tmpl;
  auto fail = [&](std::string why) -> std::expected<Handover, std::string> {
    (void)env::remove_tree(env, staging, update_folder_rules());
    return std::unexpected(std::move(why));
  };
  {
    Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) return fail(unpack_error(".", errno));
    PackageReader reader(tar_gz, options.max_unpacked);
    if (auto u = unpack(reader, root.get()); !u) return fail(u.error());
  }
  if (auto p = check_program(env, staging, target.program_name); !p) return fail(p.error());
  if (auto carried = carry_over_site_config(env, target.install_dir, staging); !carried) return fail(carried.error());
  auto run = platform::run_to_exit({(staging / target.program_name).string(), "--update-readiness-probe"},
                                   options.start_limit);
  if (auto problem = start_problem(run, options.start_limit); !problem.empty())
    return fail("The new version could not be started (" + problem + "); the installed version was left as it was");

  auto installed = env.stat(target.install_dir);
  if (!installed) return fail("Could not prepare the new version: " + installed.error().text());
  // The new installation takes the old one's mode (Env sets no folder's mode).
  if (::chmod(staging.c_str(), installed->mode) != 0)
    return fail("Could not prepare the new version: " + os_error_text(errno));
  auto previous = swap_in(moves, staging, target.install_dir, fs::path(staging.string() + "-previous"));
  if (!previous)
    return fail("Could not swap in the new version (" + previous.error() +
                "); the installed version was left as it was");
  return Handover{target.install_dir, target.program_name, *previous, lock.release()};
}

std::string restart_installed(const Handover& h, std::vector<std::string> args, FolderMoves& moves) {
  const fs::path program = h.install_dir / h.program_name;
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  std::string why = "The new version could not be started: " + os_error_text(errno);

  // Put the previous installation back and start it again.
  auto failed = swap_in(moves, h.previous, h.install_dir, fs::path(h.previous.string() + "-failed"));
  if (!failed) return why + "; the previous version could not be put back (" + failed.error() + ")";
  ::execv(program.c_str(), argv.data());
  return why + "; the previous version could not be started again: " + os_error_text(errno);
}

void remove_update_leftovers(env::Env& env, const fs::path& install_dir) {
  const fs::path parent = install_dir.parent_path();
  Fd lock(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;  // an installation is running
  auto folder = env.open_folder(parent, env::LastLink::Follow);
  if (!folder) return;
  auto names = (*folder)->list();
  if (!names) return;
  const std::string prefix = leftover_prefix(install_dir);
  for (const auto& name : *names)
    if (name.starts_with(prefix)) (void)env::remove_tree(**folder, name, update_folder_rules());
}

void InstallState::set_pending(Handover h) {
  std::lock_guard lk(mu_);
  pending_ = std::move(h);
}

std::optional<Handover> InstallState::pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

void InstallState::set_not_downloaded(std::optional<records::RefusedUpdate> offer) {
  std::lock_guard lock(mu_);
  not_downloaded_ = std::move(offer);
}

std::optional<records::RefusedUpdate> InstallState::not_downloaded() const {
  std::lock_guard lock(mu_);
  return not_downloaded_;
}

std::string restart_program(env::Env& env, const InstallState& state) {
  // The kernel ends each argument with a NUL.
  std::vector<std::string> args;
  if (auto cmdline = env.read_file("/proc/self/cmdline"); cmdline && !cmdline->empty()) {
    if (cmdline->back() == '\0') cmdline->pop_back();
    for (auto a : text::split(*cmdline, '\0')) args.emplace_back(a);
  }
  if (auto h = state.pending()) {
    SystemFolderMoves moves(env);
    return restart_installed(*h, std::move(args), moves);
  }
  if (args.empty()) args.emplace_back("/proc/self/exe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return "Restarting the program failed: " + os_error_text(errno);
}

}  // namespace kv::update
