"""Queries of installed packages and package files, as a user runs them.

Packages of this system install below "/@unixroot", so their file paths
begin with it.

Installed packages are recorded in the sandbox's database by zol_dbadd
(the headers only, no files), so that every query source can be checked
against a known database.
"""
import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402

ZOL_DBADD = os.environ.get("ZOL_DBADD", str(Path(os.environ.get("ZOL_BINARY_DIR", "build-test"))
                                          / "tests" / "zol_dbadd"))

HELLO = Pkg("hello", "1.0", "1",
            files=[File("/@unixroot/usr/bin/hello", b"#!/bin/sh\necho hi\n", mode=0o755, mtime=1700000000),
                   File("/@unixroot/etc/hello.conf", "greeting=hi\n", config=True, mtime=1700000000),
                   File("/@unixroot/usr/share/doc/hello/README", "read me\n", doc=True, mtime=1700000000),
                   File("/@unixroot/usr/share/hello", kind="dir", mtime=1700000000),
                   File("/@unixroot/usr/bin/hi", kind="symlink", target="hello", mtime=1700000000)],
            requires=[("libgreet", ">=", "2.0")],
            provides=[("greeter", "=", "1.0")],
            group="Applications/Text")
LIBGREET = Pkg("libgreet", "2.1", "3", files=[File("/@unixroot/usr/lib/libgreet.so", b"\x7fELF")],
               group="System/Libraries")
EMPTY = Pkg("empty", "0.1", "1")


def install_db(sandbox, *pkgs):
    paths = []
    for p in pkgs:
        path = sandbox.path(f"/pkgs/{p.name}-{p.version}-{p.release}.zol")
        path.parent.mkdir(parents=True, exist_ok=True)
        p.write(path)
        paths.append(str(path))
    res = subprocess.run([ZOL_DBADD, "/@unixroot", *paths], env=sandbox.env,
                         capture_output=True, text=True)
    assert res.returncode == 0, res.stderr


@pytest.fixture
def db(sandbox):
    install_db(sandbox, HELLO, LIBGREET, EMPTY)
    return sandbox


NAMES = [
    # (arguments, stdout lines, stderr lines, exit status)
    (["-q", "hello"], ["hello-1.0-1.i386"], [], 0),
    (["-q", "hello-1.0"], ["hello-1.0-1.i386"], [], 0),
    (["-q", "hello-1.0-1"], ["hello-1.0-1.i386"], [], 0),
    (["-q", "nosuch"], ["package nosuch is not installed"], [], 1),
    (["-q", "hello", "nosuch", "alsonot"],
     ["hello-1.0-1.i386", "package nosuch is not installed", "package alsonot is not installed"],
     [], 2),
    (["-q", "--qf", "%{NAME} %{GROUP}\\n", "libgreet"], ["libgreet System/Libraries"], [], 0),
    (["-qf", "/@unixroot/usr/bin/hello"], ["hello-1.0-1.i386"], [], 0),
    (["-qf", "/@unixroot/usr/lib/libgreet.so"], ["libgreet-2.1-3.i386"], [], 0),
    (["-qf", "/@unixroot/etc"], ["file /@unixroot/etc is not owned by any package"], [], 1),
    (["-qf", "/no/such/file"], [], ["error: file /no/such/file: No such file or directory"], 1),
    (["-qg", "System/Libraries"], ["libgreet-2.1-3.i386"], [], 0),
    (["-qg", "Games"], ["group Games does not contain any packages"], [], 1),
    (["-q", "--whatprovides", "greeter"], ["hello-1.0-1.i386"], [], 0),
    (["-q", "--whatprovides", "nothing"], ["no package provides nothing"], [], 1),
    (["-q", "--whatrequires", "libgreet"], ["hello-1.0-1.i386"], [], 0),
    (["-q", "--whatrequires", "hello"], ["no package requires hello"], [], 1),
    (["-q", "--triggeredby", "hello"], ["no package triggers hello"], [], 1),
    (["-q", "--querybynumber", "1"], ["hello-1.0-1.i386"], [], 0),
    (["-q", "--querybynumber", "12abc"], [], ["error: invalid package number: 12abc"], 1),
    (["-q", "--querybynumber", "4294967296"], [],
     ["error: invalid package number: 4294967296"], 1),
    (["-q", "--querybynumber", "--", "-1"], [], ["error: invalid package number: -1"], 1),
    (["-q", "--querybynumber", "99"], [], ["error: record 99 could not be read"], 1),
    (["-q", "--pkgid", "0" * 31], [], ["error: malformed pkgid: " + "0" * 31], 1),
    (["-q", "--pkgid", "0" * 32 + "zz"], ["no package matches pkgid: " + "0" * 32 + "zz"], [], 1),
    (["-q", "--hdrid", "a" * 39], [], ["error: malformed hdrid: " + "a" * 39], 1),
    (["-q", "--fileid", "0" * 48], [], ["error: malformed fileid: " + "0" * 48], 1),
    (["-q", "--fileid", "0" * 32], ["no package matches fileid: " + "0" * 32], [], 1),
    (["-q", "--tid", "x"], [], ["error: malformed tid: x"], 1),
    (["-q", "--tid", "4294967296"], [], ["error: malformed tid: 4294967296"], 1),
    (["-q", "--tid", "--", "-1"], [], ["error: malformed tid: -1"], 1),
    (["-q", "--tid", "7"], ["no package matches tid: 7"], [], 1),
    (["-q", "--hdrid", "a" * 40], ["no package matches hdrid: " + "a" * 40], [], 1),
]


@pytest.mark.parametrize("args,out,err,rc", NAMES, ids=[" ".join(a) for a, *_ in NAMES])
def test_query_sources(db, args, out, err, rc):
    res = db.run(*args)
    assert (res.out.splitlines(), res.err.splitlines(), res.rc) == (out, err, rc)


def test_query_all_and_selectors(db):
    res = db.run("-qa")
    assert sorted(res.out.splitlines()) == ["empty-0.1-1.i386", "hello-1.0-1.i386",
                                            "libgreet-2.1-3.i386"]
    assert res.rc == 0
    res = db.run("-qa", "lib*")
    assert res.out.splitlines() == ["libgreet-2.1-3.i386"]
    res = db.run("-qa", "group=System/*")
    assert res.out.splitlines() == ["libgreet-2.1-3.i386"]
    res = db.run("-qa", "nosuchtag=x")
    assert res.err.splitlines() == ['error: unknown tag: "nosuchtag"']
    assert res.rc != 0


def test_listings(db):
    res = db.run("-ql", "hello")
    assert res.out.splitlines() == ["/@unixroot/etc/hello.conf", "/@unixroot/usr/bin/hello",
                                    "/@unixroot/usr/bin/hi",
                                    "/@unixroot/usr/share/doc/hello/README",
                                    "/@unixroot/usr/share/hello"]
    assert db.run("-qc", "hello").out.splitlines() == ["/@unixroot/etc/hello.conf"]
    assert db.run("-qd", "hello").out.splitlines() == ["/@unixroot/usr/share/doc/hello/README"]
    assert db.run("-ql", "empty").out.splitlines() == ["(contains no files)"]
    states = db.run("-qs", "libgreet").out.splitlines()
    assert states == ["(no state)    /@unixroot/usr/lib/libgreet.so"]


def test_dump_and_long_listing(db):
    res = db.run("-q", "--dump", "libgreet")
    md5 = hashlib.md5(b"\x7fELF").hexdigest()
    assert res.out.splitlines() == [f"/@unixroot/usr/lib/libgreet.so 4 1700000000 {md5} 0100644 root root 0 0 0 X"]
    res = db.run("-qlv", "hello")
    lines = res.out.splitlines()

    def line(perms, nlink, size, name):
        return "%s %4d %-8s%-8s %10s %s %s" % (perms, nlink, "root", "root", "%20d" % size,
                                             "Nov 14  2023", name)
    assert lines[0] == line("-rw-r--r--", 1, 12, "/@unixroot/etc/hello.conf")
    assert lines[2] == line("lrwxrwxrwx", 1, 5, "/@unixroot/usr/bin/hi -> hello")
    assert lines[4] == line("drwxr-xr-x", 2, 0, "/@unixroot/usr/share/hello")


def test_package_files_and_manifests(sandbox):
    HELLO.write(sandbox.path("/pkgs/hello.zol"))
    LIBGREET.write(sandbox.path("/pkgs/libgreet.zol"))
    res = sandbox.run("-qp", "/@unixroot/pkgs/hello.zol")
    assert (res.out, res.rc) == ("hello-1.0-1.i386\n", 0)
    sandbox.write("/pkgs/list.txt", "/@unixroot/pkgs/hello.zol\n/@unixroot/pkgs/libgreet.zol\n")
    res = sandbox.run("-qp", "/@unixroot/pkgs/list.txt")
    assert res.out.splitlines() == ["hello-1.0-1.i386", "libgreet-2.1-3.i386"]
    res = sandbox.run("-qp", "--nomanifest", "/@unixroot/pkgs/list.txt")
    assert res.rc == 1 and res.out == ""
    res = sandbox.run("-qp", "/@unixroot/pkgs/missing.zol")
    assert res.rc == 1
    assert res.err.startswith("error: open of /@unixroot/pkgs/missing.zol failed: ")
    assert "manifest" not in res.err
    sandbox.write("/pkgs/junk.txt", "")
    res = sandbox.run("-qp", "/@unixroot/pkgs/junk.txt")
    assert res.rc == 1
    assert "error: /@unixroot/pkgs/junk.txt: not an zol package (or package manifest)" in res.err


def test_walk_reads_only_package_files(sandbox):
    HELLO.write(sandbox.path("/pkgs/a/hello.zol"))
    LIBGREET.write(sandbox.path("/pkgs/a/sub/libgreet.zol"))
    sandbox.write("/pkgs/a/notes.txt", "not a package")
    res = sandbox.run("-q", "--ftswalk", "/@unixroot/pkgs/a")
    assert sorted(res.out.splitlines()) == ["hello-1.0-1.i386", "libgreet-2.1-3.i386"]
    assert res.rc == 0


def test_walk_skips_what_is_no_regular_file(sandbox):
    # Named like a package, but a directory or a dangling link: not read,
    # not counted.
    HELLO.write(sandbox.path("/pkgs/b/hello.zol"))
    sandbox.path("/pkgs/b/dir.zol").mkdir()
    os.symlink("nowhere.zol", sandbox.path("/pkgs/b/dangling.zol"))
    res = sandbox.run("-q", "--ftswalk", "/@unixroot/pkgs/b")
    assert (res.out, res.rc) == ("hello-1.0-1.i386\n", 0)


def test_operands_are_not_macro_expanded(sandbox, tmp_path):
    marker = tmp_path / "ran"
    name = "%(touch " + str(marker) + ").zol"
    HELLO.write(sandbox.path("/pkgs/w/" + name))
    res = sandbox.run("-q", "--ftswalk", "/@unixroot/pkgs/w")
    assert res.out == "hello-1.0-1.i386\n"
    res = sandbox.run("-qp", "/@unixroot/pkgs/w/" + name)
    assert res.out == "hello-1.0-1.i386\n"
    res = sandbox.run("-qf", "%(touch " + str(marker) + ")")
    assert not marker.exists()


def test_transaction_hands_out_package_files_in_dependency_order(sandbox):
    app = Pkg("app", "1", "1", requires=[("libgreet", "", "")])
    app.write(sandbox.path("/pkgs/app.zol"))
    LIBGREET.write(sandbox.path("/pkgs/libgreet.zol"))
    res = sandbox.run("-qp", "--transaction", "/@unixroot/pkgs/app.zol",
                      "/@unixroot/pkgs/libgreet.zol")
    assert (res.out.splitlines(), res.rc) == (["libgreet-2.1-3.i386", "app-1-1.i386"], 0)
    # Alone, app misses what it needs: reported when verbose, still shown.
    res = sandbox.run("-qpv", "--transaction", "/@unixroot/pkgs/app.zol")
    assert "Failed dependencies:" in res.err + res.out
    assert "app-1-1.i386" in res.out
