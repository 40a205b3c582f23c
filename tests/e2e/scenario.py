"""Whole-system scenarios written as data.

A scenario is one dict: the packages it needs, what is installed before,
the files set up in the root, one command line, and what must come out.
The runner builds a fresh sandbox root (sandbox.py), writes the packages
with the project's package writer (tests/tools/hdrblob.py), installs the
"installed" ones with zol_s itself, runs the command and compares.

    SCENARIOS = [
        dict(name="eval a macro",
             args=["--eval", "%{_dbpath}"],
             out=["/@unixroot/var/lib/zol"]),
        dict(name="query a package file",
             packages={"hello.zol": package("hello", "1.0", "1")},
             args=["-qp", "{pkgs}/hello.zol"],
             out=["hello-1.0-1"],
             wait="the query driver"),
    ]

    @pytest.mark.parametrize("sc", params(SCENARIOS))
    def test_scenario(sandbox, sc):
        run(sandbox, sc)

Keys (all but "name" and "args" may be left out):
    name       the test id
    packages   {file name: package}; written to /@unixroot/pkgs/<file name>.
               A package is the bytes of a file, a description for
               hdrblob.package() ({"package": {...}}, see package()), or an
               object with a build() method returning bytes
    installed  [file name or {"file": name, "args": [...]}, ...]: each is
               installed before the command with "zol_s -i [args] FILE",
               which must succeed
    recorded   [file name, ...]: packages recorded as installed in the
               database before the command, without their files
               (tests/tools/dbadd.cpp, the program zol_dbadd); for queries and
               checks of a known database. Their files, where a scenario
               needs them, go in "files"
    files      {path: text, bytes or {"data": ..., "mode": 0o644}}: files
               created in the root before the command (the "/@unixroot"
               prefix may be left out)
    args       the command line after the program name; "{pkgs}" stands for
               "/@unixroot/pkgs", "{root}" for the host path of the root
    stdin, env standard input (text or bytes) and extra environment
    rc         the exit status (default 0)
    out, err   the whole standard output / error as a list of lines (each
               without its newline); [] means empty, None (default for err:
               not checked) means anything
    out_has,   lines that must all appear, in this order, among the output
    err_has    lines (other lines may come between)
    present    {path: {"mode": 0o100644, "data": "text", "link": "target",
               "kind": "file"/"dir"/"link"}} or a list of paths: files that
               must exist afterwards, with these properties ("mode" compares
               the whole st_mode when it has file-type bits, else only the
               permission bits)
    absent     [path, ...]: files that must not exist afterwards
    records    {package name: expected text}: what "zol_s -q --qf FORMAT
               NAME" prints, FORMAT being "records_format" (default
               "%{NAME}-%{VERSION}-%{RELEASE}\\n" per package); None as the
               text means "not installed" (a non-zero exit status)
    wait       "what the scenario waits for": marks it expected to fail
               until that part of the system exists (not strict, so it shows
               as XPASS once it works; then drop the key)
"""
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import hdrblob  # noqa: E402

PKG_DIR = "/@unixroot/pkgs"
ZOL_DBADD = os.environ.get("ZOL_DBADD", str(Path(os.environ.get("ZOL_BINARY_DIR", "build-test"))
                                          / "tests" / "zol_dbadd"))
DEFAULT_RECORD_FORMAT = "%{NAME}-%{VERSION}-%{RELEASE}\\n"
KEYS = {"name", "packages", "installed", "recorded", "files", "args", "stdin", "env", "rc", "out", "err",
        "out_has", "err_has", "present", "absent", "records", "records_format", "wait"}


def package(name, version, release, arch="i386", os_name="os2", entries=(), payload=""):
    """A description of a minimal package file for hdrblob.package(): the
    name, version, release, architecture and OS (those of the sandbox
    platform by default) and source package name of a binary package without files,
    plus any further header entries [[tag, type, value], ...]."""
    base = [[1000, "STRING", name], [1001, "STRING", version], [1002, "STRING", release],
            [1021, "STRING", os_name], [1022, "STRING", arch],
            [1044, "STRING", f"{name}-{version}-{release}.src.zol"]]
    return {"package": {
        "header": {"region": 63, "entries": sorted(base + list(entries), key=lambda e: e[0])},
        "payload": payload,
        "lead": {"name": f"{name}-{version}-{release}"},
    }}


def params(scenarios):
    """The scenarios as pytest parameters, with their ids and wait marks."""
    out = []
    for sc in scenarios:
        unknown = set(sc) - KEYS
        if unknown:
            raise ValueError(f"scenario {sc.get('name')!r}: unknown keys {sorted(unknown)}")
        if "name" not in sc or "args" not in sc:
            raise ValueError(f"scenario {sc!r}: needs a name and args")
        marks = []
        if sc.get("wait"):
            marks.append(pytest.mark.xfail(reason=f"waits for {sc['wait']}", strict=False))
        out.append(pytest.param(sc, id=sc["name"], marks=marks))
    return out


def _package_bytes(pkg):
    if isinstance(pkg, (bytes, bytearray)):
        return bytes(pkg)
    if hasattr(pkg, "build"):
        return pkg.build()
    if isinstance(pkg, dict):
        return hdrblob.package(pkg if "package" in pkg else {"package": pkg})
    raise TypeError(f"cannot write a package from {type(pkg).__name__}")


def _subst(sandbox, word):
    return str(word).replace("{pkgs}", PKG_DIR).replace("{root}", str(sandbox.root))


def _rel(path):
    """A path inside the root without its "/@unixroot" prefix."""
    if path == "/@unixroot" or path.startswith("/@unixroot/"):
        path = path[len("/@unixroot"):] or "/"
    return path


def _lines(text):
    return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n") if text else []


def _show(res):
    return f"--- exit status {res.rc}\n--- stdout\n{res.out}--- stderr\n{res.err}"


def _in_order(want, got):
    pos = 0
    for line in want:
        try:
            pos = got.index(line, pos) + 1
        except ValueError:
            return line
    return None


def setup(sandbox, sc):
    """Writes the scenario's packages and files and installs its
    "installed" packages."""
    for fname, pkg in (sc.get("packages") or {}).items():
        sandbox.write(f"{_rel(PKG_DIR)}/{fname}", _package_bytes(pkg))
    for rel, spec in (sc.get("files") or {}).items():
        if isinstance(spec, dict):
            sandbox.write(_rel(rel), spec.get("data", ""), mode=spec.get("mode"))
        else:
            sandbox.write(_rel(rel), spec)
    recorded = [f"{PKG_DIR}/{fname}" for fname in sc.get("recorded") or []]
    if recorded:
        proc = subprocess.run([ZOL_DBADD, "/@unixroot", *recorded], env=sandbox.env,
                              capture_output=True, text=True)
        assert proc.returncode == 0, f"recording {recorded} failed:\n{proc.stderr}"
    for item in sc.get("installed") or []:
        if isinstance(item, str):
            item = {"file": item}
        args = [*item.get("args", []), f"{PKG_DIR}/{item['file']}"]
        res = sandbox.run("-i", *args)
        assert res.rc == 0, f"installing {item['file']} before the scenario failed\n{_show(res)}"


def check_output(res, sc):
    rc = sc.get("rc", 0)
    assert res.rc == rc, f"exit status {res.rc}, want {rc}\n{_show(res)}"
    for stream, got in (("out", res.out), ("err", res.err)):
        got_lines = _lines(got)
        want = sc.get(stream)
        if want is not None:
            if isinstance(want, str):
                want = _lines(want)
            assert got_lines == list(want), \
                f"std{stream} differs\n--- want\n" + "".join(l + "\n" for l in want) + _show(res)
        has = sc.get(stream + "_has")
        if has:
            missing = _in_order(list(has), got_lines)
            assert missing is None, f"std{stream} lacks (in order) {missing!r}\n{_show(res)}"


def check_files(sandbox, sc):
    present = sc.get("present") or {}
    if isinstance(present, (list, tuple)):
        present = {p: {} for p in present}
    for rel, want in present.items():
        p = sandbox.path(_rel(rel))
        assert os.path.lexists(p), f"{rel} is missing"
        st = os.lstat(p)
        kind = want.get("kind")
        if "link" in want:
            kind = kind or "link"
            assert os.readlink(p) == want["link"], f"{rel} points to {os.readlink(p)!r}"
        if kind:
            test = {"file": stat.S_ISREG, "dir": stat.S_ISDIR, "link": stat.S_ISLNK}[kind]
            assert test(st.st_mode), f"{rel} is not a {kind} (mode {st.st_mode:o})"
        if "mode" in want:
            mode = want["mode"]
            got = st.st_mode if stat.S_IFMT(mode) else stat.S_IMODE(st.st_mode)
            assert got == mode, f"{rel} has mode {got:o}, want {mode:o}"
        if "data" in want:
            data = want["data"]
            got = p.read_bytes()
            if isinstance(data, str):
                data = data.encode()
            assert got == data, f"{rel} holds {got!r}, want {data!r}"
    for rel in sc.get("absent") or []:
        assert not os.path.lexists(sandbox.path(_rel(rel))), f"{rel} should not exist"


def check_records(sandbox, sc):
    fmt = sc.get("records_format", DEFAULT_RECORD_FORMAT)
    for name, want in (sc.get("records") or {}).items():
        res = sandbox.run("-q", "--qf", fmt, name)
        if want is None:
            assert res.rc != 0, f"{name} should not be installed\n{_show(res)}"
            continue
        assert res.rc == 0 and res.out == want, \
            f"record of {name}: want {want!r}\n{_show(res)}"


def run(sandbox, sc):
    """Runs one scenario in the given sandbox; a mismatch fails the test."""
    setup(sandbox, sc)
    args = [_subst(sandbox, a) for a in sc["args"]]
    res = sandbox.run(*args, stdin=sc.get("stdin"), env=sc.get("env"))
    check_output(res, sc)
    check_files(sandbox, sc)
    check_records(sandbox, sc)
    return res
