"""Dependencies of package files as a user queries them: each file's own
provides and requirements, and a package whose dependency arrays do not
line up."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402

DEPENDSDICT, FILEDEPENDSX, FILEDEPENDSN = 1145, 1143, 1144
REQUIREVERSION = 1050


def entry(letter, pos):
    return (ord(letter) << 24) | pos


# Files sorted by path: /usr/bin/tool, /usr/lib/libtool.so.
TOOL = Pkg("tool", "2.0", "1",
           files=[File("/usr/bin/tool", b"\x7fELF tool", mode=0o755),
                  File("/usr/lib/libtool.so", b"\x7fELF lib")],
           requires=[("libc.so.6", ">=", "2.3"), ("libtool.so", "", "")],
           provides=[("libtool.so", "=", "2.0")],
           self_provide=False,
           extra=[[DEPENDSDICT, "INT32", [entry("R", 0), entry("R", 1), entry("P", 0), entry("R", 0)]],
                  [FILEDEPENDSX, "INT32", [0, 2]],
                  [FILEDEPENDSN, "INT32", [2, 2]]])

QF = "[%{FILENAMES}: provides '%{FILEPROVIDE}' requires '%{FILEREQUIRE}'\n]"


def test_per_file_dependencies(sandbox):
    TOOL.write(sandbox.path("/pkgs/tool.zol"))
    res = sandbox.run("-qp", "--qf", QF, "/@unixroot/pkgs/tool.zol")
    assert res.rc == 0, res.err
    assert "malformed" not in res.err
    assert res.out.splitlines() == [
        "/usr/bin/tool: provides '' requires 'libc.so.6 >= 2.3 libtool.so'",
        "/usr/lib/libtool.so: provides 'libtool.so = 2.0' requires 'libc.so.6 >= 2.3'",
    ]


def test_mismatched_dependency_arrays_name_nothing(sandbox):
    bad = Pkg("bad", "1", "1", files=[File("/usr/bin/bad", b"x")],
              requires=[("a", ">=", "1"), ("b", "", "")],
              extra=[[DEPENDSDICT, "INT32", [entry("R", 0), entry("R", 1)]],
                     [FILEDEPENDSX, "INT32", [0]], [FILEDEPENDSN, "INT32", [2]]])
    # One version for two names: the requirements cannot be read.
    entries = bad.header_entries()
    bad.header_entries = lambda: [[t, ty, ["1"]] if t == REQUIREVERSION else [t, ty, v]
                                  for t, ty, v in entries]
    bad.write(sandbox.path("/pkgs/bad.zol"))
    res = sandbox.run("-qp", "--qf", "[%{FILENAMES}: '%{FILEREQUIRE}'\n]", "/@unixroot/pkgs/bad.zol")
    assert res.out == "/usr/bin/bad: ''\n"
    assert "error: package bad-1-1.i386 has malformed Requires dependencies\n" in res.err


def test_dependency_debug_traces_sets(sandbox):
    TOOL.write(sandbox.path("/pkgs/tool.zol"))
    res = sandbox.run("-qp", "--zoldsdebug", "--qf", "[%{FILEREQUIRE}\n]", "/@unixroot/pkgs/tool.zol")
    assert res.rc == 0, res.err
    lines = res.err.splitlines()
    made = [ln for ln in lines if ln.startswith("--> ds ") and ln.endswith(" ++ 1 Requires")]
    freed = [ln for ln in lines if ln.startswith("*** ds ") and ln.endswith("\tRequires[2]")]
    assert made and freed, res.err
