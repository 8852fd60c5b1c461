// Appends to a file as an export does (with "new": writes a new one, staged beside it), through the
// program's own staged output on the file system that keeps its records in a local data folder,
// and then waits to be killed: the append or the staging is under way, with part of its bytes
// written, for as long as the test wants.
// Usage: append_probe LOCAL_DATA_FOLDER FILE BYTES [new]
// Prints "appending" (or "staging") once the bytes are written (and the record of them is kept).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "env/atomic_write.h"
#include "env/staged_output.h"

using namespace kv;

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "new")) return 2;
  const bool append = argc == 4;
  env::StagingFolders staging;
  auto fs = env::Env::posix_noting(staging);
  staging.keep_list_in(std::filesystem::path(argv[1]) / "staging-folders", *fs);
  env::StagedOutputs outputs;
  auto out = env::StagedOutput::open(outputs, argv[2], append, 4096, *fs);
  if (!out) {
    std::printf("%s\n", out.error().c_str());
    return 1;
  }
  // A row cut inside a quoted field, as a kill leaves it.
  std::string bytes(std::stoul(argv[3]), 'x');
  bytes.insert(0, "\"delta,comma");
  if (!out->write(bytes) || !out->flush()) return 1;
  std::printf(append ? "appending\n" : "staging\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
