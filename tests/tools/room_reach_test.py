#!/usr/bin/env python3
"""An engine's client library is reached only from its room: the build refuses a call from elsewhere.

    room_reach_test.py <build folder> <source folder>

Plants, for each client library, a file that includes its header and calls it, and compiles it
with the compile command of a source outside every room (src/export, and the database layer's own
src/database) and of another engine's room: a header outside the default path (libpq-fe.h,
mysql.h) must not be found, and the files whose header is on it (sqlite3.h, pg_query.h, sybdb.h)
must fail the program's link, each call named as called outside its room. The same files compiled
with the compile command of their own room's source must link into the program: the failure comes
from where the call is, not from the call. The program's link is Ninja's own (`ninja -t commands
tabulo`), with the planted objects added and the output put aside; nothing of the build changes.
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from warnings_fail_test import with_source  # noqa: E402

PROGRAM = "tabulo"
# The planted calls: (name, room, header, the call's function, the file).
PLANTED = [
    ("libpq", "postgres", "libpq-fe.h", "PQlibVersion",
     "#include <libpq-fe.h>\nint kv_planted_libpq() { return PQlibVersion(); }\n"),
    ("pg_query", "postgres", "pg_query.h", "pg_query_parse",
     "#include <pg_query.h>\n"
     "int kv_planted_pg_query() {\n"
     "  PgQueryParseResult r = pg_query_parse(\"SELECT 1\");\n"
     "  const int failed = r.error != nullptr;\n"
     "  pg_query_free_parse_result(r);\n"
     "  return failed;\n"
     "}\n"),
    ("mariadb", "mysql", "mysql.h", "mysql_get_client_version",
     "#include <mysql.h>\nunsigned long kv_planted_mariadb() { return mysql_get_client_version(); }\n"),
    ("sqlite", "sqlite", "sqlite3.h", "sqlite3_libversion_number",
     "#include <sqlite3.h>\nint kv_planted_sqlite() { return sqlite3_libversion_number(); }\n"),
    ("sybdb", "sqlserver", "sybdb.h", "dbinit",
     "#include <sybfront.h>\n#include <sybdb.h>\nint kv_planted_sybdb() { return dbinit(); }\n"),
]
# Sources outside every room whose compile commands the planted files are compiled with (a room's
# sources are outside every other room).
OUTSIDE = ["src/export/export_engine.cpp", "src/database/connect.cpp"]
OTHER_ROOM = {"postgres": "src/database/sqlite", "mysql": "src/database/postgres",
              "sqlite": "src/database/sqlserver", "sqlserver": "src/database/mysql"}


def entry_for(entries, root, prefix):
    """The compile command of the first source of `prefix` (a file or a folder of the source tree)."""
    want = os.path.join(root, prefix)
    for e in sorted(entries, key=lambda e: e["file"]):
        f = os.path.realpath(e["file"])
        if f == os.path.realpath(want) or f.startswith(os.path.realpath(want) + os.sep):
            return e
    return None


def compile_planted(entry, text, tmp, name):
    """(exit status, output, object) of `text` compiled as the entry's source is."""
    source, obj = os.path.join(tmp, name + ".cpp"), os.path.join(tmp, name + ".o")
    with open(source, "w") as f:
        f.write(text)
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    run = subprocess.run(with_source(args, source, obj), cwd=entry["directory"], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr, obj


def link_with(build, objects, out):
    """(exit status, output) of the program's link with `objects` added, written to `out`."""
    done = subprocess.run(["ninja", "-C", build, "-t", "commands", PROGRAM], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        return 2, f"ninja does not know the target {PROGRAM}: {done.stderr}"
    line = done.stdout.strip().splitlines()[-1]
    line = re.sub(r"^\s*:\s*&&\s*", "", line)
    line = re.sub(r"\s*&&\s*:\s*$", "", line)
    args = shlex.split(line)
    if "-o" not in args:
        return 2, f"no output in the link of {PROGRAM}"
    at = args.index("-o")
    args = args[:at] + ["-o", out] + objects + args[at + 2:]
    run = subprocess.run(args, cwd=build, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    build, root = sys.argv[1], sys.argv[2]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    failures, figures = [], []
    with tempfile.TemporaryDirectory() as tmp:
        outside_objects, outside_calls = [], []
        places = [(p, None) for p in OUTSIDE] + [(p, room) for room, p in OTHER_ROOM.items()]
        for place, only in places:
            entry = entry_for(entries, root, place)
            if entry is None:
                failures.append(f"no compile command for {place}")
                continue
            here = place.replace("/", "_").replace(".", "_")
            for name, room, header, call, text in PLANTED:
                if only is not None and room != only:
                    continue
                code, said, obj = compile_planted(entry, text, tmp, f"outside_{here}_{name}")
                if code != 0:
                    if f"{header}: No such file or directory" not in said:
                        failures.append(f"{name} from {place}: the compile failed, but not for want of {header}:\n{said}")
                    else:
                        figures.append(f"{name} from {place}: does not compile ({header} is on no path outside its room)")
                    continue
                outside_objects.append(obj)
                outside_calls.append((name, place, call, room))
        if outside_objects:
            code, said = link_with(build, outside_objects, os.path.join(tmp, "outside"))
            if code == 0:
                failures.append(f"the program linked with calls of a client library from outside its room: "
                                + ", ".join(f"{n} from {p}" for n, p, _, _ in outside_calls))
            for name, place, call, room in outside_calls:
                poisoned = f"{call}_called_outside_src_database_{room}"
                if code != 0 and f"undefined reference to `{poisoned}'" in said:
                    figures.append(f"{name} from {place}: compiles, does not link (undefined reference to `{poisoned}')")
                elif code != 0:
                    failures.append(f"{name} from {place}: the link failed, but does not name {poisoned}:\n{said}")

        inside_objects = []
        for name, room, header, call, text in PLANTED:
            entry = entry_for(entries, root, f"src/database/{room}")
            if entry is None:
                failures.append(f"no compile command for a source of src/database/{room}")
                continue
            code, said, obj = compile_planted(entry, text, tmp, f"inside_{name}")
            if code != 0:
                failures.append(f"{name} in its room src/database/{room}: the planted file does not compile:\n{said}")
            else:
                inside_objects.append(obj)
        code, said = link_with(build, inside_objects, os.path.join(tmp, "inside"))
        if code != 0:
            failures.append(f"the program did not link with the planted calls compiled in their rooms:\n{said}")
        else:
            figures.append(f"the same {len(inside_objects)} files compiled in their rooms: the program links")

    for line in figures:
        print(line)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
