#!/usr/bin/env bash
# Opens the program from the build folder: against the deployment a "config.json" names, or else
# against local stand-ins with sample data (scripts/local_run.py says how it decides).
#   scripts/run.sh [build folder] [--no-open]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
shift || true
exec python3 "$here/local_run.py" "$build" "$@"
