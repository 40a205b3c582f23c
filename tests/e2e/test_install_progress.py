"""The progress display of installs, against golden output: "--percent"
lines, and "-ivh" with labels and hash-mark bars on a terminal (44 marks
redrawn with their percentage and backspaces, the overall percentage at
the end of each bar) and through a pipe (50 plain marks)."""
import os
import pty
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402

from sandbox import ZOL_S, expect  # noqa: E402

GOLDEN = Path(__file__).parent / "golden"
R = "/@unixroot"
PACKAGES = [
    Pkg("alpha", "1", "1", files=[File(R + "/opt/alpha", "a" * 5000)]),
    Pkg("a-package-with-a-long-name", "2", "1",
        files=[File(R + "/opt/long/one", "1" * 100), File(R + "/opt/long/two", "2")]),
]


def write_all(sandbox):
    paths = []
    for p in PACKAGES:
        host = sandbox.path(f"/pkgs/{p.name}.zol")
        host.parent.mkdir(parents=True, exist_ok=True)
        p.write(host)
        paths.append(f"{R}/pkgs/{p.name}.zol")
    return paths


def on_terminal(sandbox, *args):
    """Runs zol_s with standard output on a pseudo-terminal; the bytes it
    wrote there (the terminal's CR LF turned back into LF) and the status."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([ZOL_S, *args], stdout=slave, stderr=subprocess.PIPE,
                            env=sandbox.env, cwd=sandbox.root)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    err = proc.stderr.read().decode()
    proc.stderr.close()
    rc = proc.wait()
    assert "Sanitizer" not in err, err
    return out.replace(b"\r\n", b"\n").decode(), err, rc


def golden(name):
    return (GOLDEN / name).read_text()


def test_hash_marks_on_a_terminal(sandbox):
    out, err, rc = on_terminal(sandbox, "-ivh", *write_all(sandbox))
    assert (err, rc) == ("", 0)
    assert out == golden("install-ivh-terminal.txt")
    lines = out.split("\n")
    assert lines[0].startswith("Preparing..." + " " * 16 + " " * 44 + "( 50%)" + "\b" * 50)
    assert lines[0].endswith("#" * 43 + " [100%]")
    assert lines[1].startswith("   1:a-package-with-a-long-")
    assert lines[1].endswith("#" * 43 + " [ 50%]")
    assert lines[2].startswith("   2:alpha" + " " * 18)
    assert lines[2].endswith("#" * 43 + " [100%]")


def test_hash_marks_through_a_pipe(sandbox):
    res = sandbox.run("-ivh", *write_all(sandbox))
    expect(res, out=golden("install-ivh-pipe.txt"), err="", rc=0)
    assert res.out.split("\n")[:3] == [
        "Preparing...                " + "#" * 50,
        "a-package-with-a-long-name  " + "#" * 50,
        "alpha                       " + "#" * 50,
    ]


def test_hash_marks_without_labels(sandbox):
    res = sandbox.run("-ih", *write_all(sandbox))
    expect(res, out=("#" * 50 + "\n") * 3, err="", rc=0)


def test_labels_without_hash_marks(sandbox):
    res = sandbox.run("-iv", *write_all(sandbox))
    expect(res, out="Preparing packages for installation...\n"
           "a-package-with-a-long-name-2-1\nalpha-1-1\n", err="", rc=0)


def test_percent_lines(sandbox):
    res = sandbox.run("-i", "--percent", *write_all(sandbox))
    expect(res, out=golden("install-percent.txt"), err="", rc=0)
    assert res.out.startswith("%% 0.000000\n%% 50.000000\n%% 100.000000\n")


def test_erase_prints_only_the_preparing_label(sandbox):
    expect(sandbox.run("-i", *write_all(sandbox)), rc=0)
    expect(sandbox.run("-ev", "alpha", "a-package-with-a-long-name"),
           out="Preparing packages for installation...\n", err="", rc=0)
