"""The transaction set as the command line meets it: the database modes
run through it under the chosen root, "--stats" prints the operations that
ran, "--zoltsdebug" traces its references."""
import re

import pytest

from sandbox import expect

STAT_LINE = re.compile(r"^   (\w+): +\s*\d+ +\d+\.\d{6} MB +\d+\.\d{6} secs$")


def db_files(sandbox, root="/"):
    base = sandbox.path(root.rstrip("/") + "/var/lib/zol")
    return sorted(p.name for p in base.iterdir()) if base.is_dir() else []


@pytest.mark.parametrize("args", [["--initdb"], ["-q", "--initdb"]])
def test_initdb_creates_the_package_index(sandbox, args):
    res = sandbox.run(*args)
    expect(res, out="", rc=0)
    assert "Packages" in db_files(sandbox)


def test_initdb_below_another_root(sandbox):
    sandbox.path("/mnt/sys").mkdir(parents=True)
    res = sandbox.run("--initdb", "--root", "/@unixroot/mnt/sys")
    expect(res, rc=0)
    # Below the other root, wherever the configured database path puts it
    # there, and not in the sandbox's own database.
    assert [p for p in sandbox.files("/mnt/sys") if p.endswith("/Packages")], sandbox.files("/mnt/sys")
    assert "Packages" not in db_files(sandbox)


def test_verifydb_after_initdb(sandbox):
    expect(sandbox.run("--initdb"), rc=0)
    res = sandbox.run("--verifydb")
    expect(res, out="", rc=0)


def test_stats_print_the_operations_that_ran(sandbox):
    res = sandbox.run("--initdb", "--stats")
    expect(res, rc=0)
    lines = [l for l in res.err.splitlines() if STAT_LINE.match(l)]
    names = [STAT_LINE.match(l).group(1) for l in lines]
    # The whole life of the set always ran; nothing was checked, ordered or
    # installed.
    assert names[0] == "total", res.err
    for idle in ("check", "order", "install", "erase", "fingerprint"):
        assert idle not in names, res.err


def test_no_stats_without_the_option(sandbox):
    res = sandbox.run("--initdb")
    assert not any(STAT_LINE.match(l) for l in res.err.splitlines()), res.err


def test_reference_trace(sandbox):
    res = sandbox.run("--initdb", "--zoltsdebug")
    expect(res, rc=0)
    assert re.search(r"^--> ts 0x[0-9a-f]+ -- 1 tsCreate$", res.err, re.M), res.err
