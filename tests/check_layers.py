#!/usr/bin/env python3
"""Fails when a file reaches into a layer above its own.

The libraries form a tree, lowest first: platform/, core/, core/nurk/ (the
option parser), lib/, spec/, cli/. A file may include headers of its own
layer and of the layers below it, never of one above. The front end in
cli/ renders what the layers below do and reaches the platform only
through them: it includes no platform/ header, calls no zolsys* wrapper and
starts or waits for no process itself.
Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_raw_calls import strip_comments_and_strings  # noqa: E402

# Lowest first; a longer prefix wins ("core/nurk/" before "core/").
LAYERS = ["platform", "core", "core/nurk", "lib", "spec", "cli"]
RANK = {name: i for i, name in enumerate(LAYERS)}
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hh", ".hpp"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.M)
# What the front end must leave to the layers below.
CLI_PLATFORM_CALL = re.compile(
    r"(?<![\w.>:])(?:::)?(zolsys\w+|fork|vfork|waitpid|wait|wait3|wait4)\s*\(")


def layer_of(rel):
    """The layer of a path relative to the source root, or None."""
    best = None
    for name in LAYERS:
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def blank_comments(text):
    """Comments become blanks, lines are kept; include paths stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join("\n" if c == "\n" else " " for c in text[i:j]))
            i = j
        elif text[i] == '"':
            # A string literal (or an include path) is kept as it is.
            j = i + 1
            while j < n and text[j] not in '"\n':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def check_file(root, path):
    rel = path.relative_to(root).as_posix()
    own = layer_of(rel)
    if own is None:
        return []
    text = path.read_text(errors="replace")
    faults = []
    for m in INCLUDE.finditer(blank_comments(text)):
        inc = m.group(1) or m.group(2)
        # Project headers are named from the source root ("lib/header.h");
        # any other quoted name is taken relative to the including file.
        target = layer_of(inc)
        if target is None and m.group(1):
            target = layer_of(os.path.normpath(os.path.join(os.path.dirname(rel), inc)))
        if target is None:
            continue
        if RANK[target] > RANK[own]:
            faults.append(f"{rel}:{line_of(text, m.start())}: includes {inc} "
                          f"({target}/ is above {own}/)")
        elif own == "cli" and target == "platform":
            faults.append(f"{rel}:{line_of(text, m.start())}: includes {inc} "
                          "(cli/ reaches the platform through core/)")
    if own == "cli":
        code = strip_comments_and_strings(text)
        for m in CLI_PLATFORM_CALL.finditer(code):
            faults.append(f"{rel}:{line_of(code, m.start(1))}: calls {m.group(1)} "
                          "(cli/ reaches the platform through core/)")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(argv[1])
    faults = []
    for top in ("platform", "core", "lib", "spec", "cli"):
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.is_file() and path.suffix in SOURCE_SUFFIXES:
                faults.extend(check_file(root, path))
    if faults:
        print("files that reach a layer above their own "
              "(platform < core < core/nurk < lib < spec < cli):")
        for f in faults:
            print(f)
        return 1
    print("every file includes and calls only its own layer and those below")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
