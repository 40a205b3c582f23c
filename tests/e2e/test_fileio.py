"""Files reached through the descriptor layers and the glob routine, as a
user of zol_s sees them: configuration read from a pipe, macro files found
by wildcard and "~", and compressed files recognised by their first bytes."""
import subprocess

import pytest

from sandbox import expect

ZOLRC = "/@unixroot/usr/lib/zol/zolrc"


def test_zolrc_read_from_a_pipe(sandbox):
    # A pipe has no size: its whole text is read, however it arrives.
    res = sandbox.run("--rcfile", ZOLRC + ":/dev/stdin", "--eval", "%{optflags}",
                      stdin="# from a pipe\noptflags: i386 -Opiped\n")
    expect(res, out="-Opiped\n", err="", rc=0)


def test_macro_files_by_wildcard_and_tilde(sandbox):
    sandbox.write("/root/macros.d/b.mac", "%second two\n")
    sandbox.write("/root/macros.d/a.mac", "%first one\n")
    sandbox.write("/root/macros.d/a.mac.zolnew", "%first new\n")
    sandbox.write("/opt/site.mac", "%site here\n")
    macros = ":".join(["/@unixroot/usr/lib/zol/macros", "~/macros.d/*.mac*",
                       "/@unixroot/opt/*.mac", "/@unixroot/nowhere/*.mac"])
    res = sandbox.run("--macros", macros, "--eval", "%{first} %{second} %{site}")
    expect(res, out="one two here\n", err="", rc=0)


@pytest.mark.parametrize("tool,suffix,command", [
    (["bzip2", "-k"], ".bz2", "bzip2 -dc"),
    (["xz", "-k"], ".xz", "xz -dc"),
    (["/usr/bin/python3", "-c",
      "import sys, zipfile; zipfile.ZipFile(sys.argv[1] + '.zip', 'w').write(sys.argv[1])"],
     ".zip", "unzip"),
])
def test_uncompress_knows_the_tools_files(sandbox, tool, suffix, command):
    src = sandbox.write("/src/data", "some data that is long enough\n" * 20)
    subprocess.run(tool + [str(src)], check=True, cwd=src.parent)
    res = sandbox.run("--eval", "%{uncompress:/@unixroot/src/data" + suffix + "}")
    expect(res, out=command + " /@unixroot/src/data" + suffix + "\n", err="", rc=0)


HELPER = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "$(dirname "$0")/args"
eval dest=\\${$#}
printf 'some data long enough to be examined\\n' | bzip2 > "$dest"
"""


def test_url_fetched_by_the_helper_into_a_temporary_copy(sandbox):
    helper = sandbox.write("/bin/fetch", HELPER, mode=0o755)
    res = sandbox.run("--define", f"_urlhelper {helper} --quiet",
                      "--eval", "%{uncompress:http://host/pub/x.bz2}")
    expect(res, out="bzip2 -dc http://host/pub/x.bz2\n", err="", rc=0)
    # Its own words, then the URL and the destination, one argument each.
    words = sandbox.read("/bin/args").splitlines()
    assert words[:2] == ["--quiet", "http://host/pub/x.bz2"]
    assert words[2].startswith(str(sandbox.path("/var/tmp/zol-tmp."))), words
    assert len(words) == 3
    assert sandbox.files("/var/tmp") == [], "the temporary copy is removed"


def test_url_without_a_helper_is_an_error(sandbox):
    res = sandbox.run("--eval", "%{uncompress:http://host/pub/x.bz2}")
    expect(res, out="cat http://host/pub/x.bz2\n", rc=0)
    assert "error: no URL helper configured" in res.err
    assert sandbox.files("/var/tmp") == []
