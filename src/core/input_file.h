// Opening a file the program is about to read: only a regular file is opened, so that a named pipe,
// a device or a folder chosen by mistake is refused at once with a clear error instead of
// blocking the reader or feeding it without end. Any thread; an InputFile belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kv {

struct InputFileError {
  int code = 0;  // the system error number; 0 for something that is not a regular file
  // "No such file or directory (os error 2)", "Is a directory (os error 21)",
  // "This is a named pipe (FIFO), not a regular file".
  std::string text;
};

class InputFile {
 public:
  static std::expected<InputFile, InputFileError> open(const std::filesystem::path& path);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();
  std::uint64_t size() const { return size_; }
  // Up to `n` bytes from the start of the file, without moving the read position. The error is
  // the system's text.
  std::expected<std::string, std::string> head(std::size_t n) const;

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace kv
