"""Package labels on the command line: "n", "n-v", "n-v-r" and
"n(e:v-r).a" find installed packages; a label with unbalanced parentheses
is refused with its message."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from sandbox import expect

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import Pkg  # noqa: E402

ZOL_DBADD = os.environ.get("ZOL_DBADD", str(Path(os.environ.get("ZOL_BINARY_DIR", "build-test"))
                                          / "tests" / "zol_dbadd"))

PKGS = [Pkg("bash", "4.0", "1", epoch=1, arch="i386"),
        Pkg("bash", "5.0", "2", arch="noarch"),
        Pkg("bash-doc", "4.0", "1", arch="noarch")]


@pytest.fixture
def db(sandbox):
    paths = []
    for p in PKGS:
        path = sandbox.path(f"/pkgs/{p.name}-{p.version}-{p.release}.zol")
        path.parent.mkdir(parents=True, exist_ok=True)
        p.write(path)
        paths.append(str(path))
    res = subprocess.run([ZOL_DBADD, "/@unixroot", *paths], env=sandbox.env,
                         capture_output=True, text=True)
    assert res.returncode == 0, res.stderr
    return sandbox


FOUND = [
    ("bash", ["bash-4.0-1.i386", "bash-5.0-2.noarch"]),
    ("bash-4.0", ["bash-4.0-1.i386"]),
    ("bash-5.0-2", ["bash-5.0-2.noarch"]),
    ("bash(4.0-1)", ["bash-4.0-1.i386"]),
    ("bash(1:4.0-1)", ["bash-4.0-1.i386"]),
    ("bash(1:4.0-1).i386", ["bash-4.0-1.i386"]),
    ("bash-5.0-2.noarch", ["bash-5.0-2.noarch"]),
    ("bash-doc", ["bash-doc-4.0-1.noarch"]),
]


@pytest.mark.parametrize("label,want", FOUND)
def test_labels_find_installed_packages(db, label, want):
    res = db.run("-q", "--qf", "%{name}-%{version}-%{release}.%{arch}\\n", label)
    expect(res, rc=0)
    assert sorted(res.out.splitlines()) == want, res.err


@pytest.mark.parametrize("label", ["bash(1:4.0-1).noarch", "bash-6.0", "zsh"])
def test_labels_that_match_nothing(db, label):
    res = db.run("-q", label)
    expect(res, rc=1)
    assert f"package {label} is not installed" in res.out + res.err


@pytest.mark.parametrize("label,message", [
    ("bash((1))", "extra '(' in package label: bash((1))"),
    ("bash(1", "missing ')' in package label: bash(1"),
    ("bash)1", "missing '(' in package label: bash)1"),
])
def test_malformed_labels_are_refused(db, label, message):
    res = db.run("-q", label)
    assert res.rc == 1, res
    assert f"error: {message}\n" in res.err
