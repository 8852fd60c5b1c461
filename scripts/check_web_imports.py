#!/usr/bin/env python3
"""Fails when the web app's folders import each other against the app's layering.

Units: `app`, `components`, `lib` (its loose files), each `lib/<x>`, each `features/<x>`, the
tests' support `testing` (the fake shell, the in-memory storage, the waits), and the entry `main`. A relative import from a file of one unit to a file of another is an edge. The check
fails, naming the import lines, on
- any cycle between units, and any cycle between files (type-only imports too);
- an import of `app` from anywhere but `main` (pages are composed only in app);
- an import of a feature from `lib` or `components`;
- an import between two features that the rules file does not allow;
- an import of `lib/native` (the only way to the native commands) from outside `lib` and the
  features' `api/` folders and `testing`; its generated types (`lib/native/generated`) are data
  shapes any file may name;
- an import of `testing` from a file that is not a test (nor of `testing`): the page's own code
  holds no test double.
Test files (*.test.ts, *.test.tsx) count like any other file, but for their imports of `testing`,
which tie their unit to nothing.

usage: check_web_imports.py [SRC_ROOT [RULES_FILE]]
       (defaults: web/src and web/import-rules.json beside this script's folder)
"""
import json
import os
import re
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_folder_cycles import strongly_connected  # noqa: E402

SOURCE_SUFFIXES = (".ts", ".tsx", ".js", ".jsx", ".mjs")
# `from '…'` (import and re-export, over several lines too), `import '…'` and `import('…')`.
SPECIFIER = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(?\s*)(['"])(\.[^'"]*)\1""")
NATIVE = "lib/native"
NATIVE_TYPES = "lib/native/generated.ts"
TESTING = "testing"
TEST_FILE = re.compile(r"\.test\.(ts|tsx|js|jsx|mjs)$")


def unit_of(rel):
    parts = rel.split("/")
    if parts[0] in ("lib", "features") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    if len(parts) == 1:
        return os.path.splitext(parts[0])[0]
    return parts[0]


def resolve(root, importer, spec):
    base = os.path.normpath(os.path.join(os.path.dirname(importer), spec))
    for candidate in (base, *(base + s for s in SOURCE_SUFFIXES), *(os.path.join(base, "index" + s) for s in SOURCE_SUFFIXES)):
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root).replace(os.sep, "/")
    return None


def imports(root):
    """[(importing file, line, imported file, line text)] for every relative import under root."""
    out = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in SPECIFIER.finditer(text):
                line_start = text.rfind("\n", 0, m.start()) + 1
                if text[line_start:m.start()].lstrip().startswith(("//", "*")):
                    continue
                target = resolve(root, path, m.group(2))
                if target is None:
                    continue
                number = text.count("\n", 0, m.start()) + 1
                line = text[line_start:text.find("\n", m.end()) if "\n" in text[m.end():] else len(text)].strip()
                out.append((os.path.relpath(path, root).replace(os.sep, "/"), number, target, line))
    return out


def feature_name(unit):
    return unit.split("/", 1)[1] if unit.startswith("features/") else None


def allowed_between_features(rules, src, dst, target):
    """True when feature `src` may import `target` (a file of feature `dst`)."""
    if dst in rules.get("features", {}).get(src, []):
        return True
    inside = target.split("/", 2)[2]
    return any(inside == f or inside.startswith(f + "/") or os.path.splitext(inside)[0] == f
               for f in rules.get("anyFeature", {}).get(dst, []))


def native_allowed(unit, src_file, target):
    if unit.startswith("lib") or unit == TESTING or (unit.startswith("features/") and src_file.split("/")[2] == "api"):
        return True
    return target == NATIVE_TYPES


def check(root, rules):
    failures = []  # (heading, [lines])
    edges = defaultdict(list)
    file_edges = defaultdict(list)
    for src_file, number, target, line in imports(root):
        a, b = unit_of(src_file), unit_of(target)
        where = f"{src_file}:{number}: {line}"
        if src_file != target:
            file_edges[(src_file, target)].append(where)
        if b == NATIVE and not native_allowed(a, src_file, target):
            failures.append((f"{a} reaches lib/native outside an api/ folder", [where]))
        if b == TESTING and a != TESTING and not TEST_FILE.search(src_file):
            failures.append((f"{a} imports the tests' support (testing is for tests only)", [where]))
        # A test's use of the tests' support makes its unit depend on nothing (no file imports a test).
        if a == b or (b == TESTING and TEST_FILE.search(src_file)):
            continue
        edges[(a, b)].append(where)
        if b == "app" and a != "main":
            failures.append((f"{a} imports app (pages are composed only in app)", [where]))
        elif (a == "components" or a.startswith("lib")) and b.startswith("features/"):
            failures.append((f"{a} imports a feature", [where]))
        elif feature_name(a) and feature_name(b) and not allowed_between_features(rules, feature_name(a), feature_name(b), target):
            failures.append((f"feature import not allowed: {feature_name(a)} -> {feature_name(b)}", [where]))

    nodes, cycles = cycles_of(edges)
    failures.extend(("import cycle between: " + ", ".join(comp), lines) for comp, lines in cycles)
    _, file_cycles = cycles_of(file_edges)
    failures.extend(("import cycle between files: " + ", ".join(comp), lines) for comp, lines in file_cycles)
    return nodes, failures


def cycles_of(edges):
    """(nodes, [(strongly connected group, the import lines inside it)]) of {(a, b): [lines]}."""
    succ = defaultdict(set)
    nodes = set()
    for a, b in edges:
        succ[a].add(b)
        nodes.update((a, b))
    out = []
    for comp in strongly_connected(nodes, succ):
        members = set(comp)
        lines = []
        for (a, b), wheres in sorted(edges.items()):
            if a in members and b in members:
                lines.append(f"{a} -> {b}:")
                lines.extend("  " + w for w in wheres)
        out.append((comp, lines))
    return nodes, out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "web", "src"))
    rules_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "web", "import-rules.json")
    with open(rules_path, encoding="utf-8") as f:
        rules = json.load(f)
    nodes, failures = check(root, rules)
    if not failures:
        print(f"web imports keep their layers: {len(nodes)} units under {root}")
        return 0
    for heading, lines in failures:
        print(heading)
        for l in lines:
            print("    " + l)
    print(f"(allowed feature imports: {os.path.abspath(rules_path)})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
