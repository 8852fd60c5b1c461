// Buffered output files and the CSV record writer.
#include "protect/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "sources/text_decoding.h"

namespace kv::protect {

std::expected<std::unique_ptr<FileSink>, std::string> FileSink::create(const std::string& path, std::size_t buffer_size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return std::unique_ptr<FileSink>(new FileSink(fd, buffer_size));
}

// Takes ownership of the open descriptor. A buffer size of 0 becomes 8192, so cap_ is at least 1.
FileSink::FileSink(int fd, std::size_t buffer_size) : fd_(fd), cap_(buffer_size ? buffer_size : 8192) {
  buf_.reserve(cap_);
}

// An error from this last flush has nowhere to go and nothing is synced here, so a caller that
// must know the data arrived calls close() first.
FileSink::~FileSink() {
  if (fd_ >= 0) {
    (void)flush();
    ::close(fd_);
  }
}

std::expected<void, std::string> FileSink::write_all(std::string_view b) {
  if (fd_ < 0) return std::unexpected(std::string("the file is closed"));
  // write() may take only part of the bytes, so the loop drops what was accepted and sends the
  // rest; a call interrupted by a signal is simply repeated.
  while (!b.empty()) {
    ssize_t n = ::write(fd_, b.data(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushing first keeps the bytes in order. With a capacity of 8192 and 8000 bytes held, 300 more
// cause a flush and are then buffered, while 9000 more cause a flush and go straight to the file.
std::expected<void, std::string> FileSink::write(std::string_view b) {
  if (buf_.size() + b.size() > cap_) {
    if (auto r = flush(); !r) return r;
    if (b.size() >= cap_) return write_all(b);
  }
  buf_.append(b);
  return {};
}

std::expected<void, std::string> FileSink::flush() {
  if (buf_.empty()) return {};
  auto r = write_all(buf_);
  // The buffer is emptied after a failure too, so the destructor does not send the same bytes a
  // second time.
  buf_.clear();
  return r;
}

std::expected<void, std::string> FileSink::close() {
  auto r = flush();
  if (fd_ < 0) return r;
  // The first error wins: a failed flush skips the sync, and a later close error does not replace
  // an earlier one.
  if (r && ::fsync(fd_) != 0) r = std::unexpected(os_error_text(errno));
  if (::close(fd_) != 0 && r) r = std::unexpected(os_error_text(errno));
  fd_ = -1;
  return r;
}

// True when the field holds a comma, a double quote, CR or LF (one pass; find_first_of would
// search the four-character set once per character).
static bool needs_csv_quotes(std::string_view f) {
  for (char ch : f)
    if (ch == ',' || ch == '"' || ch == '\r' || ch == '\n') return true;
  return false;
}

void append_csv_field(std::string& out, std::string_view f) {
  if (!needs_csv_quotes(f)) {
    out.append(f);
    return;
  }
  out.push_back('"');
  for (char ch : f) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

template <class T>
std::expected<void, std::string> CsvWriter::write_fields(std::span<const T> fields) {
  line_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line_.push_back(',');
    append_csv_field(line_, fields[i]);
  }
  line_.push_back('\n');
  return sink_.write(line_);
}

std::expected<void, std::string> CsvWriter::write_record(std::span<const std::string> f) { return write_fields(f); }
std::expected<void, std::string> CsvWriter::write_record(std::span<const std::string_view> f) { return write_fields(f); }

}  // namespace kv::protect
