#!/usr/bin/env python3
"""Fails when folders of the source tree include each other in a cycle.

Every folder under the root (nested folders included) is one node; a file's `#include "a/b.h"`
that resolves under the root is an edge from the file's folder to the header's folder. Each cycle
is reported with the include lines that make it, so the fix can start at one of them.

usage: check_folder_cycles.py [SRC_ROOT]   (default: src beside this script's folder)
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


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
    edges = folder_edges(root)
    succ = defaultdict(set)
    nodes = set()
    for a, b in edges:
        succ[a].add(b)
        nodes.update((a, b))
    cycles = strongly_connected(nodes, succ)
    if not cycles:
        print(f"no include cycle between the {len(nodes)} folders under {root}")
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
