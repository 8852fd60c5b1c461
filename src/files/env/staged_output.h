// A file written as a stream so that nothing is lost when the writing fails: a new file is written
// to a hidden sibling that replaces the target only on commit; an appended file is cut back to its
// original length (or removed, when it did not exist) unless committed. Writes go through one
// buffer and the Env seam. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "files/env/env.h"

namespace kv::files {

// Where streamed bytes go. Errors are message texts.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  virtual std::expected<void, std::string> flush() = 0;
};

class StagedOutput final : public ByteSink {
 public:
  // Creates the sibling (or opens the target for appending). The error is the system's text.
  static std::expected<StagedOutput, std::string> open(const std::string& path, bool append,
                                                       std::size_t buffer_size = 8192, Env& env = Env::posix());
  StagedOutput(StagedOutput&& o) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  ~StagedOutput() override;  // abandons an output that was not committed

  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> flush() override;

  // Flushes, syncs and closes; a new file then replaces the target. Any failure abandons.
  std::expected<void, std::string> commit();
  // Closes and undoes: the sibling is removed, an appended file restored to its original length.
  void abandon();

  // The file's length so far: its original length (appending) plus the bytes written.
  std::uint64_t size() const { return original_length_ + written_; }

 private:
  StagedOutput(Env& env, std::unique_ptr<WritableFile> file, std::string target, std::string staging, bool append,
               bool existed, std::uint64_t length, std::size_t buffer_size);
  std::expected<void, std::string> write_all(std::string_view bytes);
  Env* env_;
  std::unique_ptr<WritableFile> file_;
  std::string target_, staging_;
  bool append_ = false, existed_ = false, done_ = false;
  std::uint64_t original_length_ = 0, written_ = 0;
  std::string buf_;
  std::size_t cap_ = 8192;
};

}  // namespace kv::files
