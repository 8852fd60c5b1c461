// bridge_types [FILE]: writes the page's TypeScript declarations of every native command and event
// (see shell/bridge_types.h) to FILE, leaving it untouched when it already holds them, or to the
// standard output. Run by the build, which hands the file to the web build.
#include <cstdio>
#include <exception>
#include <iostream>

#include "env/atomic_write.h"
#include "shell/command.h"

int main(int argc, char** argv) {
  std::string text;
  try {
    text = kv::shell::bridge_declarations();
  } catch (const std::exception& e) {
    std::cerr << "bridge_types: " << e.what() << "\n";
    return 1;
  }
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  kv::env::Env& files = kv::env::Env::posix();
  if (auto old = files.read_file(argv[1]); old && *old == text) return 0;
  if (!kv::env::replace_file_contents(argv[1], text, files)) {
    std::cerr << "bridge_types: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
