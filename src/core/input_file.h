// Why a file the program is about to read is refused: only a regular file is read, so that a named
// pipe, a device or a folder chosen by mistake is refused at once with a clear error instead of
// blocking the reader or feeding it without end (env::open_input opens files so). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct InputFileError {
  int code = 0;  // the system error number; 0 for something that is not a regular file
  // "No such file or directory (os error 2)", "Is a directory (os error 21)",
  // "This is a named pipe (FIFO), not a regular file".
  std::string text;
};

// The failure of a system call on the file.
InputFileError input_file_error(int err);
// The refusal of an opened file that is not a regular one, by its file-type bits (S_IFMT of its mode).
InputFileError not_regular_input(std::uint32_t type);

}  // namespace kv
