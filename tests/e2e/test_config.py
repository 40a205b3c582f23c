"""The configuration as a user meets it: zolrc files, --rcfile, the platform
file, the machine tables and the --showrc report."""
import os
import platform
import re

import pytest

from sandbox import expect

# The site configuration on the OS/2 platform file of the sandbox.
SHOWRC_HEAD = """\
ARCHITECTURE AND OS:
build arch            : i386
compatible build archs: i386 noarch
build os              : os2
compatible build os's : os2
install arch          : i386
install os            : os2
compatible archs      : i386 noarch
compatible os's       : os2

ZOLRC VALUES:
optflags              : -O2 -g -march=i386

Features supported by zollib:
    zollib(CompressedFileNames) = 3.0.4-1
    zollib(ConcurrentAccess) = 4.1-1
    zollib(ExplicitPackageProvide) = 4.0-1
    zollib(FileDigests) = 4.6.0-1
    zollib(HeaderLoadSortsTags) = 4.0.1-1
    zollib(PartialHardlinkSets) = 4.0.4-1
    zollib(PayloadFilesHavePrefix) = 4.0-1
    zollib(PayloadIsBzip2) = 3.0.5-1
    zollib(ScriptletInterpreterArgs) = 4.0.3-1
    zollib(VersionedDependencies) = 3.0.3-1

========================
"""


def showrc(sandbox, *args):
    out, err, rc = sandbox.run(*args, "--showrc")
    assert (err, rc) == ("", 0), err
    head, sep, table = out.partition("========================\n")
    return head + sep, table


def test_showrc_layout(sandbox):
    head, table = showrc(sandbox)
    assert head == SHOWRC_HEAD
    lines = table.splitlines()
    # File definitions at -14, the target macros at -11, sorted by name.
    assert "-14: _dbpath\t/@unixroot/var/lib/zol" in lines
    assert "-11: _target\ti386-os2" in lines
    assert " -1: _host_vendor\tpc" in lines
    # Multi-line bodies continue on lines of their own.
    entry = re.compile(r"^[ -]*\d+[:=] ([^\t(]+)")
    names = [m.group(1) for m in map(entry.match, lines[:-1]) if m]
    assert names == sorted(names)
    assert lines[-1] == f"======================== active {len(names)} empty 0"


def test_showrc_verbose_lists_unset_values(sandbox):
    head, _ = showrc(sandbox, "-v")
    assert ("ZOLRC VALUES:\n"
            "include               : (not set)\n"
            "macrofiles            : (not set)\n"
            "optflags              : -O2 -g -march=i386\n\n") in head


def test_showrc_shows_command_line_definitions(sandbox):
    _, table = showrc(sandbox, "--define", "_mine yes")
    assert " -8: _mine\tyes" in table.splitlines()


def test_host_from_uname_without_platform_file(sandbox):
    os.remove(sandbox.path("/etc/zol/platform"))
    machine = platform.machine()
    head, _ = showrc(sandbox)
    if machine == "x86_64":
        assert "install arch          : x86_64\n" in head
        assert "compatible archs      : x86_64 amd64 athlon noarch i686 i586 i486 i386\n" in head
        assert "optflags              : -O2 -g\n" in head
    assert "install os            : Linux\n" in head
    expect(sandbox.run("--eval", "%{_target_os}"), out="linux\n", rc=0)


@pytest.mark.parametrize("files", [
    ["/@unixroot/nope.rc"],
    ["/@unixroot/etc/zolrc", "/@unixroot/nope.rc"],
])
def test_rcfile_entries_are_required(sandbox, files):
    sandbox.write("/etc/zolrc", "# empty\n")
    expect(sandbox.run("--rcfile", ":".join(files), "--eval", "x"), out="",
           err="error: Unable to open /@unixroot/nope.rc for reading: No such file or directory.\n",
           rc=1)


def test_missing_site_zolrc(sandbox):
    os.remove(sandbox.path("/usr/lib/zol/zolrc"))
    expect(sandbox.run("--eval", "x"), out="",
           err="error: Unable to open /@unixroot/usr/lib/zol/zolrc for reading: "
               "No such file or directory.\n", rc=1)
    # Optional files of the default list are skipped silently.
    sandbox.write("/usr/lib/zol/zolrc", "# site\n")
    expect(sandbox.run("--eval", "x"), out="x\n", err="", rc=0)


def test_zolrc_errors_end_only_their_file(sandbox):
    sandbox.write("/etc/zolrc", "optflags: i386 -Ofirst\r\n\r\nfrobnicate: 1\r\noptflags: i386 -Olost\n")
    sandbox.write("/root/.zolrc", "OPTFLAGS: i386 -Ohome\ninclude: /@unixroot/etc/missing.rc\n")
    out, err, rc = sandbox.run("--eval", "%{optflags}")
    assert (out, rc) == ("-Ohome\n", 0)
    assert err == ("error: bad option 'frobnicate' at /@unixroot/etc/zolrc:3\n"
                   "error: cannot open /@unixroot/etc/missing.rc at " + str(sandbox.home) +
                   "/.zolrc:2: No such file or directory\n")


def test_include_loop_is_refused(sandbox):
    sandbox.write("/etc/zolrc", "include: /@unixroot/etc/zolrc\n")
    out, err, rc = sandbox.run("--eval", "ok")
    assert (out, rc) == ("ok\n", 0)
    assert err == ("error: cannot open /@unixroot/etc/zolrc at /@unixroot/etc/zolrc:1: "
                   "Too many levels of symbolic links\n")


def test_rcfile_tables_and_optflags(sandbox):
    sandbox.write("/etc/my.rc",
                  "arch_canon: i386: i386 1\n"
                  "arch_compat: i386: i486 noarch\n"
                  "arch_compat: i386: noarch\n"
                  "optflags: i386 -Omine\n")
    head, _ = showrc(sandbox, "--rcfile", "/@unixroot/etc/my.rc")
    assert "compatible archs      : i386 noarch\n" in head
    assert "optflags              : -Omine\n" in head


def test_include_path_expands_macros(sandbox):
    sandbox.write("/usr/lib/zol/extra.rc", "optflags: i386 -Oextra\n")
    sandbox.write("/etc/zolrc", "include: %{getconfdir}/extra.rc\n")
    expect(sandbox.run("--eval", "%{optflags}"), out="-Oextra\n", err="", rc=0)


def test_configuration_directory_from_environment(sandbox):
    sandbox.write("/opt/conf/zolrc", "optflags: i386 -Oconf\n")
    sandbox.write("/opt/conf/macros", "%_from_conf yes\n")
    expect(sandbox.run("--eval", "%{getconfdir} %{optflags} %_from_conf %{?_dbpath:site}",
                       env={"ZOL_CONFIGDIR": str(sandbox.path("/opt/conf"))}),
           out=f"{sandbox.path('/opt/conf')} -Oconf yes \n", err="", rc=0)
