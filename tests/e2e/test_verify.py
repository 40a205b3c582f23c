"""Verification of installed packages against the files on disk.

The packages are recorded with zol_dbadd and their files written into the
sandbox by the test, exactly as the package describes them; each case then
changes something and reads the verify lines.
"""
import grp
import os
import pwd
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402
from test_query import install_db  # noqa: E402

USER = pwd.getpwuid(os.getuid()).pw_name
GROUP = grp.getgrgid(os.getgid()).gr_name
MTIME = 1700000000


def f(path, *args, **kw):
    kw.setdefault("user", USER)
    kw.setdefault("group", GROUP)
    kw.setdefault("mtime", MTIME)
    return File("/@unixroot" + path, *args, **kw)


HELLO = Pkg("hello", "1.0", "1", files=[
    f("/usr/bin/hello", b"#!/bin/sh\necho hi\n", mode=0o755),
    f("/etc/hello.conf", "greeting=hi\n", config=True),
    f("/usr/share/hello", kind="dir"),
    f("/usr/share/hello/optional", "maybe\n", missingok=True),
    f("/usr/bin/hi", kind="symlink", target="hello"),
])
OTHER = Pkg("other", "1.0", "1", files=[f("/etc/hello.conf", "greeting=hi\n", config=True)])


def materialize(sandbox, pkg):
    for fl in pkg.files:
        p = sandbox.path(fl.path[len("/@unixroot"):])
        p.parent.mkdir(parents=True, exist_ok=True)
        if fl.kind == "dir":
            p.mkdir(exist_ok=True)
        elif fl.kind == "symlink":
            os.symlink(fl.target, p)
        else:
            p.write_bytes(fl.content)
        if fl.kind != "symlink":
            os.chmod(p, fl.mode & 0o7777)
            os.utime(p, (fl.mtime, fl.mtime))
        else:
            os.utime(p, (fl.mtime, fl.mtime), follow_symlinks=False)


@pytest.fixture
def box(sandbox):
    install_db(sandbox, HELLO)
    materialize(sandbox, HELLO)
    return sandbox


def lines(res):
    return res.out.splitlines()


def test_untouched_package_verifies(box):
    res = box.run("-V", "hello")
    assert (res.out, res.err, res.rc) == ("", "", 0)
    res = box.run("-Vv", "hello")
    assert lines(res) == [".........  c /@unixroot/etc/hello.conf",
                          ".........    /@unixroot/usr/bin/hello",
                          ".........    /@unixroot/usr/bin/hi",
                          ".........    /@unixroot/usr/share/hello",
                          ".........    /@unixroot/usr/share/hello/optional"]


def test_changed_configuration_file(box):
    box.write("/etc/hello.conf", "greeting=hello there\n")
    res = box.run("-V", "hello")
    assert lines(res) == ["S.5....T.  c /@unixroot/etc/hello.conf"]
    assert res.rc == 1


CHANGES = [
    # (what to do in the root, verify lines, exit status)
    ("rm usr/bin/hello", ["missing     /@unixroot/usr/bin/hello"], 1),
    ("rm usr/share/hello/optional", [], 0),
    ("chmod usr/bin/hello 0700", [".M.......    /@unixroot/usr/bin/hello"], 1),
    ("relink usr/bin/hi elsewhere", ["....L....    /@unixroot/usr/bin/hi"], 1),
    ("touch usr/bin/hello", [".......T.    /@unixroot/usr/bin/hello"], 1),
    ("touch usr/share/hello", [], 0),
]


def apply(box, change):
    op, rel, *rest = change.split()
    p = box.path(rel)
    if op == "rm":
        p.unlink()
    elif op == "chmod":
        os.chmod(p, int(rest[0], 8))
    elif op == "relink":
        p.unlink()
        os.symlink(rest[0], p)
    elif op == "touch":
        os.utime(p, (MTIME + 100, MTIME + 100))


@pytest.mark.parametrize("change,out,rc", CHANGES, ids=[c for c, *_ in CHANGES])
def test_changes(box, change, out, rc):
    apply(box, change)
    res = box.run("-V", "hello")
    assert (lines(res), res.rc) == (out, rc)


def test_missing_ok_file_shows_when_verbose(box):
    apply(box, "rm usr/share/hello/optional")
    res = box.run("-Vv", "hello")
    assert "missing     /@unixroot/usr/share/hello/optional" in lines(res)
    assert res.rc == 1


def test_nofiles_and_all(box):
    box.write("/etc/hello.conf", "changed\n")
    res = box.run("-V", "--nofiles", "hello")
    assert (res.out, res.rc) == ("", 0)
    res = box.run("-Va")
    assert lines(res) == ["S.5....T.  c /@unixroot/etc/hello.conf"]
    assert res.rc == 1
    res = box.run("-V", "nosuch")
    assert (lines(res), res.rc) == (["package nosuch is not installed"], 1)


def test_time_shared_by_two_packages_passes(box):
    install_db(box, OTHER)
    os.utime(box.path("etc/hello.conf"), (MTIME + 5, MTIME + 5))
    res = box.run("-V", "hello")
    assert (res.out, res.rc) == ("", 0)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(box):
    os.chmod(box.path("etc/hello.conf"), 0)
    res = box.run("-V", "hello")
    assert lines(res) == [".M?......  c /@unixroot/etc/hello.conf"]


def test_program_name_zolverify(box, tmp_path):
    prog = tmp_path / "zolverify"
    os.symlink(os.environ.get("ZOL_S", "zol_s"), prog)
    box.write("/etc/hello.conf", "changed\n")
    res = box.run("hello", program=str(prog))
    assert lines(res) == ["S.5....T.  c /@unixroot/etc/hello.conf"]
    assert res.rc == 1


SCRIPTED = Pkg("scripted", "1.0", "1", scripts={"verify": "echo verify ran; exit 1"})


def test_verify_script_runs_for_an_installed_package(sandbox):
    install_db(sandbox, SCRIPTED)
    res = sandbox.run("-V", "scripted")
    assert res.out == "verify ran\n"
    assert res.err == "warning: %verify(scripted-1.0-1.i386) scriptlet failed, exit status 1\n"


def test_verify_script_of_a_package_file_is_skipped(sandbox):
    # A package file has been checked by nobody: its script must not run.
    path = sandbox.path("/pkgs/scripted.zol")
    path.parent.mkdir(parents=True, exist_ok=True)
    SCRIPTED.write(path)
    res = sandbox.run("-Vp", "--nodeps", "/@unixroot/pkgs/scripted.zol")
    assert "verify ran" not in res.out
    assert "verify script of a package that is not installed skipped" in res.err
    assert res.rc == 0, res.err


DEVICE = Pkg("devnode", "1.0", "1", files=[f("/dev/null0", kind="chr", mode=0o600,
                                                 rdev=(1 << 8) | 3)])


@pytest.mark.skipif(os.geteuid() != 0, reason="device nodes need privilege")
@pytest.mark.parametrize("major,minor,out", [
    (1, 3, []),
    (1, 5, ["...D.....    /@unixroot/dev/null0"]),
    # The package keeps 8 bits of each: the disk's number compares in that form.
    (257, 3, []),
])
def test_device_numbers(sandbox, major, minor, out):
    install_db(sandbox, DEVICE)
    p = sandbox.path("/dev/null0")
    p.parent.mkdir(parents=True, exist_ok=True)
    os.mknod(p, 0o600 | 0o020000, os.makedev(major, minor))
    os.utime(p, (MTIME, MTIME))
    res = sandbox.run("-V", "devnode")
    assert (lines(res), res.rc) == (out, 1 if out else 0)
