#!/usr/bin/env python3
"""Counts the process-wide mutable objects of src/: the objects a build's object files keep in
writable data (.data, .bss, but not .data.rel.ro), namespace-scope and function-local statics
alike, less what the compiler adds (guard variables, vtables, type information, exception
personality references), the standard library's own, the generated assets, and objects whose
declaration says const or constexpr (a const object built at start-up lives in .bss too).
Thread-local objects are left out. Usage: scripts/count_process_state.py [BUILD_DIR] [--list]."""
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYMBOL = re.compile(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ (.*)$")
ADDED = ("DW.ref", "guard variable", "vtable for", "typeinfo", "VTT for", "construction vtable", "std::", "__gnu_cxx::")


def source_of(obj, build):
    # build/src/<folder>/CMakeFiles/<target>.dir/<file>.o -> src/<folder>/<file>
    rel = os.path.relpath(obj, os.path.join(build, "src"))
    folder, rest = rel.split("/CMakeFiles/", 1)
    return os.path.join("src", folder, rest.split(".dir/", 1)[1][: -len(".o")])


def bare_name(symbol):
    depth, cut = 0, []
    for ch in symbol:  # drop parameter lists and template arguments
        if ch in "(<":
            depth += 1
        elif ch in ")>":
            depth -= 1
        elif depth == 0:
            cut.append(ch)
    return re.sub(r"\[abi:\w+\]", "", "".join(cut)).split("::")[-1].strip()


def declared_const(source, symbol):
    name, local = bare_name(symbol), ")::" in symbol
    try:
        text = open(os.path.join(ROOT, source), encoding="utf-8").read()
    except OSError:
        return False
    decl = re.compile(r"^\s*((?:[\w:]+(?:<[^;{}]*?>)?[\s*&]+)+)" + re.escape(name) + r"\s*(?:\[[^\]]*\]\s*)?[=({;]", re.M)
    for m in decl.finditer(text):
        words = m.group(1).split()
        if not words or words[0] in ("return", "case", "goto", "delete", "throw"):
            continue
        if local and "static" not in words:
            continue  # a local of the function, not the static
        if not local and m.group(0)[0].isspace() and not {"static", "inline"} & set(words):
            continue  # namespace-scope objects stand at the start of their line
        prefix = re.sub(r"<[^;{}]*>", "", m.group(1))
        # A const pointer (`T* const`) to an object made on first use still reaches mutable state.
        return bool(re.search(r"\b(const|constexpr)\b", prefix)) and not re.search(r"\*\s*const\b", prefix)
    return False


def objects(build):
    found = set()
    for obj in sorted(glob.glob(os.path.join(build, "src", "**", "*.o"), recursive=True)):
        source = source_of(obj, build)
        if source.startswith("src/context/__/"):  # the generated assets
            continue
        table = subprocess.run(["objdump", "-t", "-C", obj], capture_output=True, text=True, check=True).stdout
        for line in table.splitlines():
            m = SYMBOL.match(line)
            if not m:
                continue
            flags, section, symbol = m.groups()
            symbol = symbol.replace(".hidden ", "")
            if flags[6] != "O" or not re.match(r"\.(bss|data)", section) or section.startswith(".data.rel.ro"):
                continue
            if symbol.startswith(ADDED) or declared_const(source, symbol):
                continue
            found.add((source, symbol))
    return sorted(found)


def main():
    args = [a for a in sys.argv[1:] if a != "--list"]
    build = args[0] if args else os.path.join(ROOT, "build")
    found = objects(build)
    if "--list" in sys.argv:
        for source, symbol in found:
            print(f"{source}\t{symbol}")
    print(f"{len(found)} process-wide mutable objects in {len({s for s, _ in found})} files")


if __name__ == "__main__":
    main()
