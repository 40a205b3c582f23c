#!/usr/bin/env python3
"""Fails when code outside platform/ calls a raw path-taking function.

The platform layer maps "/@unixroot" paths and sets close-on-exec; a raw
call elsewhere would skip both. Usage: check_raw_calls.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

CHECKED_DIRS = ["core", "lib", "cli", "spec"]
RAW = [
    "open", "open64", "openat", "creat", "stat", "stat64", "lstat", "lstat64",
    "access", "mkdir", "rmdir", "unlink", "remove", "rename", "link",
    "symlink", "readlink", "chmod", "chown", "lchown", "utime", "utimes",
    "utimensat", "lutimes", "truncate", "mknod", "mkfifo", "opendir",
    "realpath", "statvfs", "statfs", "chdir", "chroot", "fopen", "fopen64",
    "freopen", "glob", "mkstemp", "mkostemp", "mkdtemp", "mktemp", "tmpfile",
    "tempnam", "tmpnam", "execv", "execve", "execvp", "execl", "execlp",
    "execle", "system", "popen", "pipe", "dup", "dup2", "nftw", "ftw",
    "fts_open", "scandir", "dlopen",
]
# A call: the name not preceded by an identifier character, "." or "->",
# optionally qualified with "::" or "std::", then "(".
CALL = re.compile(r"(?<![\w.>])(?:(?:std)?::)?(" + "|".join(RAW) + r")\s*\(")
DECL = re.compile(r"\b(?:int|void|bool|auto|static|inline|FILE|DIR|ssize_t|char)\b[\s*&]*$")
FS = re.compile(r"std::filesystem|<filesystem>")


def strip_comments_and_strings(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            seg = text[i:(n if j < 0 else j + 2)]
            out.append("\n" * seg.count("\n"))
            i = n if j < 0 else j + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def main():
    root = Path(sys.argv[1])
    bad = []
    for d in CHECKED_DIRS:
        for path in sorted((root / d).rglob("*")):
            if path.suffix not in (".c", ".cc", ".cpp", ".h", ".hpp"):
                continue
            code = strip_comments_and_strings(path.read_text(errors="replace"))
            for lineno, line in enumerate(code.splitlines(), 1):
                if line.lstrip().startswith("#"):
                    continue
                for m in CALL.finditer(line):
                    # "int open(" declares a function of that name (a member,
                    # say); it calls nothing.
                    if DECL.search(line[:m.start()]):
                        continue
                    bad.append(f"{path.relative_to(root)}:{lineno}: {m.group(1)}()")
                if FS.search(line):
                    bad.append(f"{path.relative_to(root)}:{lineno}: std::filesystem")
    if bad:
        print("raw system calls outside platform/ (use the zolsys* wrappers):")
        print("\n".join(bad))
        return 1
    print("no raw path-taking calls outside platform/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
