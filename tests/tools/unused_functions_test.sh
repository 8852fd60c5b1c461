#!/usr/bin/env bash
# The unused-function check on a small Ninja build: a library of src/ compiled with a section per
# function, a program that calls one of its functions and a test object that calls another. The
# check must name the one only tests call and the ones nothing calls, with their source file, but
# not the program's function nor the helpers the compiler wrote into it (one returns a string,
# whose name carries an ABI tag; one is called from an inline function of the file's header; an
# operator, whose uses do not name it), while a function its header only declares (and names
# again in a comment) is still named; the allow-list lets functions stay when it
# gives a reason, and an entry that matches nothing fails. The program is
# linked as the window's program is, with the window toolkit's link options (which export every
# global symbol) and -rdynamic: the check must see through them.
set -euo pipefail
check="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src/demo" "$tmp/tests" "$tmp/build"
cat > "$tmp/src/demo/demo.h" <<'CPP'
namespace kv::demo {
int through_header(int x);
// declared_only is declared here and called nowhere.
int declared_only(int x);
inline int header_inline(int x) { return through_header(x) + 1; }
}  // namespace kv::demo
CPP
cat > "$tmp/src/demo/demo.cpp" <<'CPP'
#include <string>
#include "demo.h"
namespace kv::demo {
int helper(int x) { return x * 7; }
std::string tagged_helper(int x) { return std::string(static_cast<std::size_t>(x), 'x'); }
int through_header(int x) { return x * 11; }
struct Box {
  int v;
  Box& operator=(Box&& o) noexcept;
};
Box& Box::operator=(Box&& o) noexcept {
  v = o.v * 2;
  return *this;
}
int used(int x) {
  Box a{1}, b{x};
  a = static_cast<Box&&>(b);
  return helper(x) + static_cast<int>(tagged_helper(x).size()) + header_inline(x) + a.v;
}
int declared_only(int x) { return x * 13; }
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
toolkit="$(pkg-config --libs webkit2gtk-4.1 gtk+-3.0)"
[[ "$toolkit" == *--export-dynamic* ]] || { echo "the toolkit's link options no longer export every symbol: $toolkit"; exit 1; }
printf 'toolkit = %s\n' "$toolkit" > "$tmp/build/build.ninja"
cat >> "$tmp/build/build.ninja" <<'NINJA'
rule cxx
  command = c++ -O2 -ffunction-sections -c $in -o $out
rule archive
  command = rm -f $out && ar qc $out $in
rule link
  command = : && c++ $in -o $out $keep && :
build src/demo/CMakeFiles/kv_demo.dir/demo.cpp.o: cxx ../src/demo/demo.cpp
build src/demo/libkv_demo.a: archive src/demo/CMakeFiles/kv_demo.dir/demo.cpp.o
build src/main.cpp.o: cxx ../src/main.cpp
build demo_program: link src/main.cpp.o src/demo/libkv_demo.a
  keep = -rdynamic -Wl,--as-needed $toolkit
build demo_rdynamic: link src/main.cpp.o src/demo/libkv_demo.a
  keep = -rdynamic
build demo_E: link src/main.cpp.o src/demo/libkv_demo.a
  keep = -Wl,--as-needed,-E
build demo_export_dynamic: link src/main.cpp.o src/demo/libkv_demo.a
  keep = -Wl,--export-dynamic
build demo_dynamic_list: link src/main.cpp.o src/demo/libkv_demo.a
  keep = -Wl,--dynamic-list-data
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
  if grep -qE "kv::demo::(used|helper|tagged_helper|through_header|Box)" <<<"$out"; then echo "a function the program reaches was named"; echo "$out"; exit 1; fi
}

run "# nothing allowed" 1 \
  "src/demo/demo.cpp: kv::demo::only_tested(int): only tests call it" \
  "src/demo/demo.cpp: kv::demo::declared_only(int): nothing calls it" \
  "src/demo/demo.cpp: kv::demo::reached_from_nothing(int): nothing calls it" \
  "src/demo/demo.cpp: kv::demo::kept(int): nothing calls it"
run "kv::demo::kept: called by name from a plug-in
kv::demo::only_tested: the tests' probe
kv::demo::declared_only: declared in its header
kv::demo::reached_from_nothing: kept for the next release" 0 "every function of src/ is reached"
run "kv::demo::kept: called by name from a plug-in
kv::demo::gone: a function that is no longer there" 1 \
  "allowed.txt:2: kv::demo::gone is allowed but every program reaches it (or it is gone)" \
  "kv::demo::only_tested(int): only tests call it"
run "kv::demo::kept" 2 "an entry needs a reason"
# Each option that keeps every global symbol on its own.
printf '# nothing allowed\n' > "$tmp/allowed.txt"
for program in demo_rdynamic demo_E demo_export_dynamic demo_dynamic_list; do
  status=0
  out="$(python3 "$check" "$tmp/build" "$tmp" "$tmp/allowed.txt" "$program" 2>&1)" || status=$?
  [[ "$status" == 1 ]] && grep -qF "kv::demo::reached_from_nothing(int): nothing calls it" <<<"$out" ||
    { echo "$program: exit status $status, the planted function not named"; echo "$out"; exit 1; }
done
echo "unused-function check reports: ok"
