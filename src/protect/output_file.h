// Output files written through one buffer, and the CSV record writer over them: comma-separated,
// one line feed per record, a field quoted only when it holds a comma, a double quote, CR or LF.
// One thread at a time per object.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kv::protect {

// Where bytes go. Errors are message texts.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  virtual std::expected<void, std::string> flush() = 0;
};

// A file created (or truncated) for writing, buffered. The path is as given.
class FileSink : public ByteSink {
 public:
  static std::expected<std::unique_ptr<FileSink>, std::string> create(const std::string& path,
                                                                      std::size_t buffer_size = 8192);
  ~FileSink() override;
  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> flush() override;
  // Flushes, syncs to disk and closes; later writes fail.
  std::expected<void, std::string> close();

 private:
  FileSink(int fd, std::size_t buffer_size);
  std::expected<void, std::string> write_all(std::string_view bytes);
  int fd_;
  std::string buf_;
  std::size_t cap_;
};

class CsvWriter {
 public:
  explicit CsvWriter(ByteSink& sink) : sink_(sink) {}
  // Writes one record; a sink failure is returned as its text.
  std::expected<void, std::string> write_record(std::span<const std::string> fields);
  std::expected<void, std::string> write_record(std::span<const std::string_view> fields);
  std::expected<void, std::string> flush() { return sink_.flush(); }

 private:
  template <class T>
  std::expected<void, std::string> write_fields(std::span<const T> fields);
  ByteSink& sink_;
  std::string line_;
};

// Appends a field as the CSV writer writes it.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace kv::protect
