#!/usr/bin/env bash
# The folder-cycle check on two small trees: one whose folders include each other (it must fail
# and name both include lines, nested folders counting as folders of their own) and one without.
set -euo pipefail
check="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/cyclic/a/inner" "$tmp/cyclic/b"
printf '#include "b/y.h"\n' > "$tmp/cyclic/a/inner/x.h"
printf '#pragma once\n#include "a/inner/x.h"\n' > "$tmp/cyclic/b/y.h"
if out="$(python3 "$check" "$tmp/cyclic")"; then
  echo "a cycle was not reported"; exit 1
fi
for want in "include cycle between folders: a/inner, b" \
            "cyclic/a/inner/x.h:1: #include \"b/y.h\"" \
            "cyclic/b/y.h:2: #include \"a/inner/x.h\""; do
  grep -qF "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
done

mkdir -p "$tmp/layered/a" "$tmp/layered/b"
printf '#include "b/y.h"\n' > "$tmp/layered/a/x.h"
printf '#pragma once\n' > "$tmp/layered/b/y.h"
python3 "$check" "$tmp/layered" >/dev/null
echo ok
