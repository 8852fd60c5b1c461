/*
 * Collects bytes in a nameless file through appends, then hands them back as one view of a
 * mapping. The object owns descriptor and mapping, and its destructor frees both. Setting map_ in
 * bytes() ends the writing, since append checks it.
 */
#include "update/package_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/fd_write.h"
#include "core/os_error.h"
#include "files/path_text.h"

namespace kv::update {

std::expected<PackageFile, std::string> PackageFile::create(const std::filesystem::path& folder) {
  PackageFile f;
  f.fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Older kernels report EISDIR for O_TMPFILE; other errors, such as a missing folder, skip the
  // fallback and are returned.
  if (f.fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a fresh name, created exclusively and removed at once.
    std::string name = (folder / ".update-package-XXXXXX").string();
    f.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (f.fd_ >= 0) ::unlink(name.c_str());
  }
  if (f.fd_ < 0)
    return std::unexpected("Could not create a file for the update package in " + files::path_text(folder) + ": " +
                           os_error_text(errno));
  return f;
}

// The source gives up descriptor and mapping, so its destructor frees nothing and views already
// handed out stay valid.
PackageFile::PackageFile(PackageFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(std::exchange(o.size_, 0)), map_(std::exchange(o.map_, nullptr)) {}

PackageFile::~PackageFile() { close(); }

void PackageFile::close() {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  fd_ = -1;
}

std::expected<void, std::string> PackageFile::append(std::string_view piece) {
  if (map_ || fd_ < 0) return std::unexpected(std::string("the package file is closed for writing"));
  if (auto w = write_all(fd_, piece); !w) return w;
  size_ += piece.size();
  return {};
}

std::expected<std::string_view, std::string> PackageFile::bytes() {
  // mmap refuses a zero length, so an empty file gives an empty view and still takes appends.
  if (size_ == 0) return std::string_view();
  if (!map_) {
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) return std::unexpected(os_error_text(errno));
    map_ = m;
  }
  return std::string_view(static_cast<const char*>(map_), size_);
}

}  // namespace kv::update
