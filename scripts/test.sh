#!/usr/bin/env bash
# Runs every suite: C++ unit and integration tests (ctest), then the web and end-to-end tests
# where they exist. Exits non-zero when any fails.
# Every wait and time limit of the tests is scaled by one factor, E2E_WAIT_SCALE: set by the user,
# or chosen here once from the machine (scripts/wait_scale.py says how), printed, and handed to
# every suite. The run ends with a summary: each suite, its outcome and time, and the factor.
set -uo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")/.." && pwd)"
status=0

began=$SECONDS
chosen="$(mktemp)"
trap 'rm -f "$chosen"' EXIT
E2E_WAIT_SCALE="$(python3 "$here/scripts/wait_scale.py" 2>"$chosen")" || { cat "$chosen" >&2; exit 2; }
export E2E_WAIT_SCALE
how="$(cat "$chosen")"
echo "test: $how"

summary=()
# Runs one suite (`name`, then its command), noting its outcome and time for the summary.
suite() {
  local name="$1" started=$SECONDS outcome=passed
  shift
  echo "=== $name"
  "$@" || { outcome=FAILED; status=1; }
  local took=$((SECONDS - started))
  summary+=("$(printf '  %-22s %-7s %3dm%02ds' "$name" "$outcome" $((took / 60)) $((took % 60)))")
}

# ctest scales each test's time limit by the factor itself (tests/time_limits).
suite "C++ (ctest)" bash -c 'cd "$1" && ctest --output-on-failure -j"$(nproc)"' _ "$build"

if [[ -f "$here/web/package.json" ]] && grep -q '"test"' "$here/web/package.json"; then
  suite "web unit (vitest)" bash -c 'cd "$1/web" && npm test --silent' _ "$here"
  # The page's lint rules (eslint.config.js: standard checks and its folders' layers) and its
  # count of type assertions.
  suite "web lint" bash -c 'cd "$1/web" && npm run lint --silent' _ "$here"
fi

if [[ -x "$here/tests/e2e/run.sh" ]]; then
  suite "end-to-end" "$here/tests/e2e/run.sh" "$build"
fi

took=$((SECONDS - began))
echo "=== summary"
printf '%s\n' "${summary[@]}"
printf '  %-30s %3dm%02ds\n' "all" $((took / 60)) $((took % 60))
echo "  $how"
exit $status
