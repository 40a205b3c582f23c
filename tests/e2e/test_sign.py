"""Adding, replacing and deleting package signatures with GnuPG 2 as the
signing program, and checking them with -K, as a user would: the pass
phrase typed in, the key imported into the database, every output form of
the check.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import termios
import fcntl
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402
from sandbox import ZOL_S  # noqa: E402

PASS = "secret"


def gpg(home, *args, passphrase=""):
    return subprocess.run(["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback",
                           "--passphrase", passphrase, "--homedir", str(home), *args],
                          check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """A fresh key home: two RSA keys with the pass phrase "secret" and a
    DSA key without one. The agent forgets pass phrases at once, so a wrong
    one is never covered by an earlier right one; it is stopped afterwards."""
    base = tmp_path_factory.mktemp("gnupg")
    home = base / "home"
    home.mkdir(mode=0o700)
    (home / "gpg-agent.conf").write_text("default-cache-ttl 0\nmax-cache-ttl 0\n")
    gpg(home, "--quick-gen-key", "Zol RSA <rsa@zol.test>", "rsa2048", "sign", "never",
        passphrase=PASS)
    gpg(home, "--quick-gen-key", "Zol Other <other@zol.test>", "rsa2048", "sign", "never",
        passphrase=PASS)
    gpg(home, "--quick-gen-key", "Zol DSA <dsa@zol.test>", "dsa1024", "sign", "never")
    info = {"home": home}
    for who in ("rsa", "other", "dsa"):
        info[who] = gpg(home, "--armor", "--export", f"{who}@zol.test")
        listing = gpg(home, "--with-colons", "--list-keys", f"{who}@zol.test").decode()
        longid = next(l.split(":")[4] for l in listing.splitlines() if l.startswith("pub:"))
        info[who + "_id"] = longid[-8:].lower()
    yield info
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(base, ignore_errors=True)


def package(sandbox, name="hello", mode=0o644):
    path = sandbox.path(f"/pkgs/{name}.zol")
    path.parent.mkdir(parents=True, exist_ok=True)
    Pkg(name, "1.0", "1", files=[File("/usr/bin/" + name, b"#!/bin/sh\necho hi\n", mode=0o755)]
        ).write(str(path))
    path.chmod(mode)
    return f"/@unixroot/pkgs/{name}.zol"


def signing(keys, who):
    return ["--define", f"_gpg_name {who}@zol.test", "--define", f"_gpg_path {keys['home']}"]


def sign(sandbox, keys, who, *files, mode="--addsign", passphrase=PASS):
    return sandbox.run(mode, *signing(keys, who), *files, stdin=passphrase + "\n")


def trust(sandbox, keys, *who):
    assert sandbox.run("--initdb").rc == 0
    for w in who:
        sandbox.write(f"/keys/{w}.asc", keys[w])
        res = sandbox.run("--import", f"/@unixroot/keys/{w}.asc")
        assert res.rc == 0, res.err


def test_addsign_then_check_shows_the_signatures(sandbox, keys):
    pkg = package(sandbox, mode=0o640)
    res = sign(sandbox, keys, "rsa", pkg)
    assert res.rc == 0, res.err
    assert res.out == f"{pkg}:\n"
    assert "Enter pass phrase: " in res.err and "Pass phrase is good." in res.err
    assert sandbox.path("/pkgs/hello.zol").stat().st_mode & 0o7777 == 0o640
    assert sorted(os.listdir(sandbox.path("/pkgs"))) == ["hello.zol"]
    assert os.listdir(sandbox.path("/var/tmp")) == []
    trust(sandbox, keys, "rsa")
    res = sandbox.run("-K", pkg)
    assert (res.out, res.rc) == (f"{pkg}: rsa sha1 (md5) pgp md5 OK\n", 0), res.err
    res = sandbox.run("-Kv", pkg)
    kid = keys["rsa_id"]
    want = [re.escape(pkg) + ":",
            rf"    Header V4 RSA/SHA\d+ Signature, key ID {kid}: OK",
            r"    Header SHA1 digest: OK \([0-9a-f]{40}\)",
            rf"    V4 RSA/SHA\d+ Signature, key ID {kid}: OK",
            r"    MD5 digest: OK \([0-9a-f]{32}\)"]
    lines = res.out.splitlines()
    assert len(lines) == len(want), res.out
    for got, w in zip(lines, want):
        assert re.fullmatch(w, got), (got, w)
    assert res.rc == 0


def test_resign_with_another_key_replaces_the_signature(sandbox, keys):
    pkg = package(sandbox)
    assert sign(sandbox, keys, "rsa", pkg).rc == 0
    res = sign(sandbox, keys, "other", pkg, mode="--resign")
    assert res.rc == 0, res.err
    trust(sandbox, keys, "other")
    res = sandbox.run("-Kv", pkg)
    assert res.rc == 0, res.out + res.err
    assert res.out.count(f"key ID {keys['other_id']}: OK") == 2, res.out
    assert keys["rsa_id"] not in res.out


def test_dsa_key_signs_under_the_dsa_items(sandbox, keys):
    pkg = package(sandbox)
    res = sign(sandbox, keys, "dsa", pkg, passphrase="")
    assert res.rc == 0, res.err
    res = sandbox.run("-K", pkg)
    # The key is unknown: the header signature fails quietly, the payload
    # signature names the missing key.
    assert res.out == f"{pkg}: (SHA1) DSA sha1 md5 (GPG) NOT OK (MISSING KEYS: GPG#{keys['dsa_id']}) \n"
    assert res.rc == 1
    trust(sandbox, keys, "dsa")
    res = sandbox.run("-K", pkg)
    assert (res.out, res.rc) == (f"{pkg}: (sha1) dsa sha1 md5 gpg OK\n", 0)


def test_same_key_again_is_skipped_and_the_file_untouched(sandbox, keys):
    pkg = package(sandbox)
    assert sign(sandbox, keys, "rsa", pkg).rc == 0
    before = sandbox.path("/pkgs/hello.zol").read_bytes()
    res = sign(sandbox, keys, "rsa", pkg)
    assert res.rc == 0, res.err
    assert f"warning: {pkg}: was already signed by key ID {keys['rsa_id']}, skipping\n" in res.err
    assert sandbox.path("/pkgs/hello.zol").read_bytes() == before
    assert os.listdir(sandbox.path("/var/tmp")) == []


def test_delsign_leaves_the_digests_only(sandbox, keys):
    pkg = package(sandbox)
    original = sandbox.path("/pkgs/hello.zol").read_bytes()
    assert sign(sandbox, keys, "rsa", pkg).rc == 0
    res = sandbox.run("--delsign", pkg)
    assert (res.out, res.rc) == (f"{pkg}:\n", 0), res.err
    res = sandbox.run("-K", pkg)
    assert (res.out, res.rc) == (f"{pkg}: sha1 md5 OK\n", 0)
    # The lead, header and payload are the package's own; the signature
    # header holds what it held before signing.
    assert sandbox.path("/pkgs/hello.zol").read_bytes() == original


def test_wrong_pass_phrase_changes_nothing(sandbox, keys):
    pkg = package(sandbox)
    before = sandbox.path("/pkgs/hello.zol").read_bytes()
    res = sign(sandbox, keys, "rsa", pkg, passphrase="wrong")
    assert res.rc == 1
    assert res.err.endswith("Pass phrase check failed\n"), res.err
    assert res.out == ""
    assert sandbox.path("/pkgs/hello.zol").read_bytes() == before


@pytest.mark.parametrize("args,err", [
    ([], "no files to sign\n"),
    (["/@unixroot/pkgs/none.zol"], "cannot access file /@unixroot/pkgs/none.zol\n"),
])
def test_files_to_sign_must_be_there(sandbox, keys, args, err):
    res = sandbox.run("--addsign", *signing(keys, "rsa"), *args)
    assert (res.err, res.rc) == (err, 1)


def test_unknown_signature_kind_is_refused(sandbox, keys):
    pkg = package(sandbox)
    res = sandbox.run("--addsign", "--define", "_signature rsa", pkg, stdin="x\n")
    assert (res.err, res.rc) == ("Invalid %_signature spec in macro file.\n", 1)


def test_resign_without_a_kind_makes_the_digests_only(sandbox, keys):
    pkg = package(sandbox)
    before = sandbox.path("/pkgs/hello.zol").read_bytes()
    res = sandbox.run("--resign", "--define", "_signature none", pkg)
    assert res.rc == 0, res.err
    assert sandbox.path("/pkgs/hello.zol").read_bytes() == before


def test_failing_file_stops_resigning_with_status_one(sandbox, keys):
    good = package(sandbox, "good")
    sandbox.write("/pkgs/bad.zol", b"not a package at all, just some bytes " * 4)
    later = package(sandbox, "later")
    before = sandbox.path("/pkgs/later.zol").read_bytes()
    res = sandbox.run("--delsign", good, "/@unixroot/pkgs/bad.zol", later)
    assert res.rc == 1
    assert res.out == f"{good}:\n/@unixroot/pkgs/bad.zol:\n"
    assert "/@unixroot/pkgs/bad.zol: not an zol package" in res.err, res.err
    assert sandbox.path("/pkgs/later.zol").read_bytes() == before


def test_check_counts_the_files_that_failed(sandbox, keys):
    a = package(sandbox, "a")
    b = package(sandbox, "b")
    data = bytearray(sandbox.path("/pkgs/b.zol").read_bytes())
    data[-1] ^= 0xff  # the payload's last byte
    sandbox.path("/pkgs/b.zol").write_bytes(bytes(data))
    res = sandbox.run("-K", a, b, "/@unixroot/pkgs/missing.zol")
    assert res.out == f"{a}: sha1 md5 OK\n{b}: sha1 MD5 NOT OK\n"
    assert "error: /@unixroot/pkgs/missing.zol: open failed: No such file or directory" in res.err
    assert res.rc == 2
    res = sandbox.run("-K", "--nodigest", b)
    assert (res.out, res.rc) == (f"{b}: OK\n", 0)


def test_check_with_nosignature_skips_the_signatures(sandbox, keys):
    pkg = package(sandbox)
    assert sign(sandbox, keys, "rsa", pkg).rc == 0
    res = sandbox.run("-K", "--nosignature", pkg)
    assert (res.out, res.rc) == (f"{pkg}: sha1 md5 OK\n", 0)


def test_pass_phrase_is_read_from_the_terminal_without_echo(sandbox, keys):
    pkg = package(sandbox)
    master, slave = os.openpty()

    def controlling_tty():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = dict(sandbox.env)
    proc = subprocess.Popen([ZOL_S, "--addsign", *signing(keys, "rsa"), pkg], stdin=slave,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            cwd=sandbox.root, start_new_session=True,
                            preexec_fn=controlling_tty)
    os.close(slave)
    seen = b""
    while b"Enter pass phrase: " not in seen:
        r, _, _ = select.select([master], [], [], 30)
        assert r, seen
        seen += os.read(master, 1024)
    os.write(master, (PASS + "\n").encode())
    out, err = proc.communicate(timeout=60)
    try:
        while select.select([master], [], [], 0.2)[0]:
            chunk = os.read(master, 1024)
            if not chunk:
                break
            seen += chunk
    except OSError:
        pass
    os.close(master)
    assert proc.returncode == 0, err
    assert PASS.encode() not in seen
    assert b"Pass phrase is good." in err


def test_end_of_input_is_an_empty_pass_phrase(sandbox, keys):
    pkg = package(sandbox)
    res = sandbox.run("--addsign", *signing(keys, "dsa"), pkg, stdin="")
    assert res.rc == 0, res.err
    assert "Pass phrase is good." in res.err
    res = sandbox.run("--addsign", *signing(keys, "rsa"), pkg, stdin="")
    assert res.rc == 1
    assert res.err.endswith("Pass phrase check failed\n")


def raw_package(sandbox, name, **extra):
    """A package written by the project's writer from a description."""
    import hdrblob
    header = {"entries": [[1000, "STRING", name], [1001, "STRING", "1.0"],
                          [1002, "STRING", "1"], [1124, "STRING", "cpio"]]}
    sandbox.write(f"/pkgs/{name}.zol", hdrblob.package({"package": {
        "header": header, "payload_files": [{"name": "./x", "mode": 0o100644, "data": "x"}],
        **extra}}))
    return f"/@unixroot/pkgs/{name}.zol"


@pytest.mark.parametrize("item", ["02", "8803024142"])
def test_unverifiable_signature_ends_the_check_without_a_result_line(sandbox, keys, item):
    # Junk, and a version 2 signature packet, which is not parsed at all.
    assert sandbox.run("--initdb").rc == 0
    pkg = raw_package(sandbox, "odd", signature_extra=[[1005, "BIN", item]])
    res = sandbox.run("-K", pkg)
    assert res.out == ""
    assert res.err == f"error: skipping package {pkg} with unverifiable V0 signature\n"
    assert res.rc == 1
    res = sandbox.run("-K", "--nosignature", pkg)
    assert (res.out, res.rc) == (f"{pkg}: sha1 md5 OK\n", 0)


def test_check_of_a_file_that_is_no_package(sandbox, keys):
    assert sandbox.run("--initdb").rc == 0
    sandbox.write("/pkgs/text.zol", "just some text, long enough to hold a lead of 96 bytes " * 3)
    res = sandbox.run("-K", "/@unixroot/pkgs/text.zol")
    assert res.out == ""
    assert res.err == "error: /@unixroot/pkgs/text.zol: not an zol package\n"
    assert res.rc == 1
