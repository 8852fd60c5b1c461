#!/usr/bin/env python3
"""Fails when folders of the source tree include each other in a cycle or against the README's layout.

Every folder under the root (nested folders included) is one node; a file's `#include "a/b.h"`
that resolves under the root is an edge from the file's folder to the header's folder. Each cycle
is reported with the include lines that make it, so the fix can start at one of them.

The README's layout table lists the folders lower layers first (rows starting with "| `src/"): a
folder may include only folders listed above it. The check also fails on an include of a folder
listed below the including one, on a folder under the root that has no row, and on a row that
names no folder (or a folder twice).

usage: check_folder_cycles.py [SRC_ROOT [README]]
       (defaults: src beside this script's folder; README.md beside SRC_ROOT)
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LAYOUT_ROW = re.compile(r'^\|\s*`src/([^`]*)`\s*\|')


def folder_edges(root):
    """(from folder, to folder) -> ["file:line: #include ...", ...]"""
    edges = defaultdict(list)
    for folder, _, names in os.walk(root):
        here = os.path.relpath(folder, root)
        for name in sorted(names):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = None
                    for base in (root, folder):  # the include root first, then beside the file
                        candidate = os.path.normpath(os.path.join(base, m.group(1)))
                        if os.path.isfile(candidate) and candidate.startswith(root + os.sep):
                            target = os.path.relpath(os.path.dirname(candidate), root)
                            break
                    if target is not None and target != here:
                        rel = os.path.relpath(path, os.path.dirname(root))
                        edges[(here, target)].append(f"{rel}:{number}: {line.strip()}")
    return edges


def layout_rows(readme):
    """[(folder relative to the source root, README line number)] of the layout table, in order."""
    rows = []
    with open(readme, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = LAYOUT_ROW.match(line)
            if m:
                rows.append((m.group(1).strip("/"), number))
    return rows


def source_folders(root):
    """Every folder under the root, relative to it (the root itself is no folder of the table)."""
    out = set()
    for folder, dirs, _ in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        here = os.path.relpath(folder, root)
        if here != ".":
            out.add(here.replace(os.sep, "/"))
    return out


def layout_problems(root, readme, edges):
    """Lines naming each way the folders and their includes differ from the README's table."""
    if not os.path.isfile(readme):
        return [f"no README with the layout table at {readme}"]
    rows = layout_rows(readme)
    if not rows:
        return [f"no layout table (rows starting with \"| `src/\") in {readme}"]
    name = os.path.basename(readme)
    problems = []
    position = {}
    folders = source_folders(root)
    for index, (folder, number) in enumerate(rows):
        if folder in position:
            problems.append(f"{name}:{number}: layout table lists src/{folder} twice")
        elif folder not in folders:
            problems.append(f"{name}:{number}: layout table row src/{folder} names no folder under {root}")
        else:
            position[folder] = (index, number)
    for folder in sorted(folders - set(position)):
        problems.append(f"folder src/{folder} is missing from the layout table in {readme}")
    for (a, b), lines in sorted(edges.items()):
        if a in position and b in position and position[b][0] > position[a][0]:
            problems.append(f"src/{a} ({name}:{position[a][1]}) includes src/{b}, "
                            f"listed below it ({name}:{position[b][1]}):")
            problems.extend(f"    {l}" for l in lines)
    return problems


def strongly_connected(nodes, succ):
    """Tarjan's algorithm; components with more than one folder."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(succ[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.abspath(root)
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(root), "README.md")
    edges = folder_edges(root)
    succ = defaultdict(set)
    nodes = set()
    for a, b in edges:
        succ[a].add(b)
        nodes.update((a, b))
    cycles = strongly_connected(nodes, succ)
    problems = layout_problems(root, readme, edges)
    for line in problems:
        print(line)
    if not cycles and not problems:
        print(f"no include cycle between the {len(nodes)} folders under {root}, "
              f"and none includes a folder listed below it in {readme}")
        return 0
    for comp in cycles:
        members = set(comp)
        print("include cycle between folders: " + ", ".join(comp))
        for (a, b), lines in sorted(edges.items()):
            if a in members and b in members:
                print(f"  {a} -> {b}:")
                for l in lines:
                    print(f"    {l}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
