"""--rebuilddb and --verifydb as an administrator runs them: records are
renumbered, the database moves between Berkeley DB and SQLite, a leftover
rebuild directory is refused, and a damaged index file fails the check."""
import os
import sqlite3
import struct
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))

sys.path.insert(0, str(Path(__file__).resolve().parent))

import hdrblob  # noqa: E402
import test_database as tdb  # noqa: E402
from zolpkg import File, Pkg  # noqa: E402

DBDIR = "/var/lib/zol"
ZOL_DBADD = os.environ.get("ZOL_DBADD", "")
QF = ["--qf", "%{NAME} %{DBINSTANCE}\n"]
SQLITE = ["--define", "_dbapi 4"]


def record(sandbox, names, dbapi=3):
    """Records packages named names (each with one file) in the database."""
    paths = []
    for n in names:
        p = sandbox.path("/pkgs/%s.zol" % n)
        p.parent.mkdir(parents=True, exist_ok=True)
        Pkg(n, files=[File("/usr/bin/" + n, b"#!/bin/sh\n", mode=0o755)]).write(str(p))
        paths.append("/@unixroot/pkgs/%s.zol" % n)
    # zol_dbadd reads the back end from the macro files.
    sandbox.write("/etc/zol/macros", "%%_dbapi %d\n" % dbapi)
    proc = subprocess.run([ZOL_DBADD, "/@unixroot", *paths], env=sandbox.env, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    sandbox.path("/etc/zol/macros").unlink()


def query_all(sandbox, *extra):
    out, err, rc = sandbox.run("-qa", *QF, *extra)
    assert rc == 0, err
    return sorted(out.splitlines(), key=lambda l: int(l.split()[1]))


def gapped(sandbox):
    """Packages at records 2, 5 and 9 (the rest erased long ago) and a
    header without a build time at 7, written with the library's tools."""
    le = lambda n: struct.pack("<I", n)
    bad = hdrblob.build({"region": 63, "entries": [
        [1000, "STRING", "nobuildtime"], [1001, "STRING", "1"], [1002, "STRING", "1"],
        [1022, "STRING", "x86_64"], [1051, "STRING", "os2"]]})
    tdb.load(sandbox, "Packages", [(le(0), le(9)), (le(2), tdb.blob("a")), (le(5), tdb.blob("b")),
                                   (le(7), bad), (le(9), tdb.blob("c"))])
    tdb.load(sandbox, "Name", [(b"a", le(2) + le(0)), (b"b", le(5) + le(0)), (b"c", le(9) + le(0)),
                               (b"gone", le(4) + le(0))])


def test_records_are_renumbered_and_a_bad_header_skipped(sandbox):
    gapped(sandbox)
    assert query_all(sandbox) == ["a 2", "b 5", "nobuildtime 7", "c 9"]
    out, err, rc = sandbox.run("--rebuilddb")
    assert (out, err, rc) == ("", "error: header #7 in the database is bad -- skipping.\n", 0)
    assert query_all(sandbox) == ["a 1", "b 2", "c 3"]
    # The stale name went with the old index.
    out, err, rc = sandbox.run("-q", "gone")
    assert (out, rc) == ("package gone is not installed\n", 1)
    assert sorted(os.listdir(sandbox.path("/var/lib"))) == ["zol"]
    assert not list(sandbox.path(DBDIR).glob("__db.*"))
    assert not sandbox.path(DBDIR + "/.rebuilddb").exists()
    out, err, rc = sandbox.run("--verifydb")
    assert (out, err, rc) == ("", "", 0)


def test_berkeley_db_to_sqlite_and_back(sandbox):
    record(sandbox, ["foo", "bar", "baz"])
    out, err, rc = sandbox.run("--rebuilddb", "--define", "_dbapi_rebuild 4")
    assert (out, err, rc) == ("", "", 0)
    assert query_all(sandbox, *SQLITE) == ["foo 1", "bar 2", "baz 3"]
    out, err, rc = sandbox.run("--verifydb", *SQLITE)
    assert (out, err, rc) == ("", "", 0)
    # What the files hold, as SQLite itself shows it.
    db = sqlite3.connect(str(sandbox.path(DBDIR + "/Name")))
    assert db.execute("SELECT sql FROM sqlite_master WHERE name='Name'").fetchone() == \
        ('CREATE TABLE "Name" (key text UNIQUE, value blob)',)
    assert db.execute("SELECT endian FROM db_info").fetchall() == [("68",)]
    assert [(k, len(v)) for k, v in db.execute("SELECT key, value FROM Name ORDER BY key")] == \
        [("bar", 8), ("baz", 8), ("foo", 8)]
    db.close()
    db = sqlite3.connect(str(sandbox.path(DBDIR + "/Packages")))
    assert db.execute("SELECT value FROM Packages WHERE key=0").fetchone() == (struct.pack("<I", 3),)
    assert [k for (k,) in db.execute("SELECT key FROM Packages ORDER BY key")] == [0, 1, 2, 3]
    db.close()
    # And back again to Berkeley DB.
    out, err, rc = sandbox.run("--rebuilddb", *SQLITE, "--define", "_dbapi_rebuild 3")
    assert (out, err, rc) == ("", "", 0)
    assert query_all(sandbox) == ["foo 1", "bar 2", "baz 3"]
    assert subprocess.run(["db5.3_verify", "-q", str(sandbox.path(DBDIR + "/Name"))]).returncode == 0


def test_a_leftover_rebuild_directory_is_refused(sandbox):
    record(sandbox, ["foo"])
    sandbox.path("/var/lib/zolnew").mkdir(parents=True)
    out, err, rc = sandbox.run("--rebuilddb", "--define", "_dbpath_rebuild /@unixroot/var/lib/zolnew")
    assert (out, err, rc) == ("", "error: temporary database /@unixroot/var/lib/zolnew already exists\n", 1)
    assert query_all(sandbox) == ["foo 1"]


@pytest.mark.parametrize("dbapi", [3, 4])
def test_verifydb_fails_on_a_damaged_index(sandbox, dbapi):
    record(sandbox, ["foo", "bar"], dbapi=dbapi)
    define = ["--define", "_dbapi %d" % dbapi]
    out, err, rc = sandbox.run("--verifydb", *define)
    assert (out, err, rc) == ("", "", 0)
    name = sandbox.path(DBDIR + "/Name")
    name.write_bytes(b"\x5a" * name.stat().st_size)
    out, err, rc = sandbox.run("--verifydb", *define)
    assert rc != 0
    assert "Name" in err


def test_two_writers_at_once_on_sqlite_both_succeed(sandbox):
    """Two processes record packages into one SQLite database at the same
    time; both finish, every package is there once, and a rebuild after
    them numbers them densely."""
    names = {w: ["w%d-%02d" % (w, i) for i in range(8)] for w in (0, 1)}
    for w in (0, 1):
        for n in names[w]:
            p = sandbox.path("/pkgs/%s.zol" % n)
            p.parent.mkdir(parents=True, exist_ok=True)
            Pkg(n, files=[File("/usr/share/w/%s" % n, b"x"), File("/usr/share/w/shared", b"s")]).write(str(p))
    sandbox.write("/etc/zol/macros", "%_dbapi 4\n")
    procs = [subprocess.Popen([ZOL_DBADD, "/@unixroot", *["/@unixroot/pkgs/%s.zol" % n for n in names[w]]],
                              env=sandbox.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for w in (0, 1)]
    for p in procs:
        out, err = p.communicate(timeout=300)
        assert p.returncode == 0, err
    got = query_all(sandbox)
    assert sorted(l.split()[0] for l in got) == sorted(names[0] + names[1])
    assert sorted(int(l.split()[1]) for l in got) == list(range(1, 17))
    out, err, rc = sandbox.run("-qf", "/usr/share/w/shared")
    assert (len(out.splitlines()), rc) == (16, 0), err
    out, err, rc = sandbox.run("--rebuilddb", "--define", "_dbapi_rebuild 4")
    assert (out, err, rc) == ("", "", 0)
    assert [int(l.split()[1]) for l in query_all(sandbox)] == list(range(1, 17))
