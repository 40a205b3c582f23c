"""Installing the built program: a plain "cmake --install" with DESTDIR gives
a root in which zol_s finds its configuration and the Python host finds
_repocache."""
import os
import subprocess
from pathlib import Path

from sandbox import expect


def test_destdir_install_is_a_working_root(sandbox, tmp_path):
    dest = tmp_path / "dest"
    subprocess.run(["cmake", "--install", os.environ["ZOL_BINARY_DIR"]],
                   env={**os.environ, "DESTDIR": str(dest)}, check=True,
                   capture_output=True)
    program = dest / "usr/bin/zol_s"
    assert program.is_file()
    assert (dest / "usr/lib/zol/macros").is_file()
    assert list((dest / "usr/lib/python3/dist-packages").glob("_repocache*.so"))
    res = sandbox.run("--eval", "%{_dbpath}", program=program,
                      env={"UNIXROOT": str(dest), "HOME": str(dest)})
    expect(res, out="/@unixroot/var/lib/zol\n", err="", rc=0)
