#!/usr/bin/env python3
"""Fails when code outside platform/ calls a raw path-taking function.

The platform layer maps "/@unixroot" paths and sets close-on-exec; a raw
call elsewhere would skip both. So would taking such a function's address,
reaching it through a macro, or opening files through C++ streams.
Usage: check_raw_calls.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

CHECKED_DIRS = ["core", "lib", "cli", "spec"]
RAW = {
    "open", "open64", "openat", "openat64", "creat", "creat64",
    "stat", "stat64", "lstat", "lstat64", "fstatat", "fstatat64", "statx",
    "access", "faccessat", "euidaccess", "eaccess",
    "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "remove",
    "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
    "readlink", "readlinkat", "chmod", "fchmodat", "chown", "lchown", "fchownat",
    "utime", "utimes", "utimensat", "lutimes", "futimesat",
    "truncate", "truncate64", "mknod", "mknodat", "mkfifo", "mkfifoat",
    "opendir", "scandir", "scandir64", "nftw", "nftw64", "ftw", "ftw64", "fts_open",
    "realpath", "canonicalize_file_name", "statvfs", "statvfs64", "statfs", "statfs64",
    "chdir", "chroot", "fopen", "fopen64", "freopen", "freopen64",
    "glob", "glob64", "setmntent",
    "mkstemp", "mkstemp64", "mkostemp", "mkstemps", "mkostemps", "mkdtemp", "mktemp",
    "tmpfile", "tmpfile64", "tempnam", "tmpnam",
    "execv", "execve", "execvp", "execvpe", "execl", "execlp", "execle", "execveat",
    "posix_spawn", "posix_spawnp", "system", "popen", "syscall",
    "pipe", "pipe2", "dup", "dup2", "dup3", "dlopen",
}
# C++ streams open files by path.
STREAMS = {"ifstream", "ofstream", "fstream", "filebuf",
           "basic_ifstream", "basic_ofstream", "basic_fstream", "basic_filebuf"}
IDENT = re.compile(r"[A-Za-z_]\w*")
# Text before a name that makes "name(" a declaration, not a call.
DECL = re.compile(r"\b(?:int|void|bool|auto|static|inline|FILE|DIR|char|\w+_t)\b[\s*&]*$")
# Tokens after which a bare function name is used as a value (its address).
VALUE_BEFORE = ("=", "(", ",", "return", "?", "{")
VALUE_AFTER = (";", ",", ")", "}")
RAW_STRING_PREFIXES = ("R", "u8R", "uR", "UR", "LR")
# Words after which "name =" or "name;" is no declaration of a variable.
NOT_TYPES = {"return", "struct", "case", "else", "throw", "sizeof", "delete", "new", "co_return"}
FS = re.compile(r"std::filesystem|<filesystem>")
DIRECTIVE = re.compile(r"^[ \t]*#[ \t]*(\w*)")
DEFINE_HEAD = re.compile(r"^[ \t]*#[ \t]*define[ \t]+\w+(?:\([^)]*\))?")


def blank(seg):
    """A segment replaced by blanks, keeping its line breaks."""
    return "".join("\n" if ch == "\n" else " " for ch in seg)


def strip_comments_and_strings(text):
    """Comments and the contents of literals become blanks; lines are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(blank(text[i:j]))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text[i:j]))
            i = j
        elif c == '"' and word_before(text, i) in RAW_STRING_PREFIXES:
            m = re.match(r'"([^()\\\s]{0,16})\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(blank(text[i:j]))
            i = j
        elif c == "'" and is_digit_separator(text, i):
            out.append(" ")
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            closed = j < n and text[j] == c
            out.append(c + blank(text[i + 1:j]) + (c if closed else ""))
            i = j + 1 if closed else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def word_before(text, i):
    k = i
    while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
        k -= 1
    return text[k:i]


def is_digit_separator(text, i):
    """A quote inside a number literal (1'000, 0xff'ff) separates digits."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_."):
        j -= 1
    return j < i and text[j].isdigit() and i + 1 < len(text) and text[i + 1].isalnum()


def strip_directives(code):
    """Directives become blanks, except the bodies of #define.

    Returns the code and the numbers (from 1) of the lines of #define bodies.
    """
    lines = code.split("\n")
    out = []
    define_lines = set()
    cont = None  # kind of the directive that the previous line continues
    for line in lines:
        kind = cont
        if kind is None:
            m = DIRECTIVE.match(line)
            kind = m.group(1) if m else None
            if kind == "define":
                head = DEFINE_HEAD.match(line)
                line = blank(line[:head.end()]) + line[head.end():] if head else blank(line)
        if kind is not None and kind != "define":
            line = blank(line)
        cont = kind if line.rstrip().endswith("\\") and kind is not None else None
        if kind == "define":
            define_lines.add(len(out) + 1)
        out.append(line)
    return "\n".join(out), define_lines


def prev_token(code, i):
    """The token that ends before position i (whitespace skipped) and its start."""
    j = i
    while j > 0 and code[j - 1].isspace():
        j -= 1
    if j == 0:
        return "", 0
    if code[j - 1].isalnum() or code[j - 1] == "_":
        k = j
        while k > 0 and (code[k - 1].isalnum() or code[k - 1] == "_"):
            k -= 1
        return code[k:j], k
    for op in ("::", "->", "&&"):
        if code[max(0, j - 2):j] == op:
            return op, j - 2
    return code[j - 1], j - 1


def next_char(code, i):
    while i < len(code) and code[i].isspace():
        i += 1
    return (code[i], i) if i < len(code) else ("", i)


def top_level_commas(code, open_paren):
    """Number of commas directly inside the parentheses that open at open_paren."""
    depth, commas = 0, 0
    for k in range(open_paren, len(code)):
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                break
        elif ch == "," and depth == 1:
            commas += 1
    return commas


def raw_use(code, m, in_define=False):
    """Whether the identifier matched by m calls or names a raw function.

    In a macro body any mention counts: the macro may stand for the call.
    """
    name = m.group(0)
    if name in STREAMS:
        return True
    if name not in RAW:
        return False
    tok, start = prev_token(code, m.start())
    if tok in (".", "->", "struct"):
        return False
    qualified = False
    if tok == "::":
        qual, qstart = prev_token(code, start)
        if qual and (qual[0].isalpha() or qual[0] == "_") and qual not in NOT_TYPES:
            if qual != "std":
                return False  # a member or another namespace's function
            tok, start = prev_token(code, qstart)
        else:
            tok, start = qual, qstart
        qualified = True
    after, at = next_char(code, m.end())
    if in_define and after != "(":
        return True
    if after == "(":
        line_start = code.rfind("\n", 0, m.start()) + 1
        if not qualified and DECL.search(code[line_start:m.start()]):
            return False  # declares a function of that name
        if name == "remove" and top_level_commas(code, at) > 0:
            return False  # the algorithm, not the file call
        return True
    if tok == "&" or tok in VALUE_BEFORE and after in VALUE_AFTER:
        # The function's address, unless the file has a variable of that name.
        return not declares_variable(code, name)
    return False


def declares_variable(code, name):
    """Whether the code declares a variable, parameter or field of that name."""
    for m in re.finditer(r"(\b\w+|>)[\s*&]*\b" + name + r"\s*(?:[=;,)\[{]|:(?!:))", code):
        if m.group(1) not in NOT_TYPES:
            return True
    return False


def find_raw(text):
    """(line number, name) of every raw use in one source text."""
    stripped = strip_comments_and_strings(text)
    code, define_lines = strip_directives(stripped)
    found = []
    for m in IDENT.finditer(code):
        lineno = code.count("\n", 0, m.start()) + 1
        if raw_use(code, m, lineno in define_lines):
            found.append((lineno, m.group(0)))
    # Directives are kept here: "#include <filesystem>" counts.
    for m in FS.finditer(stripped):
        found.append((text.count("\n", 0, m.start()) + 1, "std::filesystem"))
    return sorted(found)


def main():
    root = Path(sys.argv[1])
    bad = []
    for d in CHECKED_DIRS:
        for path in sorted((root / d).rglob("*")):
            if path.suffix not in (".c", ".cc", ".cpp", ".h", ".hpp"):
                continue
            for lineno, name in find_raw(path.read_text(errors="replace")):
                bad.append(f"{path.relative_to(root)}:{lineno}: {name}")
    if bad:
        print("raw system calls outside platform/ (use the zolsys* wrappers):")
        print("\n".join(bad))
        return 1
    print("no raw path-taking calls outside platform/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
