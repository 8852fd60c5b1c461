#!/usr/bin/env bash
# The layout check on a small tree with the project's own settings: a C++ file and a page file laid
# out otherwise fail and are named; once laid out by --fix, the same tree passes.
set -euo pipefail
check="$1" project="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/core" "$tmp/tests" "$tmp/web/src"
cp "$project/.clang-format" "$tmp/"
cp "$project/web/.prettierrc.json" "$project/web/.prettierignore" "$tmp/web/"
printf 'int  twice( int x ){return x*2;}\n' > "$tmp/src/core/twice.cpp"
printf 'int twice(int x) { return x * 2; }\n' > "$tmp/tests/kept.cpp"
printf 'export const twice = (x: number) => { return x*2 }\n' > "$tmp/web/src/twice.ts"

if out="$(bash "$check" "$tmp")"; then echo "the check passed a tree laid out otherwise"; echo "$out"; exit 1; fi
for want in "  src/core/twice.cpp" "  web/src/twice.ts"; do
  grep -qxF -- "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
done
if grep -qF "kept.cpp" <<<"$out"; then echo "a file laid out as the settings say was named"; echo "$out"; exit 1; fi

bash "$check" --fix "$tmp" >/dev/null
out="$(bash "$check" "$tmp")" || { echo "the check failed a tree it laid out itself"; echo "$out"; exit 1; }
