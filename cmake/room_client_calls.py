#!/usr/bin/env python3
"""Writes the names of a client library that only its room may call, poisoned for every other file.

A client library's header may sit on the compiler's default path (sqlite3.h, sybdb.h, pg_query.h
in /usr/include), where no target can be kept from including it: the room is closed by the names
instead. Every function and object the client's headers declare and its libraries define (a
function's or an extern object's name in the headers that the libraries export, less the headers'
own macros) is written to OUT as a compiler option, one a line:

  -D<name>=<name>_called_outside_<room>

Every library of src/ but the room is compiled with them (a response file of compiler options), so
that a call of the client there, or a declaration of it written by hand, names a function nothing
defines: the program's link fails with "undefined reference to `<name>_called_outside_<room>'".
The room itself calls the client by its own names.

usage: room_client_calls.py OUT --room ROOM --compiler CXX [--include-dirs DIR...] --headers H... --libraries LIB...
"""
import argparse
import os
import re
import subprocess
import sys

# A name the headers declare: a function's (the name before its parameters) or an object's (the
# name an extern declaration ends with). A parameter's or a member's name is neither.
FUNCTION = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
OBJECT = re.compile(r"\bextern\b[^;(){}]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)?;")


def preprocessed(compiler, include_dirs, headers, *options):
    """The compiler's preprocessor output of a file that includes `headers`."""
    source = "".join(f"#include <{h}>\n" for h in headers)
    args = [compiler, "-E", "-x", "c++", *options] + [f"-I{d}" for d in include_dirs] + ["-"]
    done = subprocess.run(args, input=source, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"room_client_calls: the headers {', '.join(headers)} do not preprocess:\n{done.stderr}")
    return done.stdout


def exported(nm, library):
    """The names a shared library exports, or an archive defines (without symbol versions)."""
    args = [nm, "--defined-only", "--extern-only", "--format=posix"]
    if library.endswith(".so") or ".so." in library:
        args.append("--dynamic")
    done = subprocess.run(args + [library], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"room_client_calls: cannot list the symbols of {library}:\n{done.stderr}")
    names = set()
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1] not in ("U", "w", "v"):
            names.add(parts[0].split("@")[0])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--room", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--include-dirs", nargs="*", default=[])
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--libraries", nargs="+", required=True)
    a = parser.parse_args()

    text = preprocessed(a.compiler, a.include_dirs, a.headers, "-P")
    declared = set(FUNCTION.findall(text)) | set(OBJECT.findall(text))
    macros = {line.split()[1].split("(")[0]
              for line in preprocessed(a.compiler, a.include_dirs, a.headers, "-dM").splitlines()
              if line.startswith("#define ")}
    defined = set()
    for library in a.libraries:
        defined |= exported(a.nm, library)
    names = sorted((declared & defined) - macros)
    if not names:
        sys.exit(f"room_client_calls: {', '.join(a.libraries)} define nothing {', '.join(a.headers)} declare")

    poisoned = "_called_outside_" + re.sub(r"\W", "_", a.room)
    text = "".join(f"-D{n}={n}{poisoned}\n" for n in names)
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    if not os.path.exists(a.out) or open(a.out).read() != text:  # an unchanged file keeps its time
        with open(a.out, "w") as f:
            f.write(text)
    print(f"{len(names)} names of {', '.join(a.headers)}")


if __name__ == "__main__":
    main()
