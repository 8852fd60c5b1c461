#!/usr/bin/env bash
# The unused-function check on a small Ninja build: a library of src/ compiled with a section per
# function, a program that calls one of its functions and a test object that calls another. The
# check must name the one only tests call and the ones nothing calls, with their source file, but
# not the program's function nor the helper the compiler wrote into it; the allow-list lets
# functions stay when it gives a reason, and an entry that matches nothing fails.
set -euo pipefail
check="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src/demo" "$tmp/tests" "$tmp/build"
cat > "$tmp/src/demo/demo.cpp" <<'CPP'
namespace kv::demo {
int helper(int x) { return x * 7; }
int used(int x) { return helper(x) + 1; }
int only_tested(int x) { return x + 2; }
int reached_from_nothing(int x) { return x * 3; }
int kept(int x) { return x + 4; }
}  // namespace kv::demo
CPP
cat > "$tmp/src/main.cpp" <<'CPP'
namespace kv::demo { int used(int); }
int main(int argc, char**) { return kv::demo::used(argc) == 0; }
CPP
cat > "$tmp/tests/demo_test.cpp" <<'CPP'
namespace kv::demo { int only_tested(int); }
int probe() { return kv::demo::only_tested(1); }
CPP
cat > "$tmp/build/build.ninja" <<'NINJA'
rule cxx
  command = c++ -O2 -ffunction-sections -c $in -o $out
rule archive
  command = rm -f $out && ar qc $out $in
rule link
  command = : && c++ $in -o $out && :
build src/demo/CMakeFiles/kv_demo.dir/demo.cpp.o: cxx ../src/demo/demo.cpp
build src/demo/libkv_demo.a: archive src/demo/CMakeFiles/kv_demo.dir/demo.cpp.o
build src/main.cpp.o: cxx ../src/main.cpp
build demo_program: link src/main.cpp.o src/demo/libkv_demo.a
build tests/demo_test.cpp.o: cxx ../tests/demo_test.cpp
NINJA
ninja -C "$tmp/build" -v >/dev/null

# run ALLOW-LIST-TEXT WANT-STATUS WANT-LINE... : the check with that allow-list.
run() {
  local allow="$1" want_status="$2" out status=0; shift 2
  printf '%s\n' "$allow" > "$tmp/allowed.txt"
  out="$(python3 "$check" "$tmp/build" "$tmp" "$tmp/allowed.txt" demo_program 2>&1)" || status=$?
  [[ "$status" == "$want_status" ]] || { echo "exit status $status, wanted $want_status"; echo "$out"; exit 1; }
  for want in "$@"; do
    grep -qF -- "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
  done
  if grep -qE "kv::demo::(used|helper)" <<<"$out"; then echo "a function the program reaches was named"; echo "$out"; exit 1; fi
}

run "# nothing allowed" 1 \
  "src/demo/demo.cpp: kv::demo::only_tested(int): only tests call it" \
  "src/demo/demo.cpp: kv::demo::reached_from_nothing(int): nothing calls it" \
  "src/demo/demo.cpp: kv::demo::kept(int): nothing calls it"
run "kv::demo::kept: called by name from a plug-in
kv::demo::only_tested: the tests' probe
kv::demo::reached_from_nothing: kept for the next release" 0 "every function of src/ is reached"
run "kv::demo::kept: called by name from a plug-in
kv::demo::gone: a function that is no longer there" 1 \
  "allowed.txt:2: kv::demo::gone is allowed but every program reaches it (or it is gone)" \
  "kv::demo::only_tested(int): only tests call it"
run "kv::demo::kept" 2 "an entry needs a reason"
echo "unused-function check reports: ok"
