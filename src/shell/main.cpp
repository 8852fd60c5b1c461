// Entry point of the desktop program.
#include <cstdio>

#include "shell/startup.h"

int main(int argc, char** argv) {
  if (kv::shell::is_readiness_probe(argc, argv)) return 0;
  std::puts("Kestrow Vantel Tabulo: the command layer is built; the window arrives with the desktop shell.");
  return 0;
}
