// Replacing a file's whole contents so that a failure never leaves it truncated or half written:
// the bytes go to a temporary sibling that is renamed over the file once complete. Any thread;
// two writers of one file are not coordinated (the last rename wins).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::files {

// Test hook: the file writes of `replace_file_contents` go through this; the default calls ::write.
// A fake may fail the Nth call to show what a failed write leaves behind.
struct WriteHook {
  virtual ~WriteHook() = default;
  virtual long write(int fd, const void* data, std::size_t size) = 0;
  // True to act as a folder that refuses new files (which root's tests cannot arrange).
  virtual bool folder_refuses_new_files() { return false; }
};
void set_write_hook_for_tests(WriteHook* hook);  // null restores ::write

// Creates or replaces `path` with exactly `bytes`. A symbolic link is followed and its target
// replaced; an existing file keeps its permission bits. On failure the old file is untouched and
// no temporary file remains; the error is the system's text.
//
// When the folder does not let us create the temporary sibling but the file itself is readable
// and writable, the file is overwritten in place instead (the only way such a file can be written
// at all): the new bytes go over the old ones before the file is cut to length, and when a write
// fails the old bytes are put back, so the file never stays partly written.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

// Writes all bytes to an open descriptor (through the hook), retrying short writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace kv::files
