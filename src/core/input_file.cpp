/*
 * Builds the refusals for input files, from an error number or from the file-type bits.
 */
#include "core/input_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/os_error.h"

namespace kv {

InputFileError input_file_error(int err) { return InputFileError{err, os_error_text(err)}; }

InputFileError not_regular_input(std::uint32_t type) {
  const mode_t mode = static_cast<mode_t>(type);
  // A directory takes the system's own error, so its code is EISDIR and not 0.
  if (S_ISDIR(mode)) return input_file_error(EISDIR);
  const char* what = S_ISFIFO(mode)   ? "a named pipe (FIFO)"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a file";
  return InputFileError{0, std::string("This is ") + what + ", not a regular file"};
}

}  // namespace kv
