#!/usr/bin/env python3
"""Lists the functions of src/ that the programs never reach: those only the tests call, and those
nothing calls. The libraries of src/ are compiled with one section per function; this links each
program again, from the objects of the build as they are, with every object of those libraries
loaded and --gc-sections, and reads what the linker leaves out (--print-gc-sections). Options of
the link that would keep every global function (the dynamic symbol table of -rdynamic and
--export-dynamic) are left out of the relink. A function left out of every program is a finding,
unless the allow-list names it with a reason.

A function the compiler wrote into its callers in the same file leaves a copy that nothing links
to, though those callers may be reached: a function whose name its own file mentions again (in
code, or in an inline function of the file's header beyond its declaration) is therefore left to
its callers (when they are never reached they are named, and it is found once they are gone), and
so is every operator, whose uses do not write its name. Findings are never guesses; a function
can be missed, never named wrongly.

usage: check_unused_functions.py BUILD_DIR SOURCE_DIR ALLOW_LIST PROGRAM...

BUILD_DIR is a Ninja build of the tree; each PROGRAM is a target of it (tabulo, ...). The
allow-list holds one function a line, its qualified name without parameters, a colon and why it
stays ("kv::x::y: called through ..."); '#' starts a comment. An entry that matches nothing found
is stale and fails the check too. Exit status: 0 when nothing is found, 1 with each finding named,
2 when the check itself cannot run.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

SECTION = re.compile(r"removing unused section '\.text\.(?:(?:unlikely|startup|hot|exit)\.)?([^']+)' in file '([^']+)'")
MEMBER = re.compile(r"^(.*)\(([^()]+)\)$")


def fail(message):
    print(f"check_unused_functions: {message}", file=sys.stderr)
    sys.exit(2)


def run(args, cwd=None, shell=False):
    return subprocess.run(args, cwd=cwd, shell=shell, capture_output=True, text=True)


def link_command(build, target):
    """The program's final link as Ninja runs it, with the output put aside."""
    done = run(["ninja", "-C", build, "-t", "commands", target])
    if done.returncode != 0 or not done.stdout.strip():
        fail(f"ninja does not know the target {target}: {done.stderr.strip()}")
    line = done.stdout.strip().splitlines()[-1]
    # Ninja wraps a link as ": && <link> && :".
    line = re.sub(r"^\s*:\s*&&\s*", "", line)
    line = re.sub(r"\s*&&\s*:\s*$", "", line)
    return shlex.split(line)


# Link options that keep every global function of the program, reached or not: the program's symbols
# exported to the dynamic table (GTK's pkg-config brings --export-dynamic, for GtkBuilder's signal
# handlers) or sections kept. The relink leaves them out, so that it sees what the code reaches.
KEEPS_EVERYTHING = re.compile(r"^(-rdynamic|-E|-export-dynamic|--export-dynamic|--export-dynamic-symbol(-list)?(=.*)?|"
                              r"--dynamic-list(=.*)?|--dynamic-list-data|--dynamic-list-cpp-new|--dynamic-list-cpp-typeinfo|"
                              r"--no-gc-sections)$")


def without_kept_symbols(args):
    """The link's arguments less those that keep every function alive (also inside -Wl, lists)."""
    out = []
    for a in args:
        if a.startswith("-Wl,"):
            items = [i for i in a[4:].split(",") if not KEEPS_EVERYTHING.match(i)]
            if items:
                out.append("-Wl," + ",".join(items))
        elif a == "-rdynamic" or (a.startswith("--") and KEEPS_EVERYTHING.match(a)):
            continue
        else:
            out.append(a)
    return out


def src_archives(build, source, args):
    """The arguments that are libraries built from src/, by their path in the build."""
    src_build = os.path.join(os.path.realpath(build), "src")
    out = []
    for a in args:
        if a.endswith(".a") and not a.startswith("-"):
            full = os.path.realpath(os.path.join(build, a))
            if full.startswith(src_build + os.sep):
                out.append(a)
    return out


def gc_sections(build, source, target, scratch):
    """(mangled name, archive path, member) of each function section the program's link leaves out."""
    args = without_kept_symbols(link_command(build, target))
    if "-o" not in args:
        fail(f"no output in the link of {target}")
    args[args.index("-o") + 1] = os.path.join(scratch, target)
    archives = set(src_archives(build, source, args))
    if not archives:
        fail(f"the link of {target} names no library of src/")
    linked, loaded = [], set()
    for a in args:
        # Every object of the libraries of src/ is loaded (once: the link may name a library again),
        # so that a file nothing reaches shows too.
        if a in archives and a not in loaded:
            linked += ["-Wl,--whole-archive", a, "-Wl,--no-whole-archive"]
            loaded.add(a)
        else:
            linked.append(a)
    linked += ["-Wl,--gc-sections", "-Wl,--print-gc-sections"]
    done = run(linked, cwd=build)
    if done.returncode != 0:
        fail(f"the link of {target} failed:\n{done.stderr}")
    found = set()
    for line in done.stderr.splitlines():
        m = SECTION.search(line)
        if not m:
            continue
        name, where = m.group(1), m.group(2)
        if "[" in name:
            continue  # a group of one inline or template function: its header's, kept where used
        member = MEMBER.match(where)
        if member and member.group(1) in archives:
            found.add((name, member.group(1), member.group(2)))
    return found


def source_of(build, source, archive, member):
    """The source file of an archive member: the file of that name under the library's folder."""
    folder = os.path.relpath(os.path.dirname(os.path.realpath(os.path.join(build, archive))), os.path.realpath(build))
    name = member[:-2] if member.endswith(".o") else member
    matches = []
    for root, _, files in os.walk(os.path.join(source, folder)):
        if name in files:
            matches.append(os.path.relpath(os.path.join(root, name), source))
    return matches[0] if len(matches) == 1 else os.path.join(folder, name)


def demangle(names):
    names = list(names)
    if not names:
        return {}
    done = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True, text=True)
    if done.returncode != 0:
        fail("c++filt failed")
    return dict(zip(names, done.stdout.splitlines()))


def test_references(build):
    """Mangled names the objects of the tests refer to."""
    objects = []
    for root, _, files in os.walk(os.path.join(build, "tests")):
        objects += [os.path.join(root, f) for f in files if f.endswith(".o")]
    refs = set()
    for i in range(0, len(objects), 200):
        done = run(["nm", "-u", "--format=posix"] + objects[i:i + 200])
        for line in done.stdout.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[1] == "U":
                refs.add(parts[0])
    return refs


def qualified_name(demangled):
    """The function's qualified name without its parameters or the return type a template's name
    carries ("kv::a::b" of "kv::a::b(int) const", "kv::f<int>" of "int kv::f<int>(int)"), without
    the ABI tags of a function that returns a string ("kv::a::c" of "kv::a::c[abi:cxx11]()")."""
    text = re.sub(r"\[abi:[^\]]*\]", "", demangled)
    for qualifier in (" const", " volatile", " &&", " &", " noexcept"):
        while text.endswith(qualifier):
            text = text[: -len(qualifier)]
    if not text.endswith(")"):
        return demangled
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(text[i], 0)
        if depth == 0:
            text = text[:i]
            break
    depth, space = 0, -1
    for i, c in enumerate(text):
        if c == "<" and not text[:i].endswith("operator"):
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
        elif c == " " and depth == 0 and not text[:i].endswith("operator"):
            space = i
    return text[space + 1:]


def mentioned_again(path, qualified):
    """Whether the file names the function more than once (its definition and a use), counting the
    uses in its header's inline functions, which the file's own code may call (the header's first
    mention is taken for the declaration); lines that are comments whole are not counted. An
    operator is always left to its callers."""
    name = qualified.rsplit("::", 1)[-1].lstrip("~")
    if name.startswith("operator"):
        return True  # its uses ("a = b", "a == b") do not write its name: they cannot be counted
    name = name.split("<", 1)[0]
    pattern = r"\b" + re.escape(name) + r"\b"

    def mentions(file):
        try:
            with open(file, encoding="utf-8", errors="replace") as f:
                # Lines that are comments whole name the function without calling it.
                code = "\n".join(line for line in f.read().splitlines() if not line.lstrip().startswith("//"))
                return len(re.findall(pattern, code))
        except OSError:
            return None

    own = mentions(path)
    if own is None:
        return True
    stem = os.path.splitext(path)[0]
    in_header = sum(max(0, n - 1) for n in (mentions(stem + ext) for ext in (".h", ".hpp")) if n is not None)
    return own + in_header > 1


def read_allow_list(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, reason = line.partition(": ")
            if not reason.strip():
                fail(f"{path}:{number}: an entry needs a reason after ': '")
            allowed[name.strip()] = number
    return allowed


def main(argv):
    if len(argv) < 5:
        fail("usage: check_unused_functions.py BUILD_DIR SOURCE_DIR ALLOW_LIST PROGRAM...")
    build, source, allow_path, programs = argv[1], os.path.realpath(argv[2]), argv[3], argv[4:]
    allowed = read_allow_list(allow_path)
    with tempfile.TemporaryDirectory() as scratch:
        left_out = None
        places = {}
        for target in programs:
            found = gc_sections(build, source, target, scratch)
            names = {name for name, _, _ in found}
            for name, archive, member in found:
                places.setdefault(name, (archive, member))
            left_out = names if left_out is None else left_out & names
    plain = demangle(left_out)
    tested = test_references(build)
    findings = []
    used_entries = set()
    for name in sorted(left_out):
        text = plain.get(name, name)
        # Clones and lambdas belong to a function of their own; only the functions are named.
        if "[clone" in text or "{lambda" in text:
            continue
        qualified = qualified_name(text)
        if not qualified.startswith("kv::"):
            continue
        if qualified in allowed:
            used_entries.add(qualified)
            continue
        archive, member = places[name]
        where = source_of(build, source, archive, member)
        if mentioned_again(os.path.join(source, where), qualified):
            continue
        why = "only tests call it" if name in tested else "nothing calls it"
        findings.append(f"{where}: {text}: {why}")
    stale = sorted(set(allowed) - used_entries)
    for s in stale:
        findings.append(f"{allow_path}:{allowed[s]}: {s} is allowed but every program reaches it (or it is gone)")
    if findings:
        print(f"{len(findings)} function(s) of src/ that {', '.join(programs)} never reach:")
        for f in sorted(findings):
            print(f"  {f}")
        return 1
    print(f"every function of src/ is reached by {', '.join(programs)} (or allowed in {os.path.basename(allow_path)})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
