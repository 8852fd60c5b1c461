#!/usr/bin/env python3
"""Fails when a file of the source tree reaches the bare real file system itself.

Every function gets the file system it reads and writes through from its caller (a constructor's
or a function's parameter, by reference), so that a test's file system reaches everything a
command does; the same holds for the program's own temporary folder. The real file system
(`Env::posix()`, and the program's own, `Env::posix_noting`) is named only in src/env, which
defines it, and in the few files listed in MADE_HERE, where the services are made; the process's
temporary folder (`process_temp_folder()`) only in src/env and the files of TEMP_HANDED_HERE, which
make it and hand it down. A file stream (`std::ifstream`, `std::ofstream`, `std::fstream`, their
`basic_` forms and `std::filebuf`) or a C file opened by name (`fopen`, `freopen`) reaches a file
around `Env` altogether, and is named only in src/env. Any other naming of one of them (a call, a
declaration, or the function taken to be called later) in code fails the check, reported by its
file and line; comments and texts are not code.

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
# The files that hand the process's temporary folder down, each with its reason.
TEMP_HANDED_HERE = {
    "shell/main.cpp": "the program's end removes the folder before it leaves by _exit",
    "shell/services.h": "the services hand the folder to the database connector, which hands it to each engine",
}
# The folder that defines the real file system and the temporary folder.
DEFINED_IN = "env"
# What reaches the real file system without the file system a caller hands in: (pattern, files
# that may name it besides src/env, what to do instead).
RULES = [
    (re.compile(r"\bEnv\s*::\s*(posix_noting|posix)\b"), MADE_HERE,
     "outside the places the services are made: hand the file system in"),
    (re.compile(r"\b(process_temp_folder)\b"), TEMP_HANDED_HERE,
     "outside the places the services are made: hand the temporary folder in"),
    (re.compile(r"\bstd\s*::\s*((?:basic_)?(?:i|o)?fstream|(?:basic_)?filebuf)\b"
                r"|(?<![\w.>])(?:std\s*::\s*|::\s*)?(f(?:re)?open(?:64)?)\s*\("), {},
     "reaches a file around the file system: read and write through the Env handed in"),
]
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
    """Each naming outside the allowed files: (path under the root, line, name, what to do instead)."""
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
            rules = [(pattern, instead) for pattern, allowed, instead in RULES if rel not in allowed]
            if not rules:
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                code = code_of(f.read())
            for number, line in enumerate(code.split("\n"), 1):
                for pattern, instead in rules:
                    for m in pattern.finditer(line):
                        found.append((rel, number, next(g for g in m.groups() if g), instead))
    return found


def main(root):
    base = os.path.basename(os.path.normpath(root))
    found = namings(root)
    for rel, line, name, instead in found:
        shown = f"Env::{name}" if name.startswith("posix") else (f"std::{name}" if "stream" in name or "buf" in name
                                                                 else f"{name}()")
        print(f"{base}/{rel}:{line}: {shown} {instead}")
    allowed = sorted(set(MADE_HERE) | set(TEMP_HANDED_HERE))
    if found:
        print(f"{len(found)} namings of the real file system, the process's temporary folder or a file stream outside "
              f"{base}/{DEFINED_IN} and " + ", ".join(f"{base}/{f}" for f in allowed))
        return 1
    print(f"the real file system and the process's temporary folder are named only in {base}/{DEFINED_IN} and the "
          f"{len(allowed)} files that make the services, and no file stream outside {base}/{DEFINED_IN}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(main(sys.argv[1] if len(sys.argv) == 2 else os.path.join(here, "..", "src")))
