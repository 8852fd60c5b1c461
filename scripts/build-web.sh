#!/usr/bin/env bash
# Builds the web app and writes the program's embedded asset table from it.
#   build-web.sh <output folder of the web build> <generated .cpp> [<generated native.ts>]
# Called by the CMake build; see web/README.md for the telemetry signing key it reads.
# Given the page's types of the native commands as the `bridge_types` tool wrote them, it puts
# them in web/src/lib/native/generated.ts when they changed, so that the page is compiled
# against what the program declares: a key renamed on one side fails here. The page must also
# keep its folders' layers (scripts/check_web_imports.py).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out_dir="$1"
out_cpp="$2"
native_ts="${3:+$(realpath "$3")}"
cd "$here/web"
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
if [[ -n "$native_ts" ]] && ! cmp -s "$native_ts" src/lib/native/generated.ts; then
  echo "build-web.sh: the native command types changed; writing web/src/lib/native/generated.ts"
  cp "$native_ts" src/lib/native/generated.ts
fi
python3 "$here/scripts/check_web_imports.py" src import-rules.json >/dev/null || {
  python3 "$here/scripts/check_web_imports.py" src import-rules.json; exit 1; }
npx --no-install tsc --noEmit -p .
TABULO_WEB_OUT="$out_dir" npx --no-install vite build --logLevel warn
node scripts/embed.mjs "$out_dir" config "$out_cpp"
