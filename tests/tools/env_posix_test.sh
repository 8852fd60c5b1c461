#!/usr/bin/env bash
# The check of where the real file system, the process's temporary folder and file streams are
# named, on a small tree that names them only where it may (src/env, the files that make the
# services, comments and texts): it passes; each tree with one naming planted elsewhere fails and
# names the planted file and line. A copy of the program's own tree with a call planted fails the
# same way.
set -euo pipefail
check="$1" src="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# file TREE PATH LINE... : a source file of tree TREE.
file() {
  local tree="$1" path="$2"; shift 2
  mkdir -p "$(dirname "$tmp/$tree/src/$path")"
  printf '%s\n' "$@" > "$tmp/$tree/src/$path"
}
# clean TREE : the tree that names the real file system only where it may.
clean() {
  local tree="$1"
  file "$tree" env/temp_folder.cpp 'TempFolder t(Env::posix(), base(Env::posix()));'
  file "$tree" env/env_posix.cpp 'Env& Env::posix() { static PosixEnv e; return e; }' \
    'FILE* f = ::fopen(p, "re"); std::ifstream in(p);'
  file "$tree" shell/main.cpp 'if (!kv::env::Env::posix().open_readable(file)) return 2;' \
    'kv::env::process_temp_folder().remove();'
  file "$tree" shell/services.h 'std::unique_ptr<env::Env> env = env::Env::posix_noting(staging_folders);' \
    'auto connector = std::make_shared<database::RealConnector>(env, env::process_temp_folder());'
  file "$tree" export/report.cpp 'void write(env::Env& env, env::TempFolder& temp) { temp.write("a", text(env)); }' \
    '// Not a std::ofstream, nor fopen(): the file system handed in.' 'const char* kName = "std::ifstream";' \
    'int popen_count = my_fopen(1) + files.fopen(2) + open->fopen(3); bool ofstream_like = true;'
  file "$tree" shell/bridge_types_main.cpp 'kv::env::Env& files = kv::env::Env::posix();'
  file "$tree" update/volumes.cpp '// Not through Env::posix(): the caller hands its file system in.' \
    '/* Env::posix_noting(staging)' '   is the program'"'"'s own */' \
    'const char* shown = "Env::posix()"; char q = '"'"'"'"'"';' \
    'const char* raw = R"x(a ") Env::posix() )x";' \
    'std::vector<std::string> mount_points(env::Env& env) { return read(env); }'
}
# passes TREE : the check passes on tree TREE.
passes() {
  local out
  out="$(python3 "$check" "$tmp/$1/src")" || { echo "$1: the check failed"; echo "$out"; exit 1; }
}
# fails TREE WANT : the check fails on tree TREE and prints the WANT line.
fails() {
  local out
  if out="$(python3 "$check" "$tmp/$1/src")"; then echo "$1: the check passed"; echo "$out"; exit 1; fi
  grep -qF -- "$2" <<<"$out" || { echo "$1: missing: $2"; echo "$out"; exit 1; }
}

clean clean
passes clean

# One naming planted in a copy of the clean tree: the check fails on it and names its line.
while IFS='|' read -r tree path line want; do
  clean "$tree"
  file "$tree" "$path" '#include "env/env.h"' '' "$line"
  fails "$tree" "src/$path:3: $want"
done <<'CASES'
call|update/readiness.cpp|  auto st = env::Env::posix().stat(p);|Env::posix
noting|export/request.cpp|  auto own = kv::env::Env::posix_noting(staging);|Env::posix_noting
spaced|net/network.cpp|  State s(env :: Env :: posix ());|Env::posix
taken|database/tls_roots.cpp|  env::Env& (*real)() = &env::Env::posix;|Env::posix
after_text|platform/window.cpp|  make("Env::posix()", env::Env::posix());|Env::posix
other_main|tools/shell/main.cpp|  env::Env& files = env::Env::posix();|Env::posix
header|shell/app.h|  env::Env& env = env::Env::posix();|Env::posix
temp|database/sqlserver/freetds_config.cpp|  auto w = env::process_temp_folder().write("freetds.conf", t);|process_temp_folder()
temp_taken|net/network.cpp|  env::TempFolder& (*own)() = &kv::env::process_temp_folder;|process_temp_folder()
ofstream|export/report.cpp|  std::ofstream out(path, std::ios::binary);|std::ofstream
ifstream|sources/file_kind.cpp|  std::ifstream in(path);|std::ifstream
basic|upload/archive.cpp|  std :: basic_fstream<char> f(p);|std::basic_fstream
filebuf|files/read.cpp|  std::filebuf buf;|std::filebuf
fopen|decrypt/decrypt.cpp|  FILE* f = fopen(path.c_str(), "rb");|fopen()
fopen_global|files/write.cpp|  FILE* f = ::fopen(p, "w");|fopen()
freopen|platform/process_spawner.cpp|  std::freopen("/dev/null", "r", stdin);|freopen()
CASES

# The program's own tree, copied, with a call planted at the end of a file.
mkdir -p "$tmp/own"
cp -r "$src" "$tmp/own/src"
planted="$tmp/own/src/update/volumes.cpp"
printf '%s\n' 'static bool planted() { return !!kv::env::Env::posix().stat("/"); }' >> "$planted"
fails own "src/update/volumes.cpp:$(wc -l < "$planted"): Env::posix"
rm -rf "$tmp/own" && mkdir -p "$tmp/own" && cp -r "$src" "$tmp/own/src"
planted="$tmp/own/src/database/real_connector.cpp"
printf '%s\n' 'static bool planted() { return !!kv::env::process_temp_folder().path(); }' >> "$planted"
fails own "src/database/real_connector.cpp:$(wc -l < "$planted"): process_temp_folder()"
echo "ok"
