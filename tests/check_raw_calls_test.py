"""Cases for check_raw_calls.py: what it must find and what it must let pass.

Each case is a small source file placed in core/ of a scratch tree; the
check runs on that tree as CTest runs it on the real one.
"""
import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).with_name("check_raw_calls.py")


def run_check(tmp_path, code, name="x.cpp"):
    (tmp_path / "core").mkdir()
    (tmp_path / "core" / name).write_text(code)
    proc = subprocess.run([sys.executable, str(CHECK), str(tmp_path)],
                          capture_output=True, text=True)
    return proc.returncode, proc.stdout


FOUND = [
    ("plain call", "void f(const char *p) { unlink(p); }"),
    ("qualified call", "void f(const char *p) { ::rename(p, p); std::fopen(p, \"r\"); }"),
    ("call after a keyword", "int f(const char *p) { return ::access(p, 0); }"),
    ("call with its argument on the next line",
     "void f(const char *p) {\n    int fd = open\n        (p, 0);\n}"),
    ("function pointer", "int (*rm)(const char *) = unlink;"),
    ("address of the function", "auto mk = &::mkdir;"),
    ("function passed as an argument", "void g(const char *p) { forEach(p, remove); }"),
    ("address passed as an argument", "void f() { onExit(&unlink); }"),
    ("function returned", "auto pick() { return stat; }"),
    ("macro body", "#define ZAP(p) unlink(p)\nvoid f(const char *p) { ZAP(p); }"),
    ("macro that names the call", "#define RM unlink\nvoid f() { RM(\"x\"); }"),
    ("continued macro body", "#define ZAP(p) \\\n    do { unlink(p); } while (0)\n"),
    ("spawning through a path", "void f() { posix_spawnp(0, \"sh\", 0, 0, 0, 0); }"),
    ("exec with a search path", "void f(char **a) { execvpe(a[0], a, a); }"),
    ("directory-relative call", "void f(int d) { unlinkat(d, \"x\", 0); renameat(d, \"a\", d, \"b\"); }"),
    ("pipe without the wrapper", "void f(int *p) { pipe2(p, 0); }"),
    ("raw system call", "void f() { syscall(2, \"/etc/x\", 0); }"),
    ("C++ file stream", "#include <fstream>\nvoid f() { std::ifstream in(\"/etc/x\"); }"),
    ("file stream opened later", "void f(std::ofstream &o) { o.open(\"/x\"); }"),
    ("std::filesystem", "void f() { std::filesystem::remove(\"/x\"); }"),
    ("call after a digit separator", "int n = 1'000; void f() { unlink(\"x\"); }"),
    ("call after a raw string", "const char *s = R\"(say \"hi\")\"; void f() { unlink(\"x\"); }"),
    ("call in a header", "inline void f(const char *p) { chmod(p, 0); }"),
]

PASSES = [
    ("wrappers", "void f(const char *p) { zolsysUnlink(p); zolsysOpen(p, 0); }"),
    ("member calls", "void f(Db *db, Io &io) { db->open(0); io.stat(0); io.link(); }"),
    ("declaration of a member", "struct Io { int open(const char *p); void stat(); };"),
    ("definition of a member", "int Reader::open(const char *p) { return 0; }"),
    ("member returning a fixed-width type",
     "class R { int32_t link(const void *o) { return 1; } uint64_t unlink(); };"),
    ("call into another namespace", "void f() { cache::stat(\"x\"); pkg::remove(\"y\"); }"),
    ("algorithm remove", "void f(std::vector<int> &v) { v.erase(std::remove(v.begin(), v.end(), 0), v.end()); }"),
    ("struct stat", "void f() { struct stat st; g(sizeof(struct stat), &st); }"),
    ("names in strings and comments", "// unlink(p) here\nconst char *s = \"rename(a, b)\"; /* open(x) */"),
    ("names inside longer names", "void f() { my_open(1); openFile(2); fopen_s(3); statistics(4); }"),
    ("designated initializer", "Ops ops = { .open = fdOpen, .stat = fdStat };"),
    ("include lines", "#include <sys/stat.h>\n#include <unistd.h>\n#if defined(open)\n#endif\n"),
    ("a variable that is named like a call", "void f() { bool link = true; if (link) g(); }"),
    ("a loop variable that is named like a call",
     "void f(V &v) { for (auto &open : v) if (open == x) g(&open); }"),
]


@pytest.mark.parametrize("what,code", FOUND, ids=[c[0] for c in FOUND])
def test_found(tmp_path, what, code):
    rc, out = run_check(tmp_path, code, "x.h" if "header" in what else "x.cpp")
    assert rc == 1, f"not found: {what}\n{out}"


@pytest.mark.parametrize("what,code", PASSES, ids=[c[0] for c in PASSES])
def test_passes(tmp_path, what, code):
    rc, out = run_check(tmp_path, code)
    assert rc == 0, f"false alarm: {what}\n{out}"


def test_names_file_and_line(tmp_path):
    rc, out = run_check(tmp_path, "\n\nvoid f() {\n  unlink(\"x\");\n}\n")
    assert rc == 1
    assert "core/x.cpp:4: unlink" in out
