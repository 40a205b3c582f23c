"""File lists of package files as the query mode shows them: per-file
classes, and packages whose file list does not line up, which are refused."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import hdrblob  # noqa: E402


def header(changes=None):
    entries = {
        1000: ["STRING", "classy"], 1001: ["STRING", "1.0"], 1002: ["STRING", "1"],
        1022: ["STRING", "i386"], 1021: ["STRING", "os2"], 1044: ["STRING", "classy-1.0-1.src.zol"],
        1117: ["STRING_ARRAY", ["tool", "tool.conf", "doc"]],
        1118: ["STRING_ARRAY", ["/@unixroot/usr/bin/", "/@unixroot/etc/"]],
        1116: ["INT32", [0, 1, 0]],
        1030: ["INT16", [0o100755, 0o100644, 0o40755]],
        1142: ["STRING_ARRAY", ["", "ELF 32-bit LSB executable", "directory"]],
        1141: ["INT32", [1, 0, 2]],
    }
    entries.update(changes or {})
    return {"region": 63, "entries": [[t, v[0], v[1]] for t, v in sorted(entries.items())]}


def write(sandbox, name, hdr):
    path = sandbox.path(f"/pkgs/{name}")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(hdrblob.package({"package": {"header": hdr}}))
    return f"/@unixroot/pkgs/{name}"


def test_file_classes(sandbox):
    pkg = write(sandbox, "classy.zol", header())
    res = sandbox.run("-qp", "--qf", "[%{FILENAMES}: \"%{FILECLASS}\"\\n]", pkg)
    assert res.rc == 0, res.err
    assert res.out.splitlines() == [
        '/@unixroot/usr/bin/tool: "ELF 32-bit LSB executable"',
        '/@unixroot/etc/tool.conf: ""',
        '/@unixroot/usr/bin/doc: "directory"',
    ]


def test_malformed_file_lists_are_refused(sandbox):
    cases = {
        "dirindex.zol": {1116: ["INT32", [0, 2, 0]]},
        "class.zol": {1141: ["INT32", [1, 0, 3]]},
        "modes.zol": {1030: ["INT16", [0o100755]]},
        "digest.zol": {1035: ["STRING_ARRAY", ["", "0" * 40, ""]]},
    }
    for name, change in cases.items():
        pkg = write(sandbox, name, header(change))
        res = sandbox.run("-qp", pkg)
        assert res.rc == 1, (name, res.out, res.err)
        assert res.out == "", name
        assert "error: package classy-1.0-1.i386 has a malformed file list" in res.err, (name, res.err)
