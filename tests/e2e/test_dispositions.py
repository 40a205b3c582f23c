"""What zol_s does with files that are already there: locally changed
configuration files on upgrade and erase, files another package owns, and
files shared with a package that stays."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402

from sandbox import expect  # noqa: E402

R = "/@unixroot"


def write(sandbox, pkg):
    host = sandbox.path(f"/pkgs/{pkg.name}-{pkg.version}-{pkg.release}.zol")
    host.parent.mkdir(parents=True, exist_ok=True)
    pkg.write(host)
    return f"{R}/pkgs/{host.name}"


def conf_pkg(version, content):
    return Pkg("c", version, "1", files=[
        File(R + "/etc/c/keep.conf", content, config=True, noreplace=True),
        File(R + "/etc/c/save.conf", content, config=True),
        File(R + "/etc/c/plain.conf", content, config=True)])


def test_upgrade_keeps_changed_configuration(sandbox):
    expect(sandbox.run("-i", write(sandbox, conf_pkg("1", "one\n"))), rc=0)
    sandbox.write("/etc/c/keep.conf", "mine\n")
    sandbox.write("/etc/c/save.conf", "mine\n")
    res = sandbox.run("-U", write(sandbox, conf_pkg("2", "two\n")))
    expect(res, out="", rc=0)
    assert "keep.conf created as " in res.err and "save.conf saved as " in res.err
    assert sandbox.read("/etc/c/keep.conf") == "mine\n"
    assert sandbox.read("/etc/c/keep.conf.zolnew") == "two\n"
    assert sandbox.read("/etc/c/save.conf") == "two\n"
    assert sandbox.read("/etc/c/save.conf.zolsave") == "mine\n"
    assert sandbox.read("/etc/c/plain.conf") == "two\n"


def test_erase_saves_changed_configuration(sandbox):
    expect(sandbox.run("-i", write(sandbox, conf_pkg("1", "one\n"))), rc=0)
    sandbox.write("/etc/c/save.conf", "mine\n")
    res = sandbox.run("-e", "c")
    expect(res, out="", rc=0)
    assert sandbox.read("/etc/c/save.conf.zolsave") == "mine\n"
    assert not sandbox.path("/etc/c/plain.conf").exists()


def owner(name, content):
    return Pkg(name, "1", "1", files=[File(R + "/opt/x", content),
                                      File(R + f"/opt/{name}.own", "own")])


def test_file_of_another_package_is_a_conflict(sandbox):
    expect(sandbox.run("-i", write(sandbox, owner("a", "one"))), rc=0)
    b = write(sandbox, owner("b", "two"))
    res = sandbox.run("-i", b)
    expect(res, out="", rc=1,
           err="\tfile /@unixroot/opt/x from install of b-1-1.i386 conflicts with file "
               "from package a-1-1.i386\n")
    assert sandbox.read("/opt/x") == "one"
    assert not sandbox.path("/opt/b.own").exists()
    expect(sandbox.run("-i", "--replacefiles", b), out="", err="", rc=0)
    assert sandbox.read("/opt/x") == "two"


def test_conflict_between_two_new_packages(sandbox):
    res = sandbox.run("-i", write(sandbox, owner("a", "one")), write(sandbox, owner("b", "two")))
    assert res.rc != 0
    assert "\tfile /@unixroot/opt/x conflicts between attempted installs of " in res.err
    assert not sandbox.path("/opt/x").exists()


def test_shared_file_stays_with_the_other_package(sandbox):
    expect(sandbox.run("-i", write(sandbox, owner("a", "same")), write(sandbox, owner("b", "same"))),
           rc=0)
    expect(sandbox.run("-e", "b"), out="", err="", rc=0)
    assert sandbox.read("/opt/x") == "same"
    assert not sandbox.path("/opt/b.own").exists()
    expect(sandbox.run("-e", "a"), out="", err="", rc=0)
    assert not sandbox.path("/opt/x").exists()
