#!/usr/bin/env bash
# Runs every suite: C++ unit and integration tests (ctest), then the web and end-to-end tests
# where they exist. Exits non-zero when any fails.
set -uo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")/.." && pwd)"
status=0

(cd "$build" && ctest --output-on-failure -j"$(nproc)") || status=1

if [[ -f "$here/web/package.json" ]] && grep -q '"test"' "$here/web/package.json"; then
  (cd "$here/web" && npm test --silent) || status=1
  # The page's lint rules (eslint.config.js: standard checks and its folders' layers) and its
  # count of type assertions.
  (cd "$here/web" && npm run lint --silent) || status=1
fi

if [[ -x "$here/tests/e2e/run.sh" ]]; then
  "$here/tests/e2e/run.sh" "$build" || status=1
fi
exit $status
