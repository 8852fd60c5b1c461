#!/usr/bin/env python3
"""Fails when a program that runs the commands without the window loads a GUI library.

Only the window program links the toolkit (kv_window in src/platform); the headless harness, the
tool that writes the page's command types and the test programs of the commands start without
it. Each program is asked of the dynamic loader (`ldd`: what it loads at start, its libraries'
own libraries too), and every library of the window's stack it names is reported: GTK, GDK,
Pango, Cairo, ATK and AT-SPI, X11 and XCB, Wayland, libepoxy, WebKitGTK and JavaScriptCore, and
the font stack below them (HarfBuzz, Fontconfig, FreeType).

usage: check_headless_links.py PROGRAM...
"""
import re
import subprocess
import sys

GUI = re.compile(
    r"^lib(gtk|gdk|pango|cairo|atk|atspi|X|xcb|xkbcommon|wayland|epoxy|webkit|javascriptcore|harfbuzz|fontconfig|freetype)"
)


def gui_libraries(program):
    """The GUI libraries `program` loads, by file name, or the loader's failure."""
    run = subprocess.run(["ldd", program], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"ldd {program}: {run.stderr.strip() or run.stdout.strip()}")
    names = [line.split()[0].rsplit("/", 1)[-1] for line in run.stdout.splitlines() if line.strip()]
    return sorted(n for n in names if GUI.match(n))


def main(programs):
    failed = False
    for program in programs:
        found = gui_libraries(program)
        if found:
            failed = True
            print(f"{program} loads {len(found)} GUI libraries: {', '.join(found)}")
    if not failed:
        print(f"{len(programs)} programs load no GUI library")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
