// Reading an update package, a gzip-compressed tar archive, into the list of entries to install:
// regular files, folders and symbolic links with relative names that stay inside the
// installation folder. Any other kind of entry, an absolute name or a ".." step is refused.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::update {

struct PackageEntry {
  enum class Kind { File, Directory, Symlink };
  Kind kind = Kind::File;
  std::string path;    // relative, "/"-separated, without "." or ".." steps
  unsigned mode = 0;   // permission bits as archived
  std::string target;  // symbolic links: the link text
  std::size_t offset = 0, size = 0;  // files: where their bytes lie in `Package::tar`
};

struct Package {
  std::string tar;  // the uncompressed archive
  std::vector<PackageEntry> entries;

  std::string_view contents(const PackageEntry& e) const { return std::string_view(tar).substr(e.offset, e.size); }
};

// The bytes inflated from one or more gzip members.
std::expected<std::string, std::string> gunzip(std::string_view gz);

std::expected<Package, std::string> read_package(std::string_view tar_gz);

// `name` as a relative path without "." steps; refused when absolute or when it has a ".." step.
// The archive's own root ("." or "./") gives the empty text.
std::expected<std::string, std::string> relative_entry_path(std::string_view name);

}  // namespace kv::update
