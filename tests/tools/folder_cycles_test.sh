#!/usr/bin/env bash
# The folder check on small trees, each a src/ folder with a docs/layout.md beside it whose layout table
# lists lower layers first: trees that break a rule must fail and name what breaks it (the include
# lines, the layout rows), nested folders counting as folders of their own; a layered tree passes.
set -euo pipefail
check="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# tree NAME ROW... : $tmp/NAME/docs/layout.md with a layout table of the given src/ rows, in that order
# (a row "+a/b" is a room of the layer listed above it, "+closed a/b" a closed one, "a through a/t.cpp"
# a layer whose closed rooms' objects only a/t.cpp names).
tree() {
  local name="$1"; shift
  mkdir -p "$tmp/$name/src" "$tmp/$name/docs"
  { printf '# Project\n\n| folder | what |\n|---|---|\n'
    for row in "$@"; do
      if [[ "$row" == *" through "* ]]; then printf '| `src/%s` through `src/%s` | %s |\n' "${row%% through *}" "${row#* through }" "$row"
      elif [[ "$row" == "+closed "* ]]; then printf '| ↳ closed `src/%s` | %s |\n' "${row#+closed }" "${row#+closed }"
      elif [[ "$row" == +* ]]; then printf '| ↳ `src/%s` | %s |\n' "${row#+}" "${row#+}"
      else printf '| `src/%s` | %s |\n' "$row" "$row"; fi
    done
    printf '| `web` | not a source folder |\n'; } > "$tmp/$name/docs/layout.md"
}
# file NAME PATH LINE... : a source file of tree NAME.
file() {
  local name="$1" path="$2"; shift 2
  mkdir -p "$(dirname "$tmp/$name/src/$path")"
  printf '%s\n' "$@" > "$tmp/$name/src/$path"
}
# fails NAME WANT... : the check fails on tree NAME and prints every WANT line.
fails() {
  local name="$1" out; shift
  if out="$(python3 "$check" "$tmp/$name/src")"; then
    echo "$name: the check passed"; echo "$out"; exit 1
  fi
  for want in "$@"; do
    grep -qF -- "$want" <<<"$out" || { echo "$name: missing: $want"; echo "$out"; exit 1; }
  done
}

tree cyclic b a a/inner
file cyclic a/inner/x.h '#include "b/y.h"'
file cyclic b/y.h '#pragma once' '#include "a/inner/x.h"'
fails cyclic "include cycle between folders: a/inner, b" \
             "src/a/inner/x.h:1: #include \"b/y.h\"" \
             "src/b/y.h:2: #include \"a/inner/x.h\""

# No cycle, but the including folder is listed above the one it includes.
tree wrong_order core a b
file wrong_order core/c.h '#pragma once'
file wrong_order a/x.cpp '#include "core/c.h"' '#include "b/y.h"'
file wrong_order b/y.h '#pragma once' '#include "core/c.h"'
fails wrong_order "src/a (layout.md:6) includes src/b, listed below it (layout.md:7):" \
                  "src/a/x.cpp:2: #include \"b/y.h\""

# A nested folder without a row, and a row whose folder is gone.
tree missing_row b a gone
file missing_row b/y.h '#pragma once'
file missing_row a/x.h '#include "b/y.h"'
file missing_row a/inner/z.h '#include "b/y.h"'
fails missing_row "folder src/a/inner is missing from the layout table" \
                  "layout.md:7: layout table row src/gone names no folder"

tree layered b a a/inner
file layered b/y.h '#pragma once'
file layered a/x.h '#include "b/y.h"'
file layered a/inner/z.cpp '#include "a/x.h"' '#include "b/y.h"'
python3 "$check" "$tmp/layered/src" >/dev/null

# Rooms belong to their layer: a room includes its layer and the layers above it (or its layer
# includes it). A layer and its room that include each other are a cycle between a folder and the
# folder inside it, named by its include lines.
tree rooms b a +a/r
file rooms b/y.h '#pragma once'
file rooms a/w.h '#pragma once' '#include "b/y.h"'
file rooms a/r/z.h '#pragma once' '#include "a/w.h"' '#include "b/y.h"'
python3 "$check" "$tmp/rooms/src" >/dev/null
file rooms a/x.cpp '#include "a/w.h"' '#include "a/r/z.h"'
fails rooms "include cycle between folders: a, a/r" \
            "src/a/x.cpp:2: #include \"a/r/z.h\"" \
            "src/a/r/z.h:2: #include \"a/w.h\""

# A room row under another layer than its folder's, and a room whose folder is gone.
tree stray_room b +a/r a +a/gone
file stray_room b/y.h '#pragma once'
file stray_room a/r/z.h '#include "b/y.h"'
fails stray_room "layout.md:6: room src/a/r is not under the layer listed above it (src/b)" \
                 "layout.md:8: layout table row src/a/gone names no folder"

# Files of one layer in a cycle: a header and its own source are one unit, so a source that
# includes a header which includes the source's own header back is a cycle, named by its units.
tree file_cycle a +a/r
file file_cycle a/engine.h '#pragma once'
file file_cycle a/engine.cpp '#include "a/engine.h"' '#include "a/r/setup.h"'
file file_cycle a/r/setup.h '#pragma once' '#include "a/engine.h"'
file file_cycle a/plain.h '#pragma once' '#include "a/engine.h"'
fails file_cycle "include cycle between files of src/a: a/engine, a/r/setup" \
                 "src/a/engine.cpp:2: #include \"a/r/setup.h\"" \
                 "src/a/r/setup.h:2: #include \"a/engine.h\""
if python3 "$check" "$tmp/file_cycle/src" | grep -q "a/plain"; then
  echo "file_cycle: a file outside the cycle is named"; exit 1
fi
# A closed room is included only by its own files: its layer reaches it through a table whose
# header is outside the room. A file of the layer, or of another layer, that includes one of the
# room's headers fails, named by its include line; the room's own includes and the table pass.
tree closed_room b a '+closed a/engine' +a/open
file closed_room b/y.h '#pragma once'
file closed_room a/table.h '#pragma once' '#include "b/y.h"'
file closed_room a/table.cpp '#include "a/table.h"'
file closed_room a/engine/engine_ops.cpp '#include "a/table.h"' '#include "a/engine/cells.h"'
file closed_room a/engine/cells.h '#pragma once'
file closed_room a/open/reader.h '#pragma once'
file closed_room a/neutral.cpp '#include "a/table.h"' '#include "a/open/reader.h"'
python3 "$check" "$tmp/closed_room/src" >/dev/null
file closed_room a/neutral.cpp '#include "a/table.h"' '#include "a/engine/cells.h"'
file closed_room a/open/reader.cpp '#include "a/engine/cells.h"'
fails closed_room "src/a/engine is a closed room (layout.md:7)" \
                  "src/a/neutral.cpp:2: #include \"a/engine/cells.h\"" \
                  "src/a/open/reader.cpp:1: #include \"a/engine/cells.h\""
if python3 "$check" "$tmp/closed_room/src" | grep -q "engine_ops.cpp"; then
  echo "closed_room: the room's own include is named"; exit 1
fi

# Nor is a closed room reached by a declaration of one of its functions outside it (here from
# another layer, as an export would): a file that declares or calls a function the room defines at
# namespace scope with external linkage fails, named by its lines and the definition. The room's
# functions inside an anonymous namespace, static or members, are not reached by name: a function
# of another file that has such a name passes. The room's table instance (an object it declares
# extern) is named outside the room only by its layer's lookup, the file the layer's row names:
# any other file that names it, of the layer or another, fails.
tree room_call b 'a through a/table.cpp' '+closed a/postgres' x
file room_call b/y.h '#pragma once'
file room_call a/table.h '#pragma once' 'struct Ops { int (*open)(int); };' 'const Ops& ops(int engine);'
file room_call a/table.cpp '#include "a/table.h"' 'extern const Ops kPostgresOps;' \
  'const Ops& ops(int) { return kPostgresOps; }'
file room_call a/postgres/tables.h '#pragma once' '#include "a/table.h"' 'extern const Ops kPostgresOps;'
file room_call a/postgres/session.cpp '#include "a/postgres/tables.h"' 'namespace kv::database {' 'namespace {' \
  'int helper(int x) { return x; }' '}  // namespace' 'int open_postgres(int x) { return helper(x); }' \
  'static int quiet(int x) { return x; }' 'struct Session { int query(int x) { return x; } };' \
  'const Ops kPostgresOps{open_postgres};' 'int again(int x) { return kPostgresOps.open(x); }' \
  '}  // namespace kv::database'
file room_call x/export.cpp '#include "a/table.h"' 'int helper(int x) { return x; }' 'int quiet(int x) { return x; }' \
  'int query(int x) { return x; }' 'int run() { return ops(0).open(1) + helper(2) + quiet(3) + query(4); }' \
  '// kPostgresOps is reached through ops()'
python3 "$check" "$tmp/room_call/src" >/dev/null
file room_call x/export.cpp '#include "a/table.h"' 'namespace kv::database {' 'int open_postgres(int x);' '}' \
  'int run() { return kv::database::open_postgres(1); }'
fails room_call "src/a/postgres is a closed room (layout.md:7): no file outside it declares or calls the functions it defines" \
                "    src/x/export.cpp:3: open_postgres (defined at src/a/postgres/session.cpp:6)" \
                "    src/x/export.cpp:5: open_postgres (defined at src/a/postgres/session.cpp:6)"
file room_call x/export.cpp '#include "a/table.h"' 'extern const Ops kPostgresOps;' \
  'int run() { return kPostgresOps.open(1); }'
file room_call a/neutral.cpp '#include "a/table.h"' 'int first() { return kv::database::kPostgresOps.open(0); }'
fails room_call "src/a/postgres is a closed room (layout.md:7): its objects are named outside it only by its layer's lookup (src/a/table.cpp):" \
                "    src/a/neutral.cpp:2: kPostgresOps (declared at src/a/postgres/tables.h:3)" \
                "    src/x/export.cpp:2: kPostgresOps (declared at src/a/postgres/tables.h:3)" \
                "    src/x/export.cpp:3: kPostgresOps (declared at src/a/postgres/tables.h:3)"
if python3 "$check" "$tmp/room_call/src" | grep -q "table.cpp:"; then
  echo "room_call: the layer's lookup is named"; exit 1
fi

# Only a closed room names its engine: a text anywhere under the root outside the room that holds
# the room's name (in any letter case, the blanks inside left out) or one of its engine's own words
# fails, named by its line, also in another room (unless the word is that room's own too, as
# SAVEPOINT is PostgreSQL's, MySQL's and SQLite's); the name in a comment, in a code name, in an
# include, or in the room's own texts passes, as does a word that only holds those letters, an
# English phrase, and a text the check's allow-list names with its reason (SQLite's file signature
# in sources/file_kind.cpp).
tree room_names b a '+closed a/postgres' '+closed a/sqlserver' '+closed a/mysql' '+closed a/sqlite' sources x p
file room_names b/y.h '#pragma once'
file room_names a/postgres/ops.cpp 'const char* kName = "PostgreSQL";  // not "SQL Server"' \
  'const char* kMark = "SAVEPOINT kv_count";'
file room_names a/sqlserver/ops.cpp 'const char* kName = "SQL Server";' \
  'const char* kTop = "SELECT TOP {n} * FROM [dbo].[t] WITH (NOLOCK)";'
file room_names a/mysql/ops.cpp 'const char* kName = "MySQL";' 'const char* kVars = "SHOW VARIABLES LIKE ?";'
file room_names a/sqlite/ops.cpp 'const char* kName = "SQLite";' 'const char* kList = "PRAGMA table_list";'
file room_names a/neutral.cpp '#include "a/postgres/ops.h"' '// Read alike by PostgreSQL and SQL Server.' \
  'int postgres_rows = 0;' 'const char* kText = "rows of the server";' 'char kQuote = '"'\"'"';' \
  'const char* kFile = "photo.jpg_1, actid";' 'const char* kTop = "the top of the list, with (no) lock";' \
  'const char* kField = "missing field `mode`";' 'const char* kList = "[url] and [path]";'
file room_names sources/file_kind.cpp 'const char kMagic[] = "SQLite format 3\0";'
file room_names x/export.cpp 'const char* kKind = "a database";'
file room_names p/preview.cpp 'bool is_table(const Config& c) { return c.kind == "table"; }'
python3 "$check" "$tmp/room_names/src" >/dev/null || { python3 "$check" "$tmp/room_names/src"; exit 1; }
file room_names a/postgres/ops.cpp 'const char* kName = "PostgreSQL";' 'const char* kOther = "sqlserver";'
file room_names a/neutral.cpp '// PostgreSQL' 'const char* kText = "Connected to Postgres";' \
  'const char* kRaw = R"(the SQL  server)";' 'const char* kCast = "pg_catalog.format(x)";' \
  'const char* kPages = "WHERE CTID < $1";' 'const char* kTop = "SELECT TOP 10 * FROM t WITH (NOLOCK)";' \
  'const char* kVars = "SHOW VARIABLES LIKE '"'max_allowed_packet'"'";' 'const char* kMark = "SAVEPOINT kv_count";'
file room_names x/export.cpp 'const char* kKind = "postgresql";' 'const char* kQuoted = "SELECT `a` FROM `t`";'
file room_names p/preview.cpp 'bool is_mysql(const Config& c) { return c.db_type == "mysql"; }' \
  'const char* kTable = "SELECT * FROM [dbo].[t]";'
file room_names sources/file_kind.cpp 'const char kMagic[] = "SQLite format 3\0";' 'const char* kList = "PRAGMA table_list";'
fails room_names "src/a/postgres is a closed room (layout.md:7): only it names its engine (\"postgres\") or holds its SQL, in a text of src/:" \
                 "    src/a/neutral.cpp:2: \"Connected to Postgres\"" \
                 "    src/a/neutral.cpp:4: \"pg_catalog.format(x)\"" \
                 "    src/a/neutral.cpp:5: \"WHERE CTID < \$1\"" \
                 "    src/a/neutral.cpp:8: \"SAVEPOINT kv_count\"" \
                 "    src/x/export.cpp:1: \"postgresql\"" \
                 "src/a/sqlserver is a closed room (layout.md:8): only it names its engine (\"sqlserver\")" \
                 "    src/a/neutral.cpp:3: \"the SQL  server\"" \
                 "    src/a/neutral.cpp:6: \"SELECT TOP 10 * FROM t WITH (NOLOCK)\"" \
                 "    src/a/postgres/ops.cpp:2: \"sqlserver\"" \
                 "    src/p/preview.cpp:2: \"SELECT * FROM [dbo].[t]\"" \
                 "src/a/mysql is a closed room (layout.md:9): only it names its engine (\"mysql\")" \
                 "    src/a/neutral.cpp:7: \"SHOW VARIABLES LIKE 'max_allowed_packet'\"" \
                 "    src/a/neutral.cpp:8: \"SAVEPOINT kv_count\"" \
                 "    src/p/preview.cpp:1: \"mysql\"" \
                 "    src/x/export.cpp:2: \"SELECT \`a\` FROM \`t\`\"" \
                 "src/a/sqlite is a closed room (layout.md:10): only it names its engine (\"sqlite\")" \
                 "    src/sources/file_kind.cpp:2: \"PRAGMA table_list\""
out="$(python3 "$check" "$tmp/room_names/src" || true)"
for unwanted in "postgres/ops.cpp:1" "file_kind.cpp:1" "sqlserver/ops.cpp" "mysql/ops.cpp" "sqlite/ops.cpp"; do
  if grep -qF "$unwanted" <<<"$out"; then echo "room_names: $unwanted is named"; echo "$out"; exit 1; fi
done
# An engine's dialect outside its room, in a statement of no engine's name: a PostgreSQL cast, a
# MySQL upsert, a SQL Server variable and type, SQLite's conflict clause. A C++ name or an English
# phrase that shares letters with them passes.
tree dialect_words b a '+closed a/postgres' '+closed a/sqlserver' '+closed a/mysql' '+closed a/sqlite' x
file dialect_words b/y.h '#pragma once'
for room in postgres sqlserver mysql sqlite; do file dialect_words "a/$room/ops.cpp" 'int ops = 0;'; done
file dialect_words x/export.cpp 'const char* kSignal = "script-message-received::invoke";' \
  'const char* kKind = "variant AnonExtract::Range";' 'const char* kLine = "bulk insert request for table";' \
  'const char* kNote = "a key that is duplicate, updated on the server";' 'const char* kDate = "a date serial";'
python3 "$check" "$tmp/dialect_words/src" >/dev/null || { python3 "$check" "$tmp/dialect_words/src"; exit 1; }
file dialect_words x/export.cpp 'const char* kCast = "SELECT doc::jsonb FROM t";' \
  'const char* kUpsert = "INSERT INTO t (k, n) VALUES (?, 1) ON DUPLICATE KEY UPDATE n = n + 1";' \
  'const char* kVariable = "DECLARE @n INT = 0";' 'const char* kType = "CAST(x AS DATETIME2(7))";' \
  'const char* kConflict = "INSERT OR REPLACE INTO t VALUES (1)";' 'const char* kPage = "SELECT * FROM t LIMIT 10, 20";'
fails dialect_words "    src/x/export.cpp:1: \"SELECT doc::jsonb FROM t\"" \
                    "    src/x/export.cpp:2: \"INSERT INTO t (k, n) VALUES (?, 1) ON DUPLICATE KEY UPDATE n = n + 1\"" \
                    "    src/x/export.cpp:3: \"DECLARE @n INT = 0\"" \
                    "    src/x/export.cpp:4: \"CAST(x AS DATETIME2(7))\"" \
                    "    src/x/export.cpp:5: \"INSERT OR REPLACE INTO t VALUES (1)\""
counts="$(python3 "$check" --count-engine-texts "$tmp/dialect_words/src")"
for want in "postgres: 1" "mysql: 2" "sqlserver: 2" "sqlite: 2"; do
  grep -qx "$want" <<<"$counts" || { echo "dialect_words: counts, missing $want"; echo "$counts"; exit 1; }
done

# The count of such texts, per room, for the figures of a change.
counts="$(python3 "$check" --count-engine-texts "$tmp/room_names/src")"
grep -qx "mysql: 4" <<<"$counts" || { echo "room_names: counts"; echo "$counts"; exit 1; }

echo ok
