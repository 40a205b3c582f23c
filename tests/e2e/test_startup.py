"""Start-up of zol_s in a fresh sandbox root."""
from sandbox import expect


def test_version(sandbox):
    expect(sandbox.run("--version"), out="ZOL version 4.8.1\n", err="", rc=0)


def test_sandbox_has_configuration(sandbox):
    assert "/usr/lib/zol/macros" in sandbox.files("/usr/lib/zol")
