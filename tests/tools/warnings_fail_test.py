#!/usr/bin/env python3
"""A warning in our own code fails the build, and third-party headers cannot make it fail.

    warnings_fail_test.py <build folder> <source folder>

Takes the compile command of a library source of src/ and of a test source of tests/ from the
build's compile_commands.json and runs each on small planted files in their stead: a file without
a warning must compile, and each planted warning (an unused parameter, a variable read before it
is set, an ambiguous `else`) must fail the compile as an error. Every include
folder outside the source and build folders must be passed as a system folder (-isystem), whose
headers' warnings the compiler does not show: a plain include of one, planted, is named.
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile

CLEAN = "int kv_planted(int x) { return x + 1; }\n"
# The planted warnings, by the folder whose compile command compiles them.
PLANTED = {
    "src": {
        "unused-parameter": "int kv_planted(int x, int unused) { return x; }\n",
        "uninitialized": "int kv_planted() {\n  int n;\n  return n + 1;\n}\n",
    },
    "tests": {
        "dangling-else": (
            "int kv_planted(bool a, bool b) {\n"
            "  int n = 0;\n"
            "  if (a)\n"
            "    if (b) n = 1;\n"
            "    else n = 2;\n"
            "  return n;\n"
            "}\n"
        ),
    },
}


def under(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


def include_folders(args):
    """The folders of -I options (-I<dir> or -I <dir>)."""
    found = []
    for i, a in enumerate(args):
        if a == "-I" and i + 1 < len(args):
            found.append(args[i + 1])
        elif a.startswith("-I") and len(a) > 2:
            found.append(a[2:])
    return found


def outside_includes(entries, root, build):
    """Each compile command's plain include folders (-I) outside the source and build folders."""
    named = set()
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        for folder in include_folders(args):
            folder = os.path.join(e["directory"], folder)
            if not under(folder, root) and not under(folder, build):
                named.add(f"{e['file']}: third-party folder {folder} is not a system include (-isystem)")
    return sorted(named)


def with_source(args, source, obj):
    """The compile command with `source` compiled to `obj`, and no dependency file written."""
    out, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in ("-MT", "-MF", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD"):
            continue
        if i > 0 and args[i - 1] == "-o":
            out.append(obj)
        elif i > 0 and args[i - 1] == "-c":
            out.append(source)
        else:
            out.append(a)
    return out


def compile_planted(entry, text, tmp, name):
    source = os.path.join(tmp, name + ".cpp")
    with open(source, "w") as f:
        f.write(text)
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    run = subprocess.run(
        with_source(args, source, os.path.join(tmp, name + ".o")),
        cwd=entry["directory"],
        capture_output=True,
        text=True,
    )
    return run.returncode, run.stdout + run.stderr


def main():
    build, root = sys.argv[1], sys.argv[2]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    failures = outside_includes(entries, root, build)
    # A third-party folder planted as a plain include folder is named.
    plain_include = {
        "file": os.path.join(root, "src", "planted.cpp"),
        "directory": build,
        "command": "c++ -I" + os.path.join(root, "src") + " -I/usr/include/planted -c planted.cpp",
    }
    if len(outside_includes([plain_include], root, build)) != 1:
        failures.append("a third-party folder planted as a plain include folder was not named")

    def first(prefix):
        for e in entries:
            if under(e["file"], os.path.join(root, prefix)) and e["file"].endswith(".cpp"):
                return e
        failures.append(f"no compile command for a source of {prefix}/")
        return None

    with tempfile.TemporaryDirectory() as tmp:
        for where, planted_here in PLANTED.items():
            entry = first(where)
            if entry is None:
                continue
            code, text = compile_planted(entry, CLEAN, tmp, f"{where}_clean")
            if code != 0:
                failures.append(f"{where}/: a file without a warning did not compile as {entry['file']} is:\n{text}")
                continue
            for warning, planted in planted_here.items():
                code, text = compile_planted(entry, planted, tmp, f"{where}_{warning.replace('-', '_')}")
                if code == 0:
                    failures.append(f"{where}/: a planted warning ({warning}) did not fail the compile:\n{text}")
                elif "-Werror=" not in text:
                    failures.append(f"{where}/: a planted warning ({warning}) failed, but not as a warning:\n{text}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
