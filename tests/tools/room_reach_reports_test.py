#!/usr/bin/env python3
"""room_reach_test.py fails on each gap planted in a copy of the build's compile commands, naming it.

    room_reach_reports_test.py <build folder> <source folder>

Each case below changes a copy of compile_commands.json (the rooms, the database layer's library
and the target the case is about; nothing of the build changes) and runs the check on it, planting
in the targets it changes and the database layer's library: the check must fail, and its failures
(its lines starting with FAILED) must be exactly those the case expects, each expected one at
least once: a gap in one target names that target and no other.
"""

import glob
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from room_reach_test import arguments, targets_of_src  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "room_reach_test.py")
ROOMS = ["kv_database_postgres", "kv_database_mysql", "kv_database_sqlite", "kv_database_sqlserver"]
# A library outside every room that keeps its rename lists in every case.
NEIGHBOUR = "kv_database"


def is_rename_list(arg):
    return arg.startswith("@") and arg.endswith(".outside")


def with_args(entry, args):
    return {"directory": entry["directory"], "file": entry["file"], "arguments": args}


def without_rename_lists(entry):
    return with_args(entry, [a for a in arguments(entry) if not is_rename_list(a)])


def export_without_rename_lists(targets, build):
    """src/export's library compiled without the rename lists (its flags copied without them)."""
    return {"kv_export": [without_rename_lists(e) for e in targets["kv_export"]]}


def target_without_kv_library(targets, build):
    """A new library of src/export made with add_library alone: kv_export's flags, no rename lists."""
    first = without_rename_lists(targets["kv_export"][0])
    args = list(first["arguments"])
    args[args.index("-o") + 1] = "src/export/CMakeFiles/kv_planted_unfenced.dir/planted.cpp.o"
    return {"kv_export": targets["kv_export"],
            "kv_planted_unfenced": [with_args(first, args)]}


def room_with_its_own_list(targets, build):
    """The SQLite room compiled with its own rename list, as every other target is."""
    own = glob.glob(os.path.join(build, "rooms", "kv_database_sqlite.*.outside"))
    return {"kv_database_sqlite": [with_args(e, arguments(e)[:1] + [f"@{own[0]}"] + arguments(e)[1:])
                                   for e in targets["kv_database_sqlite"]]}


def room_missing(targets, build):
    """The SQL Server room's target is gone from the build."""
    return {"kv_database_sqlserver": []}


def links_from(target, *calls):
    """The failures of `calls` ((name, function)) linking from `target`, outside their rooms."""
    return [rf"^{target}: {name} \({function}\) called here links into the program: {target} is neither the room"
            for name, function in calls]


# On the default path (pg_query.h, sqlite3.h, sybdb.h), only the rename lists keep a call out.
OPEN_HEADERS = [("pg_query", "pg_query_parse"), ("sqlite", "sqlite3_libversion_number"), ("sybdb", "dbinit")]
CASES = [
    (export_without_rename_lists, links_from("kv_export", *OPEN_HEADERS)),
    (target_without_kv_library, links_from("kv_planted_unfenced", *OPEN_HEADERS)),
    (room_with_its_own_list, [r"^kv_database_sqlite: sqlite compiles in its own room src/database/sqlite "
                              r"but does not link"]),
    (room_missing, [r"^no target compiles the sources of the room src/database/sqlserver$"]),
]


def main():
    build, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(build, "compile_commands.json")) as f:
        targets = targets_of_src(json.load(f), build)
    problems = [f"no target {t} in the build" for t in ROOMS + [NEIGHBOUR, "kv_export"] if t not in targets]
    if not glob.glob(os.path.join(build, "rooms", "kv_database_sqlite.*.outside")):
        problems.append("no rename list of the SQLite room in the build")
    if problems:
        print("\n".join(problems))
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        for doctor, expected in CASES:
            before = len(problems)
            chosen = {t: targets[t] for t in ROOMS + [NEIGHBOUR]}
            changed = doctor(targets, build)
            chosen.update(changed)
            commands = os.path.join(tmp, doctor.__name__ + ".json")
            with open(commands, "w") as f:
                json.dump([e for its in chosen.values() for e in its], f)
            judged = sorted({t for t, its in changed.items() if its} | {NEIGHBOUR})
            done = subprocess.run([sys.executable, CHECK, build, root, "--compile-commands", commands,
                                   "--only", *judged],
                                  capture_output=True, text=True)
            said = done.stdout + done.stderr
            failed = [line[len("FAILED "):] for line in done.stdout.splitlines() if line.startswith("FAILED ")]
            if done.returncode == 0:
                problems.append(f"{doctor.__name__}: the check passed:\n{said}")
            for line in failed:
                if not any(re.search(p, line) for p in expected):
                    problems.append(f"{doctor.__name__}: an unexpected failure: {line}")
            for pattern in expected:
                if not any(re.search(pattern, line) for line in failed):
                    problems.append(f"{doctor.__name__}: no failure matches {pattern}:\n{said}")
            if len(problems) == before:
                print(f"{doctor.__name__}: fails as expected ({len(failed)} failures)")
    if problems:
        print("\n".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
