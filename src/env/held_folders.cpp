/*
 * Removes folder trees and single files, and makes verified copies, through folders held open, so
 * that a name swapped in between shows up as a different device or inode. remove_tree checks the
 * opened folder against its rules and hands it to empty_folder, which calls remove_tree again for
 * a subfolder. The overloads that take a path open its parent and work by name inside it.
 * copy_whole_file finishes and closes the new file before it reads both files again to compare
 * them.
 */
#include "env/held_folders.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::env {

namespace {

namespace fs = std::filesystem;

bool same_file(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// Empties `folder`: every entry removed, a folder in it as a tree of its own. With `files_only`,
// nothing is removed when it holds a folder. False when anything stays.
bool empty_folder(Folder& folder, bool files_only) {
  auto names = folder.list();
  if (!names) return false;
  // The kinds are gathered in a pass of their own, before the first removal, so with `files_only`
  // a folder listed last still stops the call while the files are all in place.
  std::vector<bool> is_folder;
  for (const auto& name : *names) {
    auto info = folder.stat_entry(name);
    if (!info || (info->directory && files_only)) return false;
    is_folder.push_back(info->directory);
  }
  bool emptied = true;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    // The removal stands left of `&&` so that it runs even after an earlier entry failed. A
    // subfolder gets empty rules: owner, mode and identity are asked of the top folder alone.
    emptied = (is_folder[i] ? remove_tree(folder, name, {}) : folder.remove_entry(name).has_value()) && emptied;
  }
  return emptied;
}

std::string name_in(const fs::path& path) { return path.filename().string(); }

// A bare name such as "x" has no parent path, so it is looked up in the current folder.
IoResult<std::unique_ptr<Folder>> open_parent(Env& env, const fs::path& path) {
  return env.open_folder(path.has_parent_path() ? path.parent_path() : fs::path("."), LastLink::Follow);
}

}  // namespace

bool remove_tree(Folder& parent, const std::string& name, const TreeRules& rules) {
  auto folder = parent.open_folder(name);
  if (!folder) return false;
  // Taken from the open folder, so the rules below judge what will be emptied, whatever the name
  // holds by then.
  auto info = (*folder)->stat();
  if (!info || !info->directory) return false;
  if (rules.owner && info->uid != *rules.owner) return false;
  // Mode 0700 gives 0 here and passes; 0750 leaves 050 and is refused.
  if (rules.private_only && (info->mode & 077) != 0) return false;
  if (rules.identity && (info->device != rules.identity->first || info->inode != rules.identity->second)) return false;
  if (rules.checked) rules.checked();
  if (!empty_folder(**folder, rules.files_only)) return false;
  // The name is removed only while it still holds the folder just emptied.
  auto named = parent.stat_entry(name);
  if (!named || !named->directory || !same_file(*named, *info)) return false;
  return parent.remove_folder(name).has_value();
}

bool remove_tree(Env& env, const fs::path& path, const TreeRules& rules) {
  auto parent = open_parent(env, path);
  return parent && remove_tree(**parent, name_in(path), rules);
}

std::expected<void, std::string> remove_same_file(Env& env, const fs::path& path, const FileInfo& identity) {
  auto folder = open_parent(env, path);
  if (!folder) return std::unexpected(folder.error().text());
  const std::string name = name_in(path);
  auto named = (*folder)->stat_entry(name);
  if (!named) return std::unexpected(named.error().text());
  if (named->directory || !same_file(*named, identity))
    return std::unexpected(std::string("another file has taken its name"));
  if (auto removed = (*folder)->remove_entry(name); !removed) return std::unexpected(removed.error().text());
  return {};
}

std::expected<void, CopyError> copy_whole_file(Folder& from, const std::string& name, Folder& to,
                                               const std::string& copy_name, std::optional<std::uint32_t> mode) {
  auto error = [](std::string step, const IoError& e) { return std::unexpected(CopyError{e, step + ": " + e.text()}); };
  auto in = from.open_file(name);
  if (!in) return error("cannot open " + name, in.error());
  auto before = (*in)->stat();
  if (!before) return error("cannot read " + name, before.error());
  if (!before->regular) return std::unexpected(CopyError{std::nullopt, name + " is not a regular file"});
  // Created as 0600 so that other users cannot open it while it is being filled; the wanted mode
  // follows after the last append.
  auto out = to.create_file(copy_name, 0600);
  if (!out) return error("cannot create " + copy_name, out.error());
  // Every failure from here removes the copy.
  auto fail = [&](std::unexpected<CopyError> why) {
    out->reset();
    (void)to.remove_entry(copy_name);
    return why;
  };
  auto unlike = [&](std::string why) { return fail(std::unexpected(CopyError{std::nullopt, std::move(why)})); };

  std::vector<char> buf(std::size_t{1} << 16), back(buf.size());
  std::uint64_t copied = 0;
  for (;;) {
    auto n = (*in)->read(buf.data(), buf.size());
    if (!n) return fail(error("cannot read " + name, n.error()));
    if (*n == 0) break;
    if (auto w = (*out)->append(std::string_view(buf.data(), *n)); !w)
      return fail(error("cannot write " + copy_name, w.error()));
    copied += *n;
  }
  auto after = (*in)->stat();
  if (!after) return fail(error("cannot read " + name, after.error()));
  // The byte count catches a file that grew during the loop: 100 bytes at the start and 20
  // appended make `copied` 120. Size and modification time are asked again for changes the count
  // does not show.
  if (copied != before->size || after->size != before->size || after->mtime_sec != before->mtime_sec ||
      after->mtime_nsec != before->mtime_nsec)
    return unlike(name + " changed while it was being copied");
  FileInfo access;
  access.mode = mode.value_or(before->mode) & 07777;
  access.uid = static_cast<std::uint32_t>(::geteuid());
  access.gid = static_cast<std::uint32_t>(::getegid());
  (*out)->copy_access(access);
  if (auto r = (*out)->sync(); !r) return fail(error("cannot write " + copy_name, r.error()));
  if (auto r = (*out)->close(); !r) return fail(error("cannot write " + copy_name, r.error()));

  // Read back: the copy holds exactly the file's bytes.
  auto copy = to.open_file(copy_name);
  if (!copy) return fail(error("cannot read back " + copy_name, copy.error()));
  for (std::uint64_t at = 0;;) {
    auto want = (*in)->read_at(at, buf.data(), buf.size());
    if (!want) return fail(error("cannot read " + name, want.error()));
    auto got = (*copy)->read_at(at, back.data(), back.size());
    if (!got) return fail(error("cannot read back " + copy_name, got.error()));
    // The lengths must agree before the bytes are compared, so a copy longer than the file fails
    // at the end, where `want` is 0 and `got` is not. With full reads, a 70000-byte file passes in
    // steps of 65536, 4464 and 0.
    if (*got != *want || std::memcmp(buf.data(), back.data(), *want) != 0)
      return unlike(copy_name + " does not read back as the bytes of " + name);
    if (*want == 0) break;
    at += *want;
  }
  return {};
}

}  // namespace kv::env
