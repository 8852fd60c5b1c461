// What every fuzz target shares: the entry point libFuzzer calls (and the plain replay driver
// calls for each corpus file in the normal build), and a scratch file for readers that open paths.
// One target per process; single-threaded.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kv::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes the input to a file of this process with the given extension and returns its path.
inline std::filesystem::path scratch_file(std::string_view data, std::string_view extension) {
  struct Scratch {
    std::filesystem::path folder;
    Scratch() {
      const char* tmp = std::getenv("TMPDIR");
      folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("kv-fuzz-" + std::to_string(::getpid()));
      std::filesystem::create_directories(folder);
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  };
  static Scratch scratch;
  auto path = scratch.folder / ("input." + std::string(extension));
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

}  // namespace kv::fuzz
