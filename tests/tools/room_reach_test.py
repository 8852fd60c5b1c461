#!/usr/bin/env python3
"""An engine's client library is reached only from its room: the build refuses a call from elsewhere.

    room_reach_test.py <build folder> <source folder> [--compile-commands FILE] [--only TARGET...]

Every library and program of src/ is judged: the targets are those the build compiles sources for
(compile_commands.json, each object in `<folder>/CMakeFiles/<target>.dir/`), defined in a folder
of src/, so a target added later is judged without a word here. For each target and each client
call below, a file that includes the client's header, calls it and defines `main` is compiled
with the target's own compile command, then linked on its own into a program with the program's
link (Ninja's link of tabulo, which carries every client library, with its own objects replaced by
the planted one and the output put aside; nothing of the build changes). Each call is judged by
its own compile and its own link:

  - in the call's room (the target whose sources are all in the room's folder) it compiles and
    links: a failure elsewhere comes from where the call is, not from the call;
  - in every other target it does not compile for want of its header (one outside the default
    path: libpq-fe.h, mysql.h), or it compiles and its link fails naming the renamed call
    `<call>_called_outside_<room folder>` (cmake/room_client_calls.py). A call that links there
    names its target: neither the room nor fenced from it (made without kv_library or kv_room,
    or compiled without the rename lists).

Targets with the same compile command share one compile and link per call. Each failure is a
line of its own starting with FAILED. --compile-commands reads the compile commands from FILE
instead of the build's, and --only plants in the targets named alone (the rooms are still found
among all): room_reach_reports_test.py plants gaps in a copy and judges the targets they touch.
"""

import argparse
import concurrent.futures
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
# The planted calls: (name, room folder, header, the call's function, the file without its main).
PLANTED = [
    ("libpq", "src/database/postgres", "libpq-fe.h", "PQlibVersion",
     "#include <libpq-fe.h>\nint kv_planted() { return PQlibVersion(); }\n"),
    ("pg_query", "src/database/postgres", "pg_query.h", "pg_query_parse",
     "#include <pg_query.h>\n"
     "int kv_planted() {\n"
     "  PgQueryParseResult r = pg_query_parse(\"SELECT 1\");\n"
     "  const int failed = r.error != nullptr;\n"
     "  pg_query_free_parse_result(r);\n"
     "  return failed;\n"
     "}\n"),
    ("mariadb", "src/database/mysql", "mysql.h", "mysql_get_client_version",
     "#include <mysql.h>\nint kv_planted() { return mysql_get_client_version() == 0; }\n"),
    ("sqlite", "src/database/sqlite", "sqlite3.h", "sqlite3_libversion_number",
     "#include <sqlite3.h>\nint kv_planted() { return sqlite3_libversion_number() == 0; }\n"),
    ("sybdb", "src/database/sqlserver", "sybdb.h", "dbinit",
     "#include <sybfront.h>\n#include <sybdb.h>\nint kv_planted() { return dbinit() == 0; }\n"),
]
MAIN = "int main() { return kv_planted(); }\n"
OBJECT_FOLDER = re.compile(r"^(?:(.*)/)?CMakeFiles/([^/]+)\.dir/")


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def object_of(entry, build):
    """The object file of a compile command, relative to the build folder."""
    args = arguments(entry)
    if "-o" not in args or args.index("-o") + 1 >= len(args):
        return None
    obj = os.path.join(entry["directory"], args[args.index("-o") + 1])
    return os.path.relpath(os.path.realpath(obj), os.path.realpath(build))


def targets_of_src(entries, build):
    """{target: its compile commands} of every target defined in a folder of src/."""
    targets = {}
    for e in entries:
        obj = object_of(e, build)
        found = OBJECT_FOLDER.match(obj) if obj else None
        if found and (found.group(1) or "").split("/")[0] == "src":
            targets.setdefault(found.group(2), []).append(e)
    return targets


def under(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path.startswith(folder + os.sep)


def rooms_of(targets, root):
    """{room folder: the target whose sources are all in it} of the planted calls' rooms."""
    rooms = {}
    for _, folder, _, _, _ in PLANTED:
        for target, entries in targets.items():
            if all(under(os.path.join(e["directory"], e["file"]), os.path.join(root, folder)) for e in entries):
                rooms[folder] = target
    return rooms


def command_key(entry):
    """A compile command without its source and object: the same key compiles the same object."""
    args = with_source(arguments(entry), "<source>", "<object>")
    return (entry["directory"], tuple(args))


def program_link(build):
    """The program's link command (argument list) without its own objects and output, or an error."""
    done = subprocess.run(["ninja", "-C", build, "-t", "commands", PROGRAM], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        return None, f"ninja does not know the target {PROGRAM}: {done.stderr}"
    line = done.stdout.strip().splitlines()[-1]
    line = re.sub(r"^\s*:\s*&&\s*", "", line)
    line = re.sub(r"\s*&&\s*:\s*$", "", line)
    args = shlex.split(line)
    if "-o" not in args:
        return None, f"no output in the link of {PROGRAM}"
    at = args.index("-o")
    args = args[:at] + args[at + 2:]
    return [a for a in args if not a.endswith(".o")], None


def plant(entry, planted, link, build, tmp, name):
    """(compiled, compile output, linked, link output) of one planted call compiled as `entry` compiles."""
    _, _, _, _, text = planted
    source, obj, exe = (os.path.join(tmp, name + suffix) for suffix in (".cpp", ".o", ""))
    with open(source, "w") as f:
        f.write(text + MAIN)
    run = subprocess.run(with_source(arguments(entry), source, obj), cwd=entry["directory"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return False, run.stdout + run.stderr, False, ""
    args = link[:1] + [obj, "-o", exe] + link[1:]
    done = subprocess.run(args, cwd=build, capture_output=True, text=True)
    return True, "", done.returncode == 0, done.stdout + done.stderr


def judge(target, planted, result, room):
    """(figure, failure) of one planted call in `target`, `room` the call's room target."""
    name, folder, header, call, _ = planted
    compiled, compile_said, linked, link_said = result
    renamed = f"{call}_called_outside_{re.sub(r'[^A-Za-z0-9_]', '_', folder)}"
    if target == room:
        if not compiled:
            return None, f"{target}: {name} does not compile in its own room {folder}:\n{compile_said}"
        if not linked:
            return None, f"{target}: {name} compiles in its own room {folder} but does not link:\n{link_said}"
        return "links in its room", None
    if not compiled:
        if f"{header}: No such file or directory" in compile_said:
            return f"{header} on no path", None
        return None, f"{target}: {name} does not compile, but not for want of {header}:\n{compile_said}"
    if linked:
        return None, (f"{target}: {name} ({call}) called here links into the program: {target} is neither "
                      f"the room {folder} nor fenced from it (made without kv_library or kv_room, or "
                      f"compiled without the rename lists)")
    if f"undefined reference to `{renamed}'" not in link_said:
        return None, f"{target}: {name} does not link, but the link does not name {renamed}:\n{link_said}"
    return "renamed", None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("root")
    parser.add_argument("--compile-commands")
    parser.add_argument("--only", nargs="+")
    a = parser.parse_args()
    with open(a.compile_commands or os.path.join(a.build, "compile_commands.json")) as f:
        entries = json.load(f)

    targets = targets_of_src(entries, a.build)
    rooms = rooms_of(targets, a.root)
    failures = [f"no target {t} of src/ in the compile commands" for t in a.only or [] if t not in targets]
    failures += [f"no target compiles the sources of the room {folder}"
                 for folder in sorted({p[1] for p in PLANTED}) if folder not in rooms]
    if not targets:
        failures.append("no target of src/ in the compile commands")
    link, why = program_link(a.build)
    if why:
        failures.append(why)
    if failures:
        print("\n".join(f"FAILED {f}" for f in failures))
        return 1
    if a.only:
        targets = {t: targets[t] for t in a.only}

    # One compile and link per distinct compile command and call; every command of a target is judged.
    commands = {}
    for target, its in targets.items():
        for e in its:
            commands.setdefault(command_key(e), e)
    keys = sorted(commands)
    results = {}
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(
            max_workers=min(4, os.cpu_count() or 1)) as pool:
        runs = {(k, p[0]): pool.submit(plant, commands[k], p, link, a.build, tmp, f"c{i}_{p[0]}")
                for i, k in enumerate(keys) for p in PLANTED}
        for key, run in runs.items():
            results[key] = run.result()

    figures = []
    for target in sorted(targets):
        seen = {}
        for key in sorted({command_key(e) for e in targets[target]}):
            for planted in PLANTED:
                figure, failure = judge(target, planted, results[(key, planted[0])], rooms[planted[1]])
                if failure:
                    failures.append(failure)
                else:
                    seen.setdefault(figure, set()).add(planted[0])
        figures.append(f"{target}: " + "; ".join(f"{', '.join(sorted(n))}: {f}" for f, n in sorted(seen.items())))
    linked = sum(1 for r in results.values() if r[2])
    print(f"{len(targets)} targets of src/ ({len(rooms)} rooms), {len(keys)} distinct compile commands, "
          f"{len(results)} calls planted, each compiled and linked on its own ({linked} linked)")
    print("\n".join(figures))
    if failures:
        print("\n".join(f"FAILED {f}" for f in failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
