"""Importing armored public keys with --import: files, standard input, key
ids through the key-server macro, every refusal of the armor reader, and a
key imported twice.
"""
import shutil
import subprocess

import pytest


def gpg(home, *args):
    return subprocess.run(["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback",
                           "--passphrase", "", "--homedir", str(home), *args],
                          check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Two RSA keys made by GnuPG 2 in a fresh key home (agent stopped
    afterwards), armored, with their key ids."""
    base = tmp_path_factory.mktemp("gnupg")
    home = base / "home"
    home.mkdir(mode=0o700)
    info = {}
    for who in ("one", "two"):
        gpg(home, "--quick-gen-key", f"Zol {who} <{who}@zol.test>", "rsa1024", "sign", "never")
        info[who] = gpg(home, "--armor", "--export", f"{who}@zol.test").decode()
        listing = gpg(home, "--with-colons", "--list-keys", f"{who}@zol.test").decode()
        info[who + "_id"] = next(l.split(":")[4] for l in listing.splitlines()
                                 if l.startswith("pub:"))
    info["binary"] = gpg(home, "--export", "one@zol.test")
    data = base / "data"
    data.write_text("signed text\n")
    gpg(home, "--armor", "--detach-sign", "-u", "one@zol.test", "-o", str(base / "data.asc"),
        str(data))
    info["signature"] = (base / "data.asc").read_text()
    assert "BEGIN PGP SIGNATURE" in info["signature"]
    yield info
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(base, ignore_errors=True)


@pytest.fixture
def root(sandbox):
    assert sandbox.run("--initdb").rc == 0
    return sandbox


def run(sandbox, *args, **kw):
    return sandbox.run(*args, **kw)


def pubkeys(sandbox):
    res = run(sandbox, "-q", "gpg-pubkey", "--qf", "%{version}\n")
    return sorted(res.out.split()) if res.rc == 0 else []


def test_armored_key_file(root, keys):
    root.write("/k/one.asc", keys["one"])
    res = run(root, "--import", "/@unixroot/k/one.asc")
    assert (res.out, res.err, res.rc) == ("", "", 0)
    assert pubkeys(root) == [keys["one_id"][-8:].lower()]


def test_key_from_standard_input(root, keys):
    res = run(root, "--import", "-", stdin=keys["two"])
    assert (res.err, res.rc) == ("", 0)
    assert pubkeys(root) == [keys["two_id"][-8:].lower()]


def test_second_import_of_a_key_fails(root, keys):
    root.write("/k/one.asc", keys["one"])
    root.write("/k/two.asc", keys["two"])
    assert run(root, "--import", "/@unixroot/k/one.asc").rc == 0
    res = run(root, "--import", "/@unixroot/k/one.asc", "/@unixroot/k/two.asc")
    assert res.err == "error: /@unixroot/k/one.asc: import failed.\n"
    assert res.rc == 1
    assert len(pubkeys(root)) == 2


def damaged(keys, how):
    lines = keys["one"].splitlines()
    crc = next(i for i, l in enumerate(lines) if l.startswith("="))
    body = crc - 1
    if how == "crc":
        good = lines[crc]
        lines[crc] = "=AAAA" if good != "=AAAA" else "=BBBB"
    elif how == "body":
        lines[body] = "*" + lines[body][1:]
    elif how == "crc text":
        lines[crc] = "=@@@@"
    elif how == "no end":
        lines[crc + 1] = "the end line is gone"
    elif how == "kind":
        lines[0] = "-----BEGIN PGP SOMETHING ELSE-----"
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("how,code", [
    ("crc", -7), ("body", -6), ("crc text", -5), ("no end", -4), ("kind", -2),
])
def test_armor_errors(root, keys, how, code):
    root.write("/k/bad.asc", damaged(keys, how))
    res = run(root, "--import", "/@unixroot/k/bad.asc")
    assert res.err == f"error: /@unixroot/k/bad.asc: import read failed({code}).\n"
    assert res.rc == 1
    assert pubkeys(root) == []


def test_binary_key_missing_file_and_signature_block(root, keys):
    root.write("/k/key.gpg", keys["binary"])
    root.write("/k/sig.asc", keys["signature"])
    res = run(root, "--import", "/@unixroot/k/key.gpg", "/@unixroot/k/none.asc",
                   "/@unixroot/k/sig.asc")
    assert res.err.splitlines() == [
        "error: /@unixroot/k/key.gpg: import read failed(-1).",
        "error: /@unixroot/k/none.asc: import read failed(-1).",
        "error: /@unixroot/k/sig.asc: import read failed(0).",
    ]
    assert res.rc == 3


def server(root, keys, name, who):
    """A key server answer: the location the query macro names, a file."""
    root.write(f"/keyserver/{name}", keys[who])
    return ["--define", "_hkp_keyserver_query /@unixroot/keyserver/"]


@pytest.mark.parametrize("digits", [8, 16])
def test_key_id_through_the_key_server(root, keys, digits):
    kid = keys["one_id"][-digits:]
    args = server(root, keys, kid, "one")
    res = run(root, "--import", *args, "0x" + kid)
    assert (res.err, res.rc) == ("", 0)
    assert pubkeys(root) == [keys["one_id"][-8:].lower()]


def test_key_server_answer_with_another_key_is_refused(root, keys):
    kid = keys["one_id"][-8:]
    args = server(root, keys, kid, "two")
    res = run(root, "--import", *args, "0x" + kid)
    assert res.err == (f"error: /@unixroot/keyserver/{kid}: the key does not have the key ID "
                       f"{kid}.\n")
    assert res.rc == 1
    assert pubkeys(root) == []


def test_key_id_argument_is_never_expanded(root, keys):
    kid = keys["one_id"][-8:]
    args = server(root, keys, kid, "one")
    marker = root.root / "ran"
    res = run(root, "--import", *args, "0x" + kid + f"%(touch {marker})%{{_dbpath}}")
    assert (res.err, res.rc) == ("", 0)
    assert not marker.exists()
    assert pubkeys(root) == [kid.lower()]


@pytest.mark.parametrize("digits", [7, 9])
def test_other_digit_counts_are_file_names(root, keys, digits):
    arg = "0x" + "1234567890"[:digits]
    args = server(root, keys, arg[2:], "one")
    res = run(root, "--import", *args, arg)
    assert res.err == f"error: {arg}: import read failed(-1).\n"
    assert res.rc == 1
