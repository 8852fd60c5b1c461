#!/usr/bin/env bash
# Runs every benchmark binary of the bench build.
set -euo pipefail
build="${1:-build-bench}"
found=0
for b in "$build"/bench/*; do
  if [[ -x "$b" && -f "$b" ]]; then found=1; "$b"; fi
done
[[ $found -eq 1 ]] || echo "no benchmarks built yet"
