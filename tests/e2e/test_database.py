"""The package database as zol_s uses it: created by --initdb, read by
queries, its files checked with the Berkeley DB tools. Databases with
packages are written here with those tools (db5.3_load) from header blobs
of the independent Python writer, in the layout the program stores."""
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))

import hdrblob  # noqa: E402

DBDIR = "/var/lib/zol"


def blob(name, version="1.0", release="1"):
    return hdrblob.build({"region": 63, "entries": [
        [1000, "STRING", name], [1001, "STRING", version], [1002, "STRING", release],
        [1006, "INT32", 1700000000], [1022, "STRING", "x86_64"], [1051, "STRING", "os2"],
    ]})


def load(sandbox, index, pairs, lorder=None):
    """Writes a hash database of (key bytes, value bytes) with db5.3_load."""
    lines = ["VERSION=3", "format=bytevalue", "type=hash", "HEADER=END"]
    for k, v in pairs:
        lines += [" " + k.hex(), " " + v.hex()]
    lines.append("DATA=END")
    path = sandbox.path(DBDIR + "/" + index)
    path.parent.mkdir(parents=True, exist_ok=True)
    opts = ["-c", "db_lorder=%d" % lorder] if lorder else []
    subprocess.run(["db5.3_load", *opts, str(path)], input=("\n".join(lines) + "\n").encode(), check=True)


def install(sandbox, packages, big_endian=False):
    """Packages and Name for (name, version, release) triples, numbered from
    1, as a machine of the given byte order writes them."""
    le = lambda n: struct.pack(">I" if big_endian else "<I", n)
    records = [(le(0), le(len(packages)))]
    names = {}
    for i, (n, v, r) in enumerate(packages, start=1):
        records.append((le(i), blob(n, v, r)))
        names.setdefault(n.encode(), b"")
        names[n.encode()] += le(i) + le(0)
    lorder = 4321 if big_endian else None
    load(sandbox, "Packages", records, lorder)
    load(sandbox, "Name", list(names.items()), lorder)


def test_initdb_creates_the_package_index(sandbox):
    out, err, rc = sandbox.run("--initdb")
    assert (out, err, rc) == ("", "", 0)
    packages = sandbox.path(DBDIR + "/Packages")
    assert packages.is_file()
    assert subprocess.run(["db5.3_verify", "-q", str(packages)]).returncode == 0
    # The environment went away with the program.
    assert not list(sandbox.path(DBDIR).glob("__db.*"))


def test_queries_read_a_database(sandbox):
    install(sandbox, [("foo", "1.0", "1"), ("bar", "2.1", "3"), ("foo", "1.1", "1")])
    out, err, rc = sandbox.run("-qa")
    assert rc == 0, err
    assert sorted(out.splitlines()) == ["bar-2.1-3.x86_64", "foo-1.0-1.x86_64", "foo-1.1-1.x86_64"]
    out, err, rc = sandbox.run("-q", "foo")
    assert (sorted(out.splitlines()), rc) == (["foo-1.0-1.x86_64", "foo-1.1-1.x86_64"], 0)
    for label in ("bar-2.1-3", "bar-2.1", "bar"):
        out, err, rc = sandbox.run("-q", label)
        assert (out, rc) == ("bar-2.1-3.x86_64\n", 0), label
    out, err, rc = sandbox.run("-q", "baz")
    assert (out, rc) == ("package baz is not installed\n", 1)


def test_a_database_of_the_other_byte_order(sandbox):
    install(sandbox, [("foo", "1.0", "1"), ("bar", "2.1", "3"), ("foo", "1.1", "1")], big_endian=True)
    out, err, rc = sandbox.run("-qa")
    assert (sorted(out.splitlines()), rc) == (["bar-2.1-3.x86_64", "foo-1.0-1.x86_64", "foo-1.1-1.x86_64"], 0), err
    out, err, rc = sandbox.run("-q", "foo-1.1")
    assert (out, rc) == ("foo-1.1-1.x86_64\n", 0), err
    # Record numbers are read in the file's byte order.
    out, err, rc = sandbox.run("-q", "--qf", "%{NAME} %{DBINSTANCE}\n", "foo", "bar")
    assert (sorted(out.splitlines()), rc) == (["bar 2", "foo 1", "foo 3"], 0), err


def test_labels_with_epoch_and_architecture(sandbox):
    install(sandbox, [("bar", "2.1", "3"), ("bar", "2.2", "1")])
    cases = [
        ("bar(2.1-3).x86_64", "bar-2.1-3.x86_64\n", 0),
        ("bar(0:2.1-3)", "bar-2.1-3.x86_64\n", 0),
        ("bar-2.2", "bar-2.2-1.x86_64\n", 0),
        ("bar.x86_64", "bar-2.1-3.x86_64\nbar-2.2-1.x86_64\n", 0),
        ("bar(2.1-3).i386", "package bar(2.1-3).i386 is not installed\n", 1),
        ("bar-2.1-9", "package bar-2.1-9 is not installed\n", 1),
    ]
    for label, want, status in cases:
        out, err, rc = sandbox.run("-q", label)
        assert (out, rc) == (want, status), (label, err)


def test_a_closed_pipe_ends_the_query_with_status_1(sandbox):
    install(sandbox, [("p%05d" % i, "1.0", "1") for i in range(6000)])
    from sandbox import ZOL_S
    proc = subprocess.run(["bash", "-c", "'%s' -qa | head -1 >/dev/null; exit ${PIPESTATUS[0]}" % ZOL_S],
                          env=sandbox.env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 1, proc.stderr
    assert "Sanitizer" not in proc.stderr


def test_indexes_never_created_answer_nothing_found(sandbox):
    # --initdb makes only the package index; readers find the rest empty.
    assert sandbox.run("--initdb").rc == 0
    assert tuple(sandbox.run("-qa")) == ("", "", 0)
    assert tuple(sandbox.run("-q", "foo")) == ("package foo is not installed\n", "", 1)
    sandbox.write("/bin/sh", "")
    res = sandbox.run("-qf", "/@unixroot/bin/sh")
    assert (res.err, res.rc) == ("", 1), res
    assert "not owned by any package" in res.out
    assert tuple(sandbox.run("--verifydb")) == ("", "", 0)
    assert not sandbox.path(DBDIR + "/Name").exists()


def test_no_database_at_all_is_still_an_error(sandbox):
    out, err, rc = sandbox.run("-q", "foo")
    assert "cannot open Packages index using db3 - No such file or directory (2)\n" in err
    assert rc == 1
