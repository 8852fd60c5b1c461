// The output file of a file export, written so that nothing is lost when the export fails: a new
// file is written to a hidden sibling and renamed over the target only when the export finishes
// cleanly; an appended file is cut back to its original length (or removed, when the export
// created it). Used by one export thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protect/output_file.h"

namespace kv::exporter {

class StagedOutput final : public protect::ByteSink {
 public:
  // Creates the sibling (or opens the target for appending). The error is the system's text.
  static std::expected<StagedOutput, std::string> open(const std::string& path, bool append,
                                                       std::size_t buffer_size = 8192);
  StagedOutput(StagedOutput&& o) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  ~StagedOutput() override;  // abandons an output that was not committed

  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> flush() override;

  // Flushes, syncs and closes; a new file then replaces the target.
  std::expected<void, std::string> commit();
  // Closes and undoes: the sibling is removed, an appended file restored to its original length.
  void abandon();

  const std::string& staging_path() const { return staging_; }

 private:
  StagedOutput(int fd, std::string target, std::string staging, bool append, bool existed, std::uint64_t length,
               std::size_t buffer_size);
  std::expected<void, std::string> write_all(std::string_view bytes);
  int fd_ = -1;
  std::string target_, staging_;
  bool append_ = false, existed_ = false, done_ = false;
  std::uint64_t original_length_ = 0;
  std::string buf_;
  std::size_t cap_ = 8192;
};

}  // namespace kv::exporter
