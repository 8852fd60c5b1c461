#!/usr/bin/env bash
# The tree's layout: the C++ of src/, tests/ and bench/ as clang-format writes it under .clang-format,
# and the page's files as Prettier writes them under web/.prettierrc.json (web/.prettierignore names
# what is left out). Prints each file laid out otherwise and fails; `scripts/check_format.sh --fix`
# lays them out.
#   scripts/check_format.sh [--fix] [ROOT]     ROOT: the project folder (this script's by default)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
fix=0
if [[ "${1:-}" == --fix ]]; then fix=1; shift; fi
root="$(cd "${1:-$here}" && pwd)"
prettier="$here/web/node_modules/.bin/prettier"
status=0

command -v clang-format >/dev/null || { echo "check_format: clang-format is missing: run scripts/setup.sh" >&2; exit 2; }
[[ -x "$prettier" ]] || { echo "check_format: $prettier is missing: run npm ci in web/" >&2; exit 2; }

mapfile -d '' cpp < <(find "$root/src" "$root/tests" "$root/bench" \( -name node_modules -prune \) -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null | sort -z)
if ((${#cpp[@]})); then
  if ((fix)); then
    clang-format -i --style=file "${cpp[@]}" || status=1
  else
    # One line per file laid out otherwise (clang-format itself names every line).
    out="$(clang-format --dry-run --style=file "${cpp[@]}" 2>&1)"
    bad="$(grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: (warning|error)' <<<"$out" | cut -d: -f1 | sort -u)"
    if [[ -n "$bad" ]]; then
      echo "C++ files not laid out as .clang-format says (scripts/check_format.sh --fix lays them out):"
      sed "s|^$root/|  |" <<<"$bad"
      status=1
    fi
  fi
fi

if [[ -d "$root/web" ]]; then
  if ((fix)); then
    (cd "$root/web" && "$prettier" --log-level warn --write .) || status=1
  else
    out="$(cd "$root/web" && "$prettier" --list-different . 2>&1)"
    if [[ -n "$out" ]]; then
      echo "Page files not laid out as web/.prettierrc.json says (scripts/check_format.sh --fix lays them out):"
      sed 's|^|  web/|' <<<"$out"
      status=1
    fi
  fi
fi
exit $status
