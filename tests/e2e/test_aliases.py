"""Alias and exec definitions: the site file, "/@unixroot/etc/nurk" and the
per-user "$HOME/.nurk", matched against the application name "zol"."""
import os
import subprocess

import pytest

from sandbox import ZOL_S, expect

HASH_ERROR = "zol_s: --hash (-h) may only be specified during package installation\n"
PERCENT_ERROR = "zol_s: --percent may only be specified during package installation\n"
ROOT_ERROR = "zol_s: arguments to --root (-r) must begin with a /\n"


def user_file(sandbox, text, mode=0o644):
    return sandbox.write("/root/.nurk", text, mode=mode)


@pytest.mark.parametrize("lines,args,err", [
    # A definition expands to its words.
    (["zol alias --myhash --hash"], ["--myhash"], HASH_ERROR),
    (["zol alias -Y --percent"], ["-vY"], PERCENT_ERROR),
    # The later of two definitions wins.
    (["zol alias --x --hash", "zol alias --x --percent"], ["--x"], PERCENT_ERROR),
    # Application patterns.
    (["z* alias --x --hash"], ["--x"], HASH_ERROR),
    (["z?l alias --x --hash"], ["--x"], HASH_ERROR),
    (["[xyz]ol alias --x --hash"], ["--x"], HASH_ERROR),
    (["zol_s alias --x --hash"], ["--x"], "--x: unknown option\n"),
    (["other alias --x --hash"], ["--x"], "--x: unknown option\n"),
    # Lines that add nothing.
    (["zol alias --x"], ["--x"], "--x: unknown option\n"),
    (["zol alias --x ''"], ["--x"], "--x: unknown option\n"),
    (["zol other --x --hash"], ["--x"], "--x: unknown option\n"),
    (["# zol alias --x --hash"], ["--x"], "--x: unknown option\n"),
    # Backslash-newline joins lines; quoting groups words.
    (["zol alias --x \\\n  --hash"], ["--x"], HASH_ERROR),
    (["zol alias --r2 --root 'a b'"], ["--r2", "-q", "x"], ROOT_ERROR),
    # The option of the last word takes its argument from the command line,
    # and a typed "=" value is appended as one more word.
    (["zol alias --r2 -q --root"], ["--r2", "rel", "x"], ROOT_ERROR),
    (["zol alias --r2 -q --root"], ["--r2=rel", "x"], ROOT_ERROR),
    # An alias that names itself is not expanded inside its own expansion.
    (["zol alias --loop --loop"], ["--loop"], "--loop: unknown option\n"),
    # Aliases that name each other stop at the depth limit.
    (["zol alias --a --b", "zol alias --b --a"], ["--a"], "--a: aliases nested too deeply\n"),
    # "!#:+" takes the next operand.
    (["zol alias --rootof -q --root !#:+"], ["--rootof", "rel", "x"], ROOT_ERROR),
    # Bare special words give empty texts.
    (["zol alias --x --hash --NURKdesc= --NURKargs="], ["--x"], HASH_ERROR),
])
def test_user_definitions(sandbox, lines, args, err):
    user_file(sandbox, "\n".join(lines) + "\n")
    expect(sandbox.run(*args), err=err, rc=1)


def test_a_last_line_without_newline_is_not_read(sandbox):
    user_file(sandbox, "zol alias --x --hash")
    expect(sandbox.run("--x"), err="--x: unknown option\n", rc=1)


def test_unsafe_user_file_is_not_read(sandbox):
    path = user_file(sandbox, "zol alias --x --hash\n", mode=0o666)
    os.chmod(path, 0o666)
    expect(sandbox.run("--x"), err="--x: unknown option\n", rc=1)
    os.chmod(path, 0o644)
    expect(sandbox.run("--x"), err=HASH_ERROR, rc=1)


def test_files_are_read_in_order(sandbox):
    # The site file, then /@unixroot/etc/nurk, then the user file: the
    # later definition wins.
    sandbox.write("/usr/lib/zol/zolnurk-4.8.1", "zol alias --x --hash\n")
    expect(sandbox.run("--x"), err=HASH_ERROR, rc=1)
    sandbox.write("/etc/nurk", "zol alias --x --percent\n")
    expect(sandbox.run("--x"), err=PERCENT_ERROR, rc=1)
    user_file(sandbox, "zol alias --x --hash\n")
    expect(sandbox.run("--x"), err=HASH_ERROR, rc=1)


def test_option_word_naming_a_file(sandbox):
    sandbox.write("/tmp/words/hashit", "--hash\n")
    user_file(sandbox, f"zol alias {sandbox.path('/tmp/words/hashit')} -v\n")
    expect(sandbox.run("--hashit"), err=HASH_ERROR, rc=1)


def test_site_info_alias(sandbox):
    # "-qi" pushes "--info", which the site file defines.
    expect(sandbox.run("-qi"), err="zol_s: no arguments given for query\n", rc=1)
    sandbox.write("/usr/lib/zol/zolnurk-4.8.1", "# none\n")
    expect(sandbox.run("-qi"), err="-qi: unknown option\n", rc=1)


def test_exec_definitions_run_a_program(sandbox):
    helper = sandbox.write("/usr/lib/zol/show-args", "#!/bin/sh\necho \"args: $*\"\n", mode=0o755)
    absolute = sandbox.write("/tmp/abs-helper", "#!/bin/sh\necho \"abs: $*\"\n", mode=0o755)
    user_file(sandbox, "zol exec --show show-args first\n"
                       f"zol exec --abs {absolute} one\n"
                       "zol exec --missing no-such-helper\n")
    # The program gets its own words, the options as parsed and the operands.
    expect(sandbox.run("--show", "-v", "x", "--root=/r"),
           out="args: first --verbose --root /r x\n", err="", rc=0)
    expect(sandbox.run("--abs"), out="abs: one\n", err="", rc=0)
    # Only the first exec runs; a later one is passed on as an option.
    expect(sandbox.run("--show", "--abs"), out="args: first --abs\n", rc=0)
    out, err, rc = sandbox.run("--missing")
    assert rc == 1 and out == "" and err.endswith("No such file or directory\n"), err
    assert helper.exists()


# Runs zol_s in a private mount namespace whose /etc is a fresh directory
# holding links to the real entries plus the files of the given directory,
# so that the host's /etc stays untouched.
PRIVATE_ETC = r'''
set -e
stage=$(mktemp -d)
mkdir "$stage/real"
mount --bind /etc "$stage/real"
mount -t tmpfs tmpfs /etc
for e in "$stage"/real/* "$stage"/real/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    [ -e "$1/${e##*/}" ] || ln -s "$e" "/etc/${e##*/}"
done
cp -a "$1"/. /etc/
shift
exec "$@"
'''


def help_with_system_etc(sandbox, files, unixroot="sandbox"):
    """zol_s --help with the given files (name -> (text, mode)) in /etc."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"],
                                           capture_output=True).returncode != 0:
        pytest.skip("needs a private mount namespace")
    for name, (text, mode) in files.items():
        os.chmod(sandbox.write(f"/tmp/etc/{name}", text), mode)
    script = sandbox.write("/tmp/private-etc.sh", PRIVATE_ETC)
    env = ["env", "-u", "UNIXROOT"] if unixroot is None else ["env"]
    if unixroot not in (None, "sandbox"):
        env.append(f"UNIXROOT={unixroot}")
    out, err, rc = sandbox.run("-m", "sh", str(script), str(sandbox.path("/tmp/etc")), *env,
                               ZOL_S, "--help", program="unshare")
    assert (err, rc) == ("", 0)
    return out


def visible(name):
    return f'zol alias --{name} --hash --NURKdesc=$"{name}"\n'


@pytest.mark.parametrize("unixroot", [None, "/"])
def test_system_file_read_once_when_unixroot_is_slash(sandbox, unixroot):
    # With "/@unixroot" standing for "/", "/@unixroot/etc/nurk" and
    # "/etc/nurk" are one file: its definitions are listed once in help.
    out = help_with_system_etc(sandbox, {"nurk": (visible("onceonly"), 0o644)}, unixroot)
    assert out.count("--onceonly") == 1, out


def test_definition_directory(sandbox):
    # Without /etc/nurk the directory is still read: only its safe entries
    # whose names are not left over from a package update.
    out = help_with_system_etc(sandbox, {
        "nurk.d/site": (visible("fromdir"), 0o644),
        "nurk.d/site.zolnew": (visible("newfile"), 0o644),
        "nurk.d/old.zolsave": (visible("savedfile"), 0o644),
        "nurk.d/open": (visible("writable"), 0o666),
    })
    assert "--fromdir" in out
    for name in ("newfile", "savedfile", "writable"):
        assert f"--{name}" not in out
