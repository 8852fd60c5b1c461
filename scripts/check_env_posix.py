#!/usr/bin/env python3
"""Fails when a file of the source tree reaches the bare real file system itself.

Every function gets the file system it reads and writes through from its caller (a constructor's
or a function's parameter, by reference), so that a test's file system reaches everything a
command does. The real one (`Env::posix()`, and the program's own, `Env::posix_noting`) is named
only in src/env, which defines it, and in the few files listed in MADE_HERE, where the services
are made. Any other naming of either (a call, or the function taken to be called later) in code
fails the check, reported by its file and line; comments and texts are not code.

usage: check_env_posix.py [SRC_ROOT]   (default: src beside this script's folder)
"""
import os
import re
import sys

# The files, by their path under the root, that make the services on the real file system, each
# with its reason.
MADE_HERE = {
    "shell/main.cpp": "the program's start: its services, and the local-run trust store checked before them",
    "shell/services.h": "the services of a program that hands them no file system: the program's own",
    "shell/bridge_types_main.cpp": "the build's command-types writer: no services, one file written",
}
# The folder that defines the real file system.
DEFINED_IN = "env"
SOURCE = (".h", ".hpp", ".c", ".cc", ".cpp")
NAMED = re.compile(r"\bEnv\s*::\s*(posix_noting|posix)\b")
RAW_START = re.compile(r'R"([^()\\\s]{0,16})\(')


def code_of(text):
    """`text` with its comments, strings and character literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)

    def blank(a, b):
        out.append("".join(c if c == "\n" else " " for c in text[a:b]))

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif (raw := RAW_START.match(text, i)) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            blank(i, end)
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            blank(i, end)
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def namings(root):
    """Each naming of the real file system outside the allowed files: (path under the root, line, name)."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == DEFINED_IN or rel_folder.startswith(DEFINED_IN + os.sep):
            dirs[:] = []
            continue
        for name in sorted(files):
            if not name.endswith(SOURCE):
                continue
            rel = os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/")
            if rel in MADE_HERE:
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                code = code_of(f.read())
            for number, line in enumerate(code.split("\n"), 1):
                for m in NAMED.finditer(line):
                    found.append((rel, number, m.group(1)))
    return found


def main(root):
    base = os.path.basename(os.path.normpath(root))
    found = namings(root)
    for rel, line, name in found:
        print(f"{base}/{rel}:{line}: Env::{name} outside the places the services are made: hand the file system in")
    if found:
        print(f"{len(found)} namings of the real file system outside {base}/{DEFINED_IN} and "
              + ", ".join(f"{base}/{f}" for f in MADE_HERE))
        return 1
    print(f"the real file system is named only in {base}/{DEFINED_IN} and the {len(MADE_HERE)} files that make the services")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(main(sys.argv[1] if len(sys.argv) == 2 else os.path.join(here, "..", "src")))
