"""Package files with header and payload signatures made by GnuPG 2, queried
with -qp as a user would: a known key verifies quietly, a missing key warns
and still answers, a changed byte or records added after signing refuse the
package.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import hdrblob  # noqa: E402

HEADER = {"entries": [[1000, "STRING", "foo"], [1001, "STRING", "1.0"], [1002, "STRING", "1"],
                      [1004, "I18NSTRING", ["a signed package"]],
                      [1021, "STRING", "linux"], [1022, "STRING", "x86_64"],
                      [1116, "INT32", [0]], [1117, "STRING_ARRAY", ["foo"]],
                      [1118, "STRING_ARRAY", ["/usr/bin/"]], [1124, "STRING", "cpio"]]}
FILES = [{"name": "./usr/bin/foo", "mode": 0o100755, "data": "#!/bin/sh\necho foo\n"}]
NOT_BUILT = "is not available in this build"


def gpg(home, *args):
    subprocess.run(["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback",
                    "--passphrase", "", "--homedir", str(home), *args],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """A fresh key home with an RSA and a DSA signing key; the agent is
    stopped afterwards."""
    base = tmp_path_factory.mktemp("gnupg")
    home = base / "home"
    home.mkdir(mode=0o700)
    gpg(home, "--quick-gen-key", "Zol RSA <rsa@zol.test>", "rsa1024", "sign", "never")
    gpg(home, "--quick-gen-key", "Zol DSA <dsa@zol.test>", "dsa1024", "sign", "never")
    armored = {}
    for who in ("rsa", "dsa"):
        out = subprocess.run(["gpg", "--batch", "--homedir", str(home), "--armor", "--export",
                              f"{who}@zol.test"], check=True, capture_output=True)
        armored[who] = out.stdout
    yield home, armored
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(base, ignore_errors=True)


def make(sandbox, keys, name, header=None, sign=None, **extra):
    home, _ = keys
    p = {"header": header or HEADER, "payload_files": FILES, **extra}
    if sign:
        p["gpg"] = {"home": str(home), "digest": "SHA256", **sign}
    sandbox.write(f"/pkgs/{name}", hdrblob.package({"package": p}))
    return f"/@unixroot/pkgs/{name}"


def trust(sandbox, keys, *who):
    for w in who:
        sandbox.write(f"/etc/zol/keys/{w}.key", keys[1][w])


def query(sandbox, path):
    res = sandbox.run("-qp", path)
    if NOT_BUILT in res.err:
        pytest.skip("the query mode is not built yet")
    return res


SIGNED = [
    ("rsa-header", {"header_key": "rsa@zol.test", "header_tag": 268}, "Header V4 RSA/SHA256"),
    ("dsa-header", {"header_key": "dsa@zol.test", "header_tag": 267}, "Header V4 DSA/SHA256"),
    ("rsa-payload", {"payload_key": "rsa@zol.test", "payload_tag": 1002}, "V4 RSA/SHA256"),
    ("dsa-payload", {"payload_key": "dsa@zol.test", "payload_tag": 1005}, "V4 DSA/SHA256"),
]


@pytest.mark.parametrize("name,sign,ident", SIGNED)
def test_known_key_verifies_quietly(sandbox, keys, name, sign, ident):
    trust(sandbox, keys, "rsa", "dsa")
    res = query(sandbox, make(sandbox, keys, name + ".zol", sign=sign))
    assert res.rc == 0, res.err
    assert "foo-1.0-1" in res.out
    assert "NOKEY" not in res.err and "BAD" not in res.err, res.err


@pytest.mark.parametrize("name,sign,ident", SIGNED)
def test_missing_key_warns_and_answers(sandbox, keys, name, sign, ident):
    res = query(sandbox, make(sandbox, keys, name + ".zol", sign=sign))
    assert res.rc == 0, res.err
    assert "foo-1.0-1" in res.out
    assert f"/@unixroot/pkgs/{name}.zol: {ident} Signature, key ID " in res.err, res.err
    assert res.err.count(": NOKEY") == 1, res.err


def test_changed_header_byte_is_refused(sandbox, keys):
    trust(sandbox, keys, "rsa")
    # The first data byte of the main header ("foo" becomes "boo").
    at = 16 + 16 * (len(HEADER["entries"]) + 1)
    path = make(sandbox, keys, "changed.zol", sign={"header_key": "rsa@zol.test", "header_tag": 268},
                tamper=[[at, "62"]])
    res = query(sandbox, path)
    assert res.rc != 0
    assert "Header V4 RSA/SHA256 Signature, key ID " in res.err and ": BAD" in res.err, res.err
    assert "foo-1.0-1" not in res.out and "boo-1.0-1" not in res.out


def test_records_added_after_signing_are_refused(sandbox, keys):
    trust(sandbox, keys, "rsa")
    header = dict(HEADER, dribbles=[[1023, "STRING", "echo owned"]])
    path = make(sandbox, keys, "extended.zol", header=header,
                sign={"header_key": "rsa@zol.test", "header_tag": 268})
    res = query(sandbox, path)
    assert res.rc != 0
    assert "headerRead failed: region size: BAD, ril(11) != il(12)" in res.err, res.err
    assert "foo-1.0-1" not in res.out


def test_truncated_package_is_refused(sandbox, keys):
    p = {"header": HEADER, "payload_files": FILES}
    data = hdrblob.package({"package": p})
    # Cut inside the main header, ten bytes before the payload.
    sandbox.write("/pkgs/short.zol", data[:len(data) - len(hdrblob.payload(p)) - 10])
    res = query(sandbox, "/@unixroot/pkgs/short.zol")
    assert res.rc != 0
    assert "/@unixroot/pkgs/short.zol: headerRead failed: hdr blob(" in res.err, res.err


def test_signature_header_out_of_range(sandbox, keys):
    sig = {"region": 62, "entries": [[1000, "INT32", [1]]], "damage": {"dl": 8193}}
    sandbox.write("/pkgs/sigh.zol", hdrblob.package({"package": {"header": HEADER,
                                                                 "signature": sig}}))
    res = query(sandbox, "/@unixroot/pkgs/sigh.zol")
    assert res.rc != 0
    assert ("/@unixroot/pkgs/sigh.zol: zolReadSignature failed: "
            "sigh data: BAD, no. of  bytes(8193) out of range") in res.err, res.err


def test_an_item_that_cannot_be_checked_warns_and_answers(sandbox, keys):
    # An empty MD5 item and nothing else to check: the reader warns and
    # still hands the header out, so the query answers from it.
    path = make(sandbox, keys, "empty-item.zol", signature_omit=[269, 1004],
                signature_extra=[[1004, "BIN", ""]])
    res = query(sandbox, path)
    assert (res.out, res.rc) == ("foo-1.0-1.x86_64\n", 0), res.err
    assert ("warning: /@unixroot/pkgs/empty-item.zol: "
            "Verify signature: BAD PARAMETERS\n") in res.err, res.err


def test_a_wrong_lead_magic_is_no_package(sandbox, keys):
    data = bytearray(hdrblob.package({"package": {"header": HEADER, "payload_files": FILES}}))
    data[0:4] = b"\xed\xab\xee\xdc"
    sandbox.write("/pkgs/magic.zol", bytes(data))
    res = query(sandbox, "/@unixroot/pkgs/magic.zol")
    assert res.rc != 0
    assert "foo-1.0-1" not in res.out
    assert "error: not an zol package\n" not in res.err  # a lead check failure is not logged
