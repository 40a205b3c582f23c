"""A throw-away root for running zol_s as a user would.

Each Sandbox is a fresh directory that stands for "/@unixroot": UNIXROOT
points at it, the site configuration is copied to usr/lib/zol and etc, and
HOME lies inside it. Scenarios set up files, run a command line and compare
standard output, standard error, the exit status and the files left behind.
"""
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("ZOL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
ZOL_S = os.environ.get("ZOL_S", str(SOURCE_DIR / "build-test" / "cli" / "zol_s"))

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")


@dataclass
class Result:
    out: str
    err: str
    rc: int

    def __iter__(self):
        return iter((self.out, self.err, self.rc))


class Sandbox:
    def __init__(self, root: Path):
        self.root = Path(root)
        self.home = self.root / "root"
        for sub in ("usr/lib/zol", "etc", "var/tmp", "tmp", "root"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        shutil.copytree(SOURCE_DIR / "config" / "zol", self.root / "usr/lib/zol", dirs_exist_ok=True)
        shutil.copytree(SOURCE_DIR / "config" / "etc", self.root / "etc", dirs_exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "UNIXROOT": str(self.root),
            "HOME": str(self.home),
            "LC_ALL": "C",
            "TZ": "UTC",
            "TMPDIR": str(self.root / "tmp"),
        }
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                self.env[k] = os.environ[k]

    def path(self, rel: str) -> Path:
        """The host path of a path inside the root ("/etc/x" or "etc/x")."""
        return self.root / rel.lstrip("/")

    def write(self, rel: str, text, mode=None) -> Path:
        p = self.path(rel)
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            p.write_bytes(text)
        else:
            p.write_text(text)
        if mode is not None:
            p.chmod(mode)
        return p

    def read(self, rel: str) -> str:
        return self.path(rel).read_text()

    def files(self, rel: str = "/") -> list:
        """Sorted paths (relative to the root, with a leading "/") below rel."""
        base = self.path(rel)
        out = []
        for p in sorted(base.rglob("*")):
            if p.is_file() or p.is_symlink():
                out.append("/" + str(p.relative_to(self.root)))
        return out

    def run(self, *args, stdin=None, env=None, program=None, timeout=120, check_sanitizers=True):
        """Runs zol_s (or program) with args; returns Result(out, err, rc)."""
        cmd = [program or ZOL_S, *[str(a) for a in args]]
        full_env = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        if isinstance(stdin, str):
            stdin = stdin.encode()
        proc = subprocess.run(cmd, input=stdin, capture_output=True, env=full_env,
                              cwd=self.root, timeout=timeout)
        res = Result(proc.stdout.decode(errors="replace"),
                     proc.stderr.decode(errors="replace"), proc.returncode)
        if check_sanitizers:
            for mark in SANITIZER_MARKS:
                assert mark not in res.err, f"sanitizer finding:\n{res.err}"
        return res


def expect(result: Result, out=None, err=None, rc=None):
    """Compares a result with what a scenario expects; None means any."""
    if out is not None:
        assert result.out == out, f"stdout differs:\n--- got\n{result.out}\n--- want\n{out}\n--- stderr\n{result.err}"
    if err is not None:
        assert result.err == err, f"stderr differs:\n--- got\n{result.err}\n--- want\n{err}"
    if rc is not None:
        assert result.rc == rc, f"exit status {result.rc}, want {rc}\n--- stdout\n{result.out}\n--- stderr\n{result.err}"
