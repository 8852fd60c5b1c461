#!/usr/bin/env python3
"""Fails when folders of the source tree include each other in a cycle or against the layout table,
or when files inside one layer include each other in a cycle.

The layout table (docs/layout.md) lists the layers lower layers first (rows starting with "| `src/"): a
layer may include only layers listed above it. A row starting with "| ↳ `src/a/b`" names a room
of the layer listed above it: the folder `a/b` is part of that layer (`a`), not a layer of its
own, and room rows follow their layer's row. A nested folder with a row of its own is a layer.

A file's `#include "a/b.h"` that resolves under the root is an edge from the file's folder to the
header's folder. Folders that include each other in a cycle fail the check, a layer and one of its
rooms too (`a` includes `a/b` while `a/b` includes `a`: the two cannot be read, built or tested
apart); each cycle is reported with the include lines that make it, so the fix can start at one of
them. For the order, every layer (its folder and its rooms) is one node: the check also fails on
an include of a layer listed below the including one, on a folder under the root that has no row,
and on a row that names no folder (or a folder twice), or a room row outside its layer.

A room row marked "↳ closed" (| ↳ closed `src/a/b` |) names a room that only its own files
include: every other file, of its layer or any other, reaches it through a table its layer keeps
(as the database layer reaches each engine through its table of operations), so an include of one
of its files from outside it fails the check, named by its include line. Nor does any other file
reach into a closed room by a declaration of its own: a function the room defines at namespace
scope with external linkage (outside an anonymous namespace, not static, not a member) that a file
outside the room declares or calls fails the check, named by that line and the definition. The
room's objects (a name it declares `extern` at namespace scope: its instance of the layer's table)
are named outside it only by its layer's lookup, the one file its layer's row names
("| `src/a` through `src/a/table.cpp` |"); any other file naming one fails the check, named by that
line and the declaration. And only a closed room names
its engine: a text (a string literal, outside comments and preprocessor lines) in any file under
the root outside the room that holds the room's folder name, in any letter case and with the
blanks inside left out ("PostgreSQL", "postgresql" for `postgres`; "SQL Server" for `sqlserver`),
or that holds one of the engine's own words (ENGINE_WORDS: its other names and its dialect's
words, such as pg_… and ctid and a cast (::jsonb), SHOW VARIABLES, backtick quoting and ON DUPLICATE
KEY UPDATE, SELECT TOP, NOLOCK, bracket quoting, DECLARE @n and DATETIME2, PRAGMA and INSERT OR
REPLACE), fails the check, named by its line; in another closed room, a word that is that
room's own too passes. ENGINE_TEXTS_ALLOWED lists the texts that name an engine for a reason of
their own, each with its reason.

Inside a layer, a header and the source file of the same name are one unit (`a/x` for a/x.h and
a/x.cpp); a file's include of another unit's header is an edge between the units. A cycle of
units (x.h or x.cpp includes y.h while y.h or y.cpp includes x.h) fails the check, named by its
units and the include lines that make it: the two halves cannot be read, built or tested apart.

usage: check_folder_cycles.py [--count-engine-texts] [SRC_ROOT [LAYOUT]]
       (defaults: src beside this script's folder; docs/layout.md beside SRC_ROOT)
       --count-engine-texts prints, per closed room, the texts outside it that name its engine.
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Words only an engine's own SQL (or its other names) holds, by the room's folder name: a text
# outside the room that holds one names the engine. A word two engines share is listed under each
# (SAVEPOINT: each speaks it, SQL Server does not, so it is no neutral word either).
ENGINE_WORDS = {
    "postgres": re.compile(r"\bpg_|\bctid\b"
                           r"|::\s*(?:jsonb?|regclass|regtype|regproc|regnamespace|oid|text|name|bigint|numeric|int[248]?"
                           r"|integer|smallint|float[48]|real|double|bool(?:ean)?|date|time(?:stamp)?(?:tz)?|interval|uuid"
                           r"|bytea|inet|cidr|xml|varchar|char|character|money|record)\b"  # a cast: no other engine writes one
                           r"|\bILIKE\b|\bFROM\s+STDIN\b|\bTO\s+STDOUT\b|\bsearch_path\b|\bstatement_timeout\b"
                           r"|\bjsonb\w*|\bbytea\b|\btimestamptz\b|\bDISTINCT\s+ON\b|\bON\s+CONFLICT\b|\bSET\s+LOCAL\b"
                           r"|\b(?:current_setting|set_config|generate_series|string_agg|to_char|array_agg)\s*\("
                           r"|\bSAVEPOINT\b", re.I),
    "mysql": re.compile(r"maria\s*db|\bSHOW\s+(?:FULL\s+|GLOBAL\s+|SESSION\s+)?(?:VARIABLES|STATUS|TABLES|DATABASES|"
                        r"SCHEMAS|COLUMNS|FIELDS|CREATE|WARNINGS|ERRORS|INDEX|GRANTS|ENGINES|PROCESSLIST)\b"
                        r"|`[^`\s]+`\s*\.\s*`|\b(?:FROM|JOIN|INTO|TABLE|UPDATE)\s+`|\bsql_mode\b|\bAUTO_INCREMENT\b"
                        r"|\bLOCK\s+IN\s+SHARE\s+MODE\b|\bSTRAIGHT_JOIN\b|\bmax_execution_time\b|@@(?:session|global)\."
                        r"|\bON\s+DUPLICATE\s+KEY\s+UPDATE\b|\bINSERT\s+IGNORE\b|\bLIMIT\s+\d+\s*,\s*\d+|\bENGINE\s*=\s*\w"
                        r"|\b(?:TINY|MEDIUM|LONG)(?:TEXT|BLOB)\b|\bMEDIUMINT\b|\butf8mb[34]\b|\bSQL_CALC_FOUND_ROWS\b"
                        r"|\bSET\s+NAMES\b|\b(?:LAST_INSERT_ID|GROUP_CONCAT|STR_TO_DATE|DATE_FORMAT|UNIX_TIMESTAMP|IFNULL)\s*\("
                        r"|\bSAVEPOINT\b", re.I),
    "sqlserver": re.compile(r"\bT-?SQL\b|\bTransact-SQL\b|\bMSSQL\b|\bSELECT\s+(?:DISTINCT\s+)?TOP\b|\bTOP\s*\("
                            r"|\bNOLOCK\b|\bWITH\s*\(\s*(?:TABLOCK|HOLDLOCK|READUNCOMMITTED|UPDLOCK)\b|\bsys\.\w"
                            r"|\bN?VARCHAR\s*\(\s*MAX\b|\bNVARCHAR\b|\bOBJECT_ID\s*\(|\bIDENTITY\s*\("
                            r"|\b(?:BEGIN|COMMIT|ROLLBACK|SAVE)\s+TRAN(?:SACTION)?\b|\bOPEN(?:JSON|QUERY|ROWSET)\s*\("
                            r"|\bSET\s+(?:LOCK_TIMEOUT|QUERY_GOVERNOR_COST_LIMIT|NOCOUNT|XACT_ABORT|TEXTSIZE|ROWCOUNT)\b"
                            r"|@@(?:ROWCOUNT|SPID|TRANCOUNT|ERROR|IDENTITY|SERVERNAME)\b|\bsp_executesql\b|\bdbo\."
                            r"|\[[^\]\s]+\]\s*\.\s*\[|\b(?:FROM|JOIN|INTO|TABLE|UPDATE)\s+\[|\bGETDATE\s*\("
                            r"|\bDECLARE\s+@|\bDATETIME2\b|\bDATETIMEOFFSET\b|\bSMALLDATETIME\b|\bUNIQUEIDENTIFIER\b"
                            r"|\bNTEXT\b|\bSMALLMONEY\b|\bROWVERSION\b|\bSYSNAME\b|\bSQL_VARIANT\b|\bHIERARCHYID\b"
                            r"|\b(?:TRY_CONVERT|TRY_CAST|GETUTCDATE|SYSDATETIME|SYSUTCDATETIME|SCOPE_IDENTITY|string_agg)\s*\("
                            r"|\bOUTPUT\s+INSERTED\.|\b(?:CROSS|OUTER)\s+APPLY\b|\bRAISERROR\b|\bBULK\s+INSERT\s+\S+\s+FROM\b"
                            r"|\bSET\s+(?:ANSI_\w+|ARITHABORT|QUOTED_IDENTIFIER|DATEFORMAT|IDENTITY_INSERT)\b", re.I),
    "sqlite": re.compile(r"\bPRAGMA\b|\bATTACH\s+DATABASE\b|\bAUTOINCREMENT\b|\bWITHOUT\s+ROWID\b|\b_?rowid_?\b"
                         r"|\bINSERT\s+OR\s+(?:REPLACE|IGNORE|ABORT|FAIL|ROLLBACK)\b|\bON\s+CONFLICT\b"
                         r"|\bBEGIN\s+(?:IMMEDIATE|EXCLUSIVE|DEFERRED)\b|\bLIMIT\s+\d+\s*,\s*\d+"
                         r"|\b(?:julianday|last_insert_rowid|GROUP_CONCAT|IFNULL)\s*\("
                         r"|\bSAVEPOINT\b", re.I),
}
# Texts outside an engine's room that name it for a reason of their own, not the engine's SQL or
# wording: (file under the source root, the engine's folder name, the text they hold, why).
ENGINE_TEXTS_ALLOWED = [
    ("sources/file_kind.cpp", "sqlite", "SQLite format 3",
     "a file is told by its first bytes, and SQLite's are its file format's signature"),
    ("sources/file_kind.cpp", "sqlite", "SQLite database",
     "the user is told that the file they chose is a database file to add as a database source"),
    ("platform/desktop_window.cpp", "sqlite", "cookies.sqlite",
     "the web view's cookie store is a file WebKit names so"),
    ("shell/commands/import_commands.cpp", "sqlserver", "import_csv_to_sqlserver",
     "the page calls the import by this command name"),
    ("shell/running_work.cpp", "sqlserver", "import_csv_to_sqlserver",
     "the running import is named by its command"),
    ("import/csv_import.cpp", "sqlserver", "SQL Server connection",
     "the import's debug lines say which server it connects to: it writes into SQL Server alone"),
    ("import/csv_import.cpp", "sqlserver", "Starting CSV to SQL Server import",
     "the import's debug lines say which server it connects to: it writes into SQL Server alone"),
    ("import/csv_import.cpp", "sqlserver", "Only SQL Server is supported for CSV import",
     "the import's refusal of another engine names the one it writes into"),
    ("import/bulk_load.cpp", "sqlserver", "BEGIN TRANSACTION took ",
     "a debug line of how long the transaction the room begins took, not a statement"),
    ("database/sql_text.cpp", "postgres", "bytea",
     "the preview's column kinds are told from the type names the engines report, by one table of words"),
    ("database/sql_text.cpp", "sqlserver", "uniqueidentifier",
     "the preview's column kinds are told from the type names the engines report, by one table of words"),
]
LAYOUT_ROW = re.compile(r'^\|\s*`src/([^`]*)`(?:\s+through\s+`src/([^`]*)`)?\s*\|')
ROOM_ROW = re.compile(r'^\|\s*↳\s*(closed\s+)?`src/([^`]*)`\s*\|')


def file_includes(root):
    """[(including file, included file, "file:line: #include ...")], files relative to the root."""
    out = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    for base in (root, folder):  # the include root first, then beside the file
                        candidate = os.path.normpath(os.path.join(base, m.group(1)))
                        if os.path.isfile(candidate) and candidate.startswith(root + os.sep):
                            rel = os.path.relpath(path, os.path.dirname(root))
                            out.append((os.path.relpath(path, root).replace(os.sep, "/"),
                                        os.path.relpath(candidate, root).replace(os.sep, "/"),
                                        f"{rel}:{number}: {line.strip()}"))
                            break
    return out


def folder_of(file):
    return os.path.dirname(file) or "."


def folder_edges(includes, layer_of):
    """(from layer, to layer) -> ["file:line: #include ...", ...]"""
    edges = defaultdict(list)
    for source, target, where in includes:
        a, b = layer_of(folder_of(source)), layer_of(folder_of(target))
        if a != b:
            edges[(a, b)].append(where)
    return edges


def file_cycles(includes, layer_of):
    """[(layer, [unit, ...], ["file:line: #include ...", ...])] for each cycle of units in a layer."""
    unit = lambda f: os.path.splitext(f)[0]
    succ = defaultdict(set)
    lines = defaultdict(list)
    layer = {}
    for source, target, where in includes:
        a, b = unit(source), unit(target)
        la, lb = layer_of(folder_of(source)), layer_of(folder_of(target))
        if a == b or la != lb:
            continue
        succ[a].add(b)
        lines[(a, b)].append(where)
        layer[a] = layer[b] = la
    nodes = set(succ) | {b for bs in succ.values() for b in bs}
    out = []
    for comp in strongly_connected(nodes, succ):
        members = set(comp)
        found = [l for (a, b), ls in sorted(lines.items()) if a in members and b in members for l in ls]
        out.append((layer[comp[0]], comp, found))
    return out


def layout_rows(layout_doc):
    """[(folder relative to the source root, line number, is a room)] of the layout table, in order."""
    return [(folder, number, room) for folder, number, room, _ in layout_rows_marked(layout_doc)]


def layout_rows_marked(layout_doc):
    """layout_rows with a fourth field: whether the row is a closed room."""
    rows = []
    with open(layout_doc, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = LAYOUT_ROW.match(line)
            r = ROOM_ROW.match(line)
            if m:
                rows.append((m.group(1).strip("/"), number, False, False))
            elif r:
                rows.append((r.group(2).strip("/"), number, True, bool(r.group(1))))
    return rows


def closed_room_problems(layout_doc, includes):
    """Lines naming each include of a closed room's file from a file outside that room."""
    if not os.path.isfile(layout_doc):
        return []
    name = os.path.basename(layout_doc)
    closed = [(folder, number) for folder, number, room, is_closed in layout_rows_marked(layout_doc)
              if room and is_closed]
    inside = lambda file, folder: file.startswith(folder + "/")
    problems = []
    for folder, number in closed:
        lines = [where for source, target, where in includes if inside(target, folder) and not inside(source, folder)]
        if lines:
            problems.append(f"src/{folder} is a closed room ({name}:{number}): only its own files include its headers, "
                            f"others reach it through its layer's table:")
            problems.extend(f"    {l}" for l in lines)
    return problems


def code_and_texts(source):
    """(the source with comments and literals blanked, [(line, text of each string literal)]).

    Line breaks are kept, so that positions in the blanked code have the source's line numbers;
    preprocessor lines are blanked whole (an include names a file, not a text of the program)."""
    code, texts = [], []
    i, n, line = 0, len(source), 1
    at_line_start = True
    while i < n:
        c = source[i]
        if at_line_start and c == "#":
            end = source.find("\n", i)
            end = n if end < 0 else end
            code.append(" " * (end - i))
            i = end
            continue
        if c == "\n":
            code.append(c)
            line += 1
            at_line_start = True
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if source.startswith("//", i):
            end = source.find("\n", i)
            end = n if end < 0 else end
            code.append(" " * (end - i))
            i = end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            chunk = source[i:end]
            code.append("".join(ch if ch == "\n" else " " for ch in chunk))
            line += chunk.count("\n")
            i = end
        elif c == "R" and source.startswith('R"', i) and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            open_paren = source.find("(", i + 2)
            delimiter = source[i + 2:open_paren]
            close = source.find(")" + delimiter + '"', open_paren)
            close = n if close < 0 else close
            end = min(n, close + len(delimiter) + 2)
            texts.append((line, source[open_paren + 1:close]))
            chunk = source[i:end]
            code.append("".join(ch if ch == "\n" else " " for ch in chunk))
            line += chunk.count("\n")
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and source[i - 1].isalnum())):  # not a digit separator
            j = i + 1
            while j < n and source[j] != c and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            if c == '"':
                texts.append((line, source[i + 1:j]))
            end = j + 1 if j < n and source[j] == c else j
            code.append(" " * (end - i))
            i = end
        else:
            code.append(c)
            i += 1
    return "".join(code), texts


NAMESPACE_HEAD = re.compile(r"(?:^|\s)namespace(\s+[\w:]+)?\s*$")
FUNCTION_HEAD = re.compile(r"([A-Za-z_]\w*)\s*\(")


def external_functions(code):
    """[(name, line)] of the functions the blanked code defines at namespace scope with external
    linkage: not inside an anonymous namespace, a class or a function, not static, not a member
    defined outside its class (a qualified name), not an operator."""
    out = []
    stack = []  # per open brace: "named", "anonymous" or "other"
    head_start = 0
    for i, c in enumerate(code):
        if c in ";}":
            if c == "}" and stack:
                stack.pop()
            head_start = i + 1
        elif c == "{":
            head = code[head_start:i]
            m = NAMESPACE_HEAD.search(head)
            if m:
                stack.append("named" if m.group(1) else "anonymous")
            else:
                at_namespace_scope = all(kind == "named" for kind in stack)
                call = FUNCTION_HEAD.search(head)
                words = head.split()
                if (at_namespace_scope and call and head.rstrip().endswith((")", "const", "noexcept"))
                        and "=" not in head[:call.start()] and not head[:call.start()].rstrip().endswith("::")
                        and call.group(1) != "operator"
                        and not (words and words[0] in ("static", "class", "struct", "enum", "union"))):
                    out.append((call.group(1), code.count("\n", 0, head_start + len(head) - len(head.lstrip())) + 1))
                stack.append("other")
            head_start = i + 1
    return out


def lookups(layout_doc):
    """{layer: the one file outside its closed rooms that names their instances} from the rows
    "| `src/a` through `src/a/table.cpp` |"."""
    out = {}
    if not os.path.isfile(layout_doc):
        return out
    with open(layout_doc, encoding="utf-8") as f:
        for line in f:
            m = LAYOUT_ROW.match(line)
            if m and m.group(2):
                out[m.group(1).strip("/")] = m.group(2)
    return out


EXTERN_OBJECT = re.compile(r"\bextern\s+[^;{}=()]*?\b([A-Za-z_]\w*)\s*(?=[;{=\[])")


def closed_rooms(layout_doc):
    """[(room folder, line number, its layer)] of the layout table's closed room rows."""
    if not os.path.isfile(layout_doc):
        return []
    rooms, layer = [], None
    for folder, number, room, is_closed in layout_rows_marked(layout_doc):
        if not room:
            layer = folder
        elif is_closed and layer is not None and folder.startswith(layer + "/"):
            rooms.append((folder, number, layer))
    return rooms


def source_files(root):
    """{file relative to the root: its text} of every C++ source and header."""
    out = {}
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    out[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return out


def engine_text_problems(files, rooms, layout_doc, only=None):
    """Lines naming each text of a file outside a closed room that names the room's engine (its
    name, or one of its own words that is not also a word of the closed room the file is in), but
    for the texts ENGINE_TEXTS_ALLOWED lets through."""
    name = os.path.basename(layout_doc)
    inside = lambda file, folder: file.startswith(folder + "/")
    problems = []
    for folder, number, _ in rooms:
        if only is not None and folder != only:
            continue
        engine = os.path.basename(folder).lower()
        words = ENGINE_WORDS.get(engine)
        allowed = [(f, t) for f, e, t, _ in ENGINE_TEXTS_ALLOWED if e == engine]
        named = []
        for f, (_, texts) in sorted(files.items()):
            if inside(f, folder):
                continue
            own = next((ENGINE_WORDS.get(os.path.basename(r)) for r, _, _ in rooms if inside(f, r)), None)
            for line, text in texts:
                spoken = own.sub(" ", text) if own else text
                if not (engine in re.sub(r"\s+", "", text).lower() or (words and words.search(spoken))):
                    continue
                if any(f == af and at.lower() in text.lower() for af, at in allowed):
                    continue
                named.append(f'    src/{f}:{line}: "{text}"')
        if named:
            problems.append(f"src/{folder} is a closed room ({name}:{number}): only it names its engine "
                            f"(\"{engine}\") or holds its SQL, in a text of src/:")
            problems.extend(named)
    return problems


def count_engine_texts(root, layout_doc):
    """Prints, per closed room, how many texts outside it name its engine by the rule above."""
    rooms = closed_rooms(layout_doc)
    files = {f: code_and_texts(text) for f, text in source_files(root).items()}
    for folder, _, _ in rooms:
        lines = engine_text_problems(files, rooms, layout_doc, only=folder)
        print(f"{os.path.basename(folder)}: {max(0, len(lines) - 1)}")
    return 0


def room_reach_problems(root, layout_doc):
    """Lines naming each declaration or call of a closed room's function, and each naming of its
    objects, from outside the room (the objects but for its layer's lookup), and each text naming
    a closed room's engine outside the room."""
    rooms = closed_rooms(layout_doc)
    if not rooms:
        return []
    name = os.path.basename(layout_doc)
    through = lookups(layout_doc)
    files = {f: code_and_texts(text) for f, text in source_files(root).items()}
    inside = lambda file, folder: file.startswith(folder + "/")
    problems = []
    for folder, number, layer in rooms:
        defined, objects = {}, {}
        for f, (code, _) in sorted(files.items()):
            if not inside(f, folder):
                continue
            if not f.endswith((".h", ".hpp")):
                for function, line in external_functions(code):
                    defined.setdefault(function, f"src/{f}:{line}")
            for m in EXTERN_OBJECT.finditer(code):
                objects.setdefault(m.group(1), f"src/{f}:{code.count(chr(10), 0, m.start(1)) + 1}")
        calls = re.compile(r"(?<![\w.>])(" + "|".join(map(re.escape, sorted(defined))) + r")\s*\(") if defined else None
        named_objects = re.compile(r"(?<![\w.>])(" + "|".join(map(re.escape, sorted(objects))) + r")\b") if objects else None
        reached, seen = [], []
        for f, (code, _) in sorted(files.items()):
            if inside(f, folder):
                continue
            if calls:
                for m in calls.finditer(code):
                    line = code.count("\n", 0, m.start()) + 1
                    reached.append(f"    src/{f}:{line}: {m.group(1)} (defined at {defined[m.group(1)]})")
            if named_objects and through.get(layer) != f:
                for m in named_objects.finditer(code):
                    line = code.count("\n", 0, m.start()) + 1
                    seen.append(f"    src/{f}:{line}: {m.group(1)} (declared at {objects[m.group(1)]})")
        if reached:
            problems.append(f"src/{folder} is a closed room ({name}:{number}): no file outside it declares or calls "
                            f"the functions it defines, others reach it through its layer's table:")
            problems.extend(reached)
        if seen:
            lookup = f"src/{through[layer]}" if layer in through else "no file: its layer's row names no lookup"
            problems.append(f"src/{folder} is a closed room ({name}:{number}): its objects are named outside it "
                            f"only by its layer's lookup ({lookup}):")
            problems.extend(seen)
    return problems + engine_text_problems(files, rooms, layout_doc)


def room_layers(layout_doc):
    """{room folder: its layer} from the layout table's room rows (none when there is no layout document)."""
    if not os.path.isfile(layout_doc):
        return {}
    rooms, layer = {}, None
    for folder, _, room in layout_rows(layout_doc):
        if not room:
            layer = folder
        elif layer is not None and folder.startswith(layer + "/"):
            rooms[folder] = layer
    return rooms


def source_folders(root):
    """Every folder under the root, relative to it (the root itself is no folder of the table)."""
    out = set()
    for folder, dirs, _ in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        here = os.path.relpath(folder, root)
        if here != ".":
            out.add(here.replace(os.sep, "/"))
    return out


def layout_problems(root, layout_doc, edges):
    """Lines naming each way the folders and their includes differ from the layout table."""
    if not os.path.isfile(layout_doc):
        return [f"no layout document at {layout_doc}"]
    rows = layout_rows(layout_doc)
    if not rows:
        return [f"no layout table (rows starting with \"| `src/\") in {layout_doc}"]
    name = os.path.basename(layout_doc)
    problems = []
    position = {}
    listed = set()
    folders = source_folders(root)
    layer = None
    for index, (folder, number, room) in enumerate(rows):
        if folder in listed:
            problems.append(f"{name}:{number}: layout table lists src/{folder} twice")
            continue
        listed.add(folder)
        if folder not in folders:
            problems.append(f"{name}:{number}: layout table row src/{folder} names no folder under {root}")
        elif room and (layer is None or not folder.startswith(layer + "/")):
            problems.append(f"{name}:{number}: room src/{folder} is not under the layer listed above it"
                            + (f" (src/{layer})" if layer else ""))
        elif not room:
            position[folder] = (index, number)
        if not room:
            layer = folder
    for folder in sorted(folders - listed):
        problems.append(f"folder src/{folder} is missing from the layout table in {layout_doc}")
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
    if sys.argv[1:2] == ["--count-engine-texts"]:
        del sys.argv[1]
        counting = True
    else:
        counting = False
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.abspath(root)
    layout_doc = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(root), "docs", "layout.md")
    if counting:
        return count_engine_texts(root, layout_doc)
    rooms = room_layers(layout_doc)
    layer_of = lambda folder: rooms.get(folder, folder)
    includes = file_includes(root)
    edges = folder_edges(includes, layer_of)
    # Cycles between folders, a room a node of its own: a layer and its room in a cycle are found too.
    folder_links = folder_edges(includes, lambda folder: folder)
    succ = defaultdict(set)
    nodes = set()
    for a, b in folder_links:
        succ[a].add(b)
        nodes.update((a, b))
    cycles = strongly_connected(nodes, succ)
    problems = (layout_problems(root, layout_doc, edges) + closed_room_problems(layout_doc, includes)
                + room_reach_problems(root, layout_doc))
    units = file_cycles(includes, layer_of)
    for line in problems:
        print(line)
    if not cycles and not problems and not units:
        print(f"no include cycle between the {len(nodes)} folders under {root} ({len(rooms)} of them rooms of a layer), "
              f"none includes a layer listed below it in {layout_doc} or reaches into a closed room from outside it, "
              f"only closed rooms name their engines, "
              f"and no include cycle between files inside a layer")
        return 0
    for comp in cycles:
        members = set(comp)
        print("include cycle between folders: " + ", ".join(comp))
        for (a, b), lines in sorted(folder_links.items()):
            if a in members and b in members:
                print(f"  {a} -> {b}:")
                for l in lines:
                    print(f"    {l}")
    for layer, comp, lines in units:
        print(f"include cycle between files of src/{layer}: " + ", ".join(comp))
        for l in lines:
            print(f"    {l}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
