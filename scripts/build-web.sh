#!/usr/bin/env bash
# Builds the web app and writes the program's embedded asset table from it.
#   build-web.sh <output folder of the web build> <generated .cpp>
# Called by the CMake build; see README.md for the telemetry signing key it reads.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out_dir="$1"
out_cpp="$2"
cd "$here/web"
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
TABULO_WEB_OUT="$out_dir" npx --no-install vite build --logLevel warn
node scripts/embed.mjs "$out_dir" config "$out_cpp"
