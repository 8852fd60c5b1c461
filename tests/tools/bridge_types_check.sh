#!/usr/bin/env bash
# The page's command types are the native declarations: a page that sends or reads a key the
# program does not declare must not compile. Compiles a small page module against the types the
# build wrote (first as written, then with an argument key and an answer key renamed) and wants
# the renamed ones refused by name.
#   bridge_types_check.sh <generated native.ts> <web folder (its TypeScript compiler)>
set -euo pipefail
types="$1"
tsc="$2/node_modules/typescript/bin/tsc"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cp "$types" "$tmp/native.ts"
cat > "$tmp/tsconfig.json" <<'JSON'
{ "compilerOptions": { "target": "ES2022", "lib": ["ES2022"], "module": "ESNext", "moduleResolution": "bundler",
    "strict": true, "noEmit": true, "skipLibCheck": true, "types": [] },
  "files": ["page.ts"] }
JSON

# page BODY...: writes page.ts from the lines given.
page() {
  { echo "import type { CommandAnswer, CommandArgs, EventPayload } from './native';"; printf '%s\n' "$@"; } > "$tmp/page.ts"
}
compile() { node "$tsc" -p "$tmp/tsconfig.json"; }

page "export const sent: CommandArgs['validate_csv_file'] = { filePath: 'a.csv', delimiter: ',' };" \
     "export const read = (r: CommandAnswer['validate_csv_file']) => r.detected_delimiter;" \
     "export const row = (p: EventPayload['export-progress']) => p.current_row;"
compile || { echo "the page as written does not compile against the native types"; exit 1; }

for c in "sent|export const sent: CommandArgs['validate_csv_file'] = { file_path: 'a.csv' };|'file_path'" \
         "read|export const read = (r: CommandAnswer['validate_csv_file']) => r.detectedDelimiter;|'detectedDelimiter'" \
         "event|export const row = (p: EventPayload['export-progress']) => p.currentRow;|'currentRow'"; do
  IFS='|' read -r what line want <<<"$c"
  page "$line"
  if out="$(compile)"; then echo "a renamed key ($what) compiled: $line"; exit 1; fi
  grep -qF -- "$want" <<<"$out" || { echo "the compiler did not name $want:"; echo "$out"; exit 1; }
done
echo ok
