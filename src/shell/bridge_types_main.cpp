// bridge_types [FILE]: writes the page's TypeScript declarations of every native command and event
// (see shell/bridge_types.h) to FILE, leaving it untouched when it already holds them, or to the
// standard output. Run by the build, which hands the file to the web build.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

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
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "bridge_types: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
