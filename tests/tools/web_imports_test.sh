#!/usr/bin/env bash
# The web import check on small trees: one that passes, then the same tree with one deliberately
# crossing import at a time (a feature the rules do not allow, a cycle between folders or between
# files, lib reaching a feature, a component calling the native bridge, app imported). Each must
# fail and name its import line.
set -euo pipefail
check="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

src="$tmp/src"
mkdir -p "$src/app" "$src/components" "$src/lib/native" "$src/lib/model" "$src/testing" \
         "$src/features/a/api" "$src/features/a/components" "$src/features/b/utils"
cat > "$tmp/rules.json" <<'JSON'
{"features": {"a": ["b"]}}
JSON
printf "export type Row = { id: string };\n" > "$src/lib/native/generated.ts"
printf "export async function invokeCommand(name: string) { return name; }\n" > "$src/lib/native/invoke.ts"
printf "import type { Row } from '../native/generated';\nexport type Model = Row;\n" > "$src/lib/model/records.ts"
printf "import { invokeCommand } from '../../../lib/native/invoke';\nexport const load = () => invokeCommand('load');\n" > "$src/features/a/api/commands.ts"
printf "import type { Model } from '../../../lib/model/records';\nexport const twice = (m: Model) => [m, m];\n" > "$src/features/b/utils/pairs.ts"
cat > "$src/features/a/components/Page.tsx" <<'TSX'
import type { Row } from '../../../lib/native/generated';
import { twice } from '../../b/utils/pairs';
import { load } from '../api/commands';
export const Page = (r: Row) => [twice(r), load];
TSX
printf "import { Page } from '../features/a/components/Page';\nexport const pages = [Page];\n" > "$src/app/pages.tsx"
printf "export const Spinner = () => null;\n" > "$src/components/Spinner.tsx"
printf "import { invokeCommand } from '../lib/native/invoke';\nexport const fake = () => invokeCommand;\n" > "$src/testing/fakeShell.ts"
printf "import { fake } from '../../../testing/fakeShell';\nexport const f = fake;\n" > "$src/features/a/components/Page.test.tsx"

python3 "$check" "$src" "$tmp/rules.json" >/dev/null || { echo "the layered tree was refused"; python3 "$check" "$src" "$tmp/rules.json"; exit 1; }

# expect_failure FILE LINE WANTED...: adds LINE to FILE, runs the check, wants every text, undoes it.
expect_failure() {
  local file="$1" line="$2"; shift 2
  cp "$file" "$file.orig"
  printf '%s\n' "$line" >> "$file"
  local out
  if out="$(python3 "$check" "$src" "$tmp/rules.json")"; then
    echo "not refused: $line in ${file#"$src"/}"; exit 1
  fi
  for want in "$@"; do
    grep -qF -- "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
  done
  mv "$file.orig" "$file"
}

expect_failure "$src/features/b/utils/pairs.ts" "import { fake } from '../../../testing/fakeShell';" \
  "features/b imports the tests' support (testing is for tests only)" \
  "features/b/utils/pairs.ts:3: import { fake } from '../../../testing/fakeShell';"
expect_failure "$src/features/b/utils/pairs.ts" "import { load } from '../../a/api/commands';" \
  "feature import not allowed: b -> a" \
  "features/b/utils/pairs.ts:3: import { load } from '../../a/api/commands';" \
  "import cycle between: features/a, features/b"
expect_failure "$src/lib/model/records.ts" "import { Page } from '../../features/a/components/Page';" \
  "lib/model imports a feature" \
  "lib/model/records.ts:3: import { Page } from '../../features/a/components/Page';"
expect_failure "$src/features/a/components/Page.tsx" "import { invokeCommand } from '../../../lib/native/invoke';" \
  "features/a reaches lib/native outside an api/ folder" \
  "features/a/components/Page.tsx:5: import { invokeCommand } from '../../../lib/native/invoke';"
expect_failure "$src/features/a/api/commands.ts" "import type { Page } from '../components/Page';" \
  "import cycle between files: features/a/api/commands.ts, features/a/components/Page.tsx" \
  "features/a/api/commands.ts:3: import type { Page } from '../components/Page';"
expect_failure "$src/components/Spinner.tsx" "import { pages } from '../app/pages';" \
  "components imports app (pages are composed only in app)"
echo ok
