"""Installing, upgrading, freshening and erasing packages with zol_s as a
user would: package files written by the project's package writer (cpio
payloads), installed into the sandbox root, then queried and erased."""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import File, Pkg  # noqa: E402

from sandbox import expect  # noqa: E402

R = "/@unixroot"


def f(path, *args, **kw):
    return File(R + path, *args, **kw)


def write(sandbox, pkg, name=None):
    """Writes pkg to /@unixroot/pkgs and returns its path as zol_s sees it."""
    name = name or f"{pkg.name}-{pkg.version}-{pkg.release}.zol"
    host = sandbox.path(f"/pkgs/{name}")
    host.parent.mkdir(parents=True, exist_ok=True)
    pkg.write(host)
    return f"{R}/pkgs/{name}"


def installed(sandbox, name):
    """The "name-version-release" lines of name's records, or None."""
    res = sandbox.run("-q", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}\\n", name)
    return res.out.splitlines() if res.rc == 0 else None


def hello(version="1.0", conf="greeting=hi\n", **kw):
    return Pkg("hello", version, "1", files=[
        f("/usr/bin/hello", b"#!/bin/sh\necho hi " + version.encode() + b"\n", mode=0o755),
        f("/etc/hello.conf", conf, config=True),
        f("/usr/share/hello", kind="dir"),
        f("/usr/bin/hi", kind="symlink", target="hello"),
    ], **kw)


def test_install_writes_the_files_and_the_record(sandbox):
    path = write(sandbox, hello())
    expect(sandbox.run("-i", path), out="", err="", rc=0)
    assert sandbox.read("/usr/bin/hello") == "#!/bin/sh\necho hi 1.0\n"
    assert os.stat(sandbox.path("/usr/bin/hello")).st_mode & 0o777 == 0o755
    assert os.readlink(sandbox.path("/usr/bin/hi")) == "hello"
    assert sandbox.path("/usr/share/hello").is_dir()
    assert installed(sandbox, "hello") == ["hello-1.0-1"]
    # Nothing fetched or temporary is left behind.
    assert list(sandbox.path("/var/tmp").iterdir()) == []


def test_erase_removes_files_and_record(sandbox):
    expect(sandbox.run("-i", write(sandbox, hello())), rc=0)
    expect(sandbox.run("-e", "hello"), out="", err="", rc=0)
    assert not sandbox.path("/usr/bin/hello").exists()
    assert not os.path.lexists(sandbox.path("/usr/bin/hi"))
    assert installed(sandbox, "hello") is None


def test_upgrade_replaces_the_old_version(sandbox):
    expect(sandbox.run("-i", write(sandbox, hello("1.0"))), rc=0)
    expect(sandbox.run("-U", write(sandbox, hello("2.0"))), out="", err="", rc=0)
    assert sandbox.read("/usr/bin/hello") == "#!/bin/sh\necho hi 2.0\n"
    assert installed(sandbox, "hello") == ["hello-2.0-1"]


def test_upgrade_keeps_a_changed_configuration_file(sandbox):
    expect(sandbox.run("-i", write(sandbox, hello("1.0"))), rc=0)
    sandbox.write("/etc/hello.conf", "greeting=mine\n")
    res = sandbox.run("-U", write(sandbox, hello("2.0", conf="greeting=new\n")))
    assert res.rc == 0, res.err
    assert f"{R}/etc/hello.conf saved as {R}/etc/hello.conf.zolsave" in res.err
    assert sandbox.read("/etc/hello.conf") == "greeting=new\n"
    assert sandbox.read("/etc/hello.conf.zolsave") == "greeting=mine\n"


def test_upgrade_of_a_noreplace_file_writes_zolnew(sandbox):
    def pkg(version, conf):
        return Pkg("keep", version, "1", files=[f("/etc/keep.conf", conf, config=True,
                                                    noreplace=True)])
    expect(sandbox.run("-i", write(sandbox, pkg("1", "a=1\n"))), rc=0)
    sandbox.write("/etc/keep.conf", "a=mine\n")
    res = sandbox.run("-U", write(sandbox, pkg("2", "a=2\n")))
    assert res.rc == 0, res.err
    assert f"{R}/etc/keep.conf created as {R}/etc/keep.conf.zolnew" in res.err
    assert sandbox.read("/etc/keep.conf") == "a=mine\n"
    assert sandbox.read("/etc/keep.conf.zolnew") == "a=2\n"


@pytest.mark.parametrize("before, want", [
    (None, None),          # not installed: nothing
    ("3.0", ["hello-3.0-1"]),  # newer installed: left
    ("2.0", ["hello-2.0-1"]),  # the same: left
    ("1.0", ["hello-2.0-1"]),  # older installed: upgraded
], ids=["not-installed", "newer-installed", "same-installed", "older-installed"])
def test_freshen(sandbox, before, want):
    if before:
        expect(sandbox.run("-i", write(sandbox, hello(before))), rc=0)
    expect(sandbox.run("-F", write(sandbox, hello("2.0"))), out="", err="", rc=0)
    assert installed(sandbox, "hello") == want


def test_erase_of_a_package_not_installed(sandbox):
    expect(sandbox.run("-e", "nothere"), out="",
           err="error: package nothere is not installed\n", rc=1)


def two_versions(sandbox):
    a = write(sandbox, Pkg("twin", "1", "1", files=[f("/opt/twin1", "1")]))
    b = write(sandbox, Pkg("twin", "2", "1", files=[f("/opt/twin2", "2")]))
    expect(sandbox.run("-i", a), rc=0)
    expect(sandbox.run("-i", b), rc=0)


def test_erase_of_an_ambiguous_name_erases_nothing(sandbox):
    two_versions(sandbox)
    res = sandbox.run("-e", "twin")
    expect(res, out="  twin-1-1.i386\n  twin-2-1.i386\n",
           err='error: "twin" specifies multiple packages:\n', rc=1)
    assert sorted(installed(sandbox, "twin")) == ["twin-1-1", "twin-2-1"]


def test_erase_with_allmatches_erases_every_match(sandbox):
    two_versions(sandbox)
    expect(sandbox.run("-e", "--allmatches", "twin"), out="", err="", rc=0)
    assert installed(sandbox, "twin") is None
    assert not sandbox.path("/opt/twin1").exists() and not sandbox.path("/opt/twin2").exists()


def test_erase_listing_falls_back_when_the_format_is_empty(sandbox):
    two_versions(sandbox)
    res = sandbox.run("--define", "_query_all_fmt %{nil}", "-e", "twin")
    expect(res, out="  twin-1-1.i386\n  twin-2-1.i386\n", rc=1)


def test_test_run_installs_nothing(sandbox):
    expect(sandbox.run("-i", write(sandbox, Pkg("first", "1", "1"))), rc=0)
    expect(sandbox.run("-i", "--test", write(sandbox, hello())), out="", err="", rc=0)
    assert not sandbox.path("/usr/bin/hello").exists()
    assert installed(sandbox, "hello") is None


NEEDY = Pkg("needy", "1", "1", requires=[("libmissing", ">=", "2")],
            files=[f("/opt/needy", "x")])
NEEDY2 = Pkg("needy2", "1", "1", requires=[("libmissing", "", "")], files=[f("/opt/needy2", "x")])


def test_failed_dependencies_stop_the_install(sandbox):
    res = sandbox.run("-i", write(sandbox, NEEDY), write(sandbox, NEEDY2))
    expect(res, out="", err="error: Failed dependencies:\n"
           "\tlibmissing >= 2 is needed by needy-1-1.i386\n"
           "\tlibmissing is needed by needy2-1-1.i386\n", rc=2)
    assert not sandbox.path("/opt/needy").exists()


def source_package(sandbox):
    src = Pkg("srcpkg", "1", "1", files=[File("/srcpkg.spec", "Name: srcpkg\n"),
                                           File("/srcpkg.tar", "tar")],
              source_package=False)
    host = sandbox.path("/pkgs/srcpkg-1-1.src.zol")
    host.parent.mkdir(parents=True, exist_ok=True)
    src.write(host, lead={"name": "srcpkg-1-1", "type": 1})
    return f"{R}/pkgs/srcpkg-1-1.src.zol"


def test_failed_dependencies_count_packages_not_slots(sandbox):
    # A source package fills a slot but is no binary package of the run.
    res = sandbox.run("-i", write(sandbox, NEEDY), source_package(sandbox))
    expect(res, out="", err="error: Failed dependencies:\n"
           "\tlibmissing >= 2 is needed by needy-1-1.i386\n", rc=1)
    assert installed(sandbox, "needy") is None


def test_nodeps_installs_despite_missing_dependencies(sandbox):
    expect(sandbox.run("-i", "--nodeps", write(sandbox, NEEDY)), out="", err="", rc=0)
    assert sandbox.read("/opt/needy") == "x"


def test_erase_refused_while_another_package_needs_it(sandbox):
    lib = write(sandbox, Pkg("libmissing", "3", "1", files=[f("/opt/lib", "l")]))
    expect(sandbox.run("-i", lib, write(sandbox, NEEDY)), rc=0)
    res = sandbox.run("-e", "libmissing")
    expect(res, err="error: Failed dependencies:\n"
           "\tlibmissing >= 2 is needed by (installed) needy-1-1.i386\n", rc=1)
    assert installed(sandbox, "libmissing") == ["libmissing-3-1"]
    expect(sandbox.run("-e", "--nodeps", "libmissing"), rc=0)
    assert installed(sandbox, "libmissing") is None


def test_prefix_relocates_a_package_with_one_prefix(sandbox):
    pkg = Pkg("reloc", "1", "1", prefixes=[R + "/opt"], files=[f("/opt/reloc/bin", "b")])
    res = sandbox.run("-i", "--prefix", R + "/usr/local", write(sandbox, pkg))
    expect(res, out="", err="", rc=0)
    assert sandbox.read("/usr/local/reloc/bin") == "b"
    assert not sandbox.path("/opt/reloc/bin").exists()


@pytest.mark.parametrize("prefixes", [None, [R + "/opt", R + "/usr"]], ids=["none", "two"])
def test_prefix_refuses_a_package_without_exactly_one_prefix(sandbox, prefixes):
    pkg = Pkg("reloc", "1", "1", prefixes=prefixes, files=[f("/opt/reloc/bin", "b")])
    res = sandbox.run("-i", "--prefix", R + "/usr/local", write(sandbox, pkg))
    expect(res, out="", err="error: package reloc is not relocatable\n", rc=1)
    assert installed(sandbox, "reloc") is None


def test_a_manifest_lists_the_packages_to_install(sandbox):
    a = write(sandbox, Pkg("a", "1", "1", files=[f("/opt/a", "a")]))
    b = write(sandbox, Pkg("b", "1", "1", files=[f("/opt/b", "b")]))
    # (Longer than a package lead, so that it is no short package file.)
    sandbox.write("/pkgs/list.txt",
                  f"# the packages of the set, one a line, as the driver reads them\n{a}\n{b}\n")
    expect(sandbox.run("-i", R + "/pkgs/list.txt"), out="", err="", rc=0)
    assert installed(sandbox, "a") == ["a-1-1"] and installed(sandbox, "b") == ["b-1-1"]


def test_nomanifest_refuses_a_manifest(sandbox):
    a = write(sandbox, Pkg("a", "1", "1", files=[f("/opt/a", "a")]))
    sandbox.write("/pkgs/list.txt", a + "\n")
    res = sandbox.run("-i", "--nomanifest", R + "/pkgs/list.txt")
    assert res.rc == 1
    assert f"error: {R}/pkgs/list.txt cannot be installed\n" in res.err
    assert installed(sandbox, "a") is None


def test_a_glob_without_a_match(sandbox):
    good = write(sandbox, hello())
    res = sandbox.run("-i", good, R + "/pkgs/none-*.zol")
    expect(res, out="", err=f"error: File not found by glob: {R}/pkgs/none-*.zol\n", rc=1)
    assert installed(sandbox, "hello") is None


def test_a_glob_installs_every_match(sandbox):
    write(sandbox, Pkg("g1", "1", "1", files=[f("/opt/g1", "1")]))
    write(sandbox, Pkg("g2", "1", "1", files=[f("/opt/g2", "2")]))
    expect(sandbox.run("-i", R + "/pkgs/g*.zol"), out="", err="", rc=0)
    assert installed(sandbox, "g1") and installed(sandbox, "g2")


@pytest.mark.parametrize("url, helper", [
    ("http://127.0.0.1:9/hello.zol", None),       # no helper configured
    ("http://127.0.0.1:9/hello.zol", "/bin/false"),  # the helper fails
    ("http://127.0.0.1:9/a\tb.zol", "/bin/true"),  # a tab in the URL
    ("http://127.0.0.1:9/a\x01b.zol", "/bin/true"),  # a control character
], ids=["no-helper", "helper-fails", "tab", "control"])
def test_an_unfetchable_url_installs_nothing(sandbox, url, helper):
    good = write(sandbox, hello())
    args = ["--define", f"_urlhelper {helper}"] if helper else []
    res = sandbox.run(*args, "-i", good, url)
    assert res.rc == 1, res.err
    assert res.err.endswith(f"error: skipping {url} - transfer failed\n"), res.err
    assert installed(sandbox, "hello") is None
    assert list(sandbox.path("/var/tmp").iterdir()) == []


def test_a_fetched_url_is_installed_and_removed(sandbox):
    write(sandbox, hello(), "hello.zol")
    sandbox.write("/fetch.sh", f'#!/bin/sh\necho "$1" >> "{sandbox.root}/fetched"\n'
                  f'cp "{sandbox.root}/pkgs/$(basename "$1")" "$2"\n', mode=0o755)
    res = sandbox.run("--define", f"_urlhelper {sandbox.root}/fetch.sh", "-iv",
                      "http://example.invalid/pkgs/hello.zol")
    assert res.rc == 0, res.err
    assert res.out.startswith("Retrieving http://example.invalid/pkgs/hello.zol\n")
    assert sandbox.read("/fetched") == "http://example.invalid/pkgs/hello.zol\n"
    assert installed(sandbox, "hello") == ["hello-1.0-1"]
    assert list(sandbox.path("/var/tmp").iterdir()) == []


def test_one_bad_file_among_good_ones_installs_nothing(sandbox):
    good1 = write(sandbox, Pkg("a", "1", "1", files=[f("/opt/a", "a")]))
    good2 = write(sandbox, Pkg("b", "1", "1", files=[f("/opt/b", "b")]))
    data = sandbox.path("/pkgs/b-1-1.zol").read_bytes()
    sandbox.write("/pkgs/cut.zol", data[:200])
    res = sandbox.run("-i", good1, R + "/pkgs/cut.zol", good2)
    assert res.rc == 1, res.err
    assert f"error: {R}/pkgs/cut.zol cannot be installed\n" in res.err
    assert installed(sandbox, "a") is None and installed(sandbox, "b") is None


def test_unreadable_arguments_are_each_reported(sandbox):
    sandbox.write("/pkgs/junk.bin", b"\x00\x01\x02binary junk")
    res = sandbox.run("-i", R + "/pkgs/missing.zol", R + "/pkgs/junk.bin")
    assert res.rc == 2, res.err
    assert f"error: open of {R}/pkgs/missing.zol failed: No such file or directory\n" in res.err
    assert f"error: {R}/pkgs/junk.bin: not an zol package (or package manifest)" in res.err


def test_an_unsafe_path_is_an_error_reading_the_file(sandbox):
    pkg = Pkg("evil", "1", "1", files=[f("/opt/../../etc/evil", "x")])
    path = write(sandbox, pkg)
    res = sandbox.run("-i", path)
    assert res.rc == 1, res.err
    assert f"error: error reading from file {path}\n" in res.err
    assert installed(sandbox, "evil") is None


def test_already_installed_is_a_problem(sandbox):
    path = write(sandbox, hello())
    expect(sandbox.run("-i", path), rc=0)
    res = sandbox.run("-i", path)
    expect(res, out="", err="\tpackage hello-1.0-1.i386 is already installed\n", rc=1)


def test_a_source_package_is_installed_after_the_binaries(sandbox):
    res = sandbox.run("-i", source_package(sandbox), write(sandbox, hello()))
    expect(res, out="", err="", rc=0)
    assert sandbox.read("/usr/src/zol/SPECS/srcpkg.spec") == "Name: srcpkg\n"
    assert sandbox.read("/usr/src/zol/SOURCES/srcpkg.tar") == "tar"
    assert installed(sandbox, "hello") == ["hello-1.0-1"]
    assert installed(sandbox, "srcpkg") is None


def test_a_test_run_installs_no_source_package(sandbox):
    expect(sandbox.run("-i", write(sandbox, Pkg("first", "1", "1"))), rc=0)
    expect(sandbox.run("-i", "--test", source_package(sandbox)), out="", err="", rc=0)
    assert not sandbox.path("/usr/src/zol/SPECS/srcpkg.spec").exists()


def test_a_failed_erase_run_is_one_failure(sandbox):
    pkg = Pkg("failun", "1", "1", files=[f("/opt/fu", "x")], scripts={"preun": "exit 1"})
    expect(sandbox.run("-i", write(sandbox, pkg)), rc=0)
    res = sandbox.run("-e", "failun")
    expect(res, out="", err="error: %preun(failun-1-1.i386) scriptlet failed, exit status 1\n",
           rc=1)
    assert installed(sandbox, "failun") == ["failun-1-1"]


@pytest.mark.parametrize("mode", ["-i", "-U", "-F"])
def test_installs_read_with_the_install_flags(sandbox, mode):
    # Only a payload digest, and a payload that does not match it: the
    # erase flags (skip every digest) must not let it through.
    expect(sandbox.run("-i", write(sandbox, hello("1.0"))), rc=0)
    path = write(sandbox, hello("2.0"), "bad.zol")
    host = sandbox.path("/pkgs/bad.zol")
    hello("2.0").write(host, signature_omit=[269])
    data = bytearray(host.read_bytes())
    data[-1] ^= 0xFF
    host.write_bytes(bytes(data))
    res = sandbox.run("--define", "_vsflags_erase 0x30300", mode, path)
    assert res.rc == 1, res.err
    assert f"error: {path} cannot be installed\n" in res.err
    assert installed(sandbox, "hello") == ["hello-1.0-1"]


def test_a_url_from_a_manifest_is_checked_too(sandbox):
    good = write(sandbox, hello())
    url = "http://127.0.0.1:9/a\x01b.zol"
    sandbox.write("/pkgs/list.txt", f"# a manifest naming a URL with a control character\n"
                  f"{good}\n{url}\n")
    res = sandbox.run("--define", "_urlhelper /bin/true", "-i", R + "/pkgs/list.txt")
    assert res.rc == 1, res.err
    assert f"error: skipping {url} - transfer failed\n" in res.err
    assert installed(sandbox, "hello") is None
    assert list(sandbox.path("/var/tmp").iterdir()) == []


def test_a_package_without_digests_installs(sandbox):
    host = sandbox.path("/pkgs/nodigest.zol")
    hello().write(host, signature_omit=[269, 1004])
    res = sandbox.run("-i", f"{R}/pkgs/nodigest.zol")
    assert res.rc == 0, res.err
    assert installed(sandbox, "hello") == ["hello-1.0-1"]
