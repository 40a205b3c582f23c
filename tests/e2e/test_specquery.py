"""Spec-file queries as a user runs them: zol_s -q --specfile FILE [--qf FORMAT]."""
import pytest

from sandbox import expect

SPEC = """\
Name: foo
Version: 1.0
Release: 2
Summary: The foo tool
License: GPL
Group: Tools
Source0: http://example.com/foo-%{version}.tar.gz
Patch: fix.diff
Requires: bar >= 2, baz
Provides: foolib = 1.0
BuildRequires: gcc

%description
Foo does things.

%package devel
Summary: Headers of foo
Requires: foo = %{version}-%{release}

%description devel
Headers.

%package -n libfoo
Summary: The foo library
BuildArch: noarch

%description -n libfoo
The library.

%prep
%setup -q
%patch -p1

%build
make

%install
make install

%pre
echo pre

%post -p /sbin/ldconfig

%triggerin -- bar >= 3
echo trigger

%files
/usr/bin/foo

%files devel
/usr/include/foo.h

%changelog
* Tue Jan 02 2001 Jo Dev <jo@example.com>
- Second.
* Mon Jan 01 2001 Jo Dev <jo@example.com>
- First.
"""


def query(sandbox, *args, spec=SPEC, name="/specs/foo.spec", env=None):
    sandbox.write(name, spec)
    return sandbox.run("-q", "--specfile", sandbox.path(name), *args, env=env)


def test_default_output_names_every_package(sandbox):
    expect(query(sandbox), out="foo-1.0-2.i386\nfoo-devel-1.0-2.i386\nlibfoo-1.0-2.noarch\n",
           err="", rc=0)


def test_query_format_over_every_package(sandbox):
    res = query(sandbox, "--qf", "%{NAME}|%{GROUP}|%{ARCH}|%{OS}|%{PLATFORM}|%{SUMMARY}\n")
    expect(res, out="foo|Tools|i386|os2|i386-pc-os2|The foo tool\n"
                    "foo-devel|Tools|i386|os2|i386-pc-os2|Headers of foo\n"
                    "libfoo|Tools|noarch|os2|i386-pc-os2|The foo library\n", err="", rc=0)


def test_dependencies_scriptlets_and_triggers(sandbox):
    res = query(sandbox, "--qf", "%{NAME}:\n[ R %{REQUIRENAME} %{REQUIREFLAGS} %{REQUIREVERSION}\n]"
                                 "[ P %{PROVIDENAME} %{PROVIDEFLAGS} %{PROVIDEVERSION}\n]"
                                 "[ T %{TRIGGERNAME} %{TRIGGERFLAGS} %{TRIGGERVERSION}\n]")
    expect(res, err="", rc=0)
    main = res.out.split("foo-devel:")[0]
    assert main == ("foo:\n"
                    " R bar 12 2\n R baz 0 \n"
                    " R zollib(VersionedDependencies) 16777226 3.0.3-1\n"
                    " R /@unixroot/bin/sh 768 \n R /sbin/ldconfig 1280 \n"
                    " R /@unixroot/bin/sh 256 \n"
                    " P foolib 8 1.0\n"
                    " T bar 65548 3\n")
    assert " R foo 8 1.0-2\n" in res.out.split("foo-devel:")[1]


def test_scriptlet_and_changelog_tags(sandbox):
    res = query(sandbox, "--qf", "%{PREIN}|%{PREINPROG}|%{POSTINPROG}|%{POSTIN}\n"
                                 "[%{CHANGELOGTIME} %{CHANGELOGNAME}: %{CHANGELOGTEXT}\n]",
                env={"TZ": "Asia/Tokyo"})
    expect(res, rc=0, err="")
    assert res.out.startswith("echo pre|/bin/sh|/sbin/ldconfig|(none)\n"
                              "978436800 Jo Dev <jo@example.com>: - Second.\n"
                              "978350400 Jo Dev <jo@example.com>: - First.\n")


def test_source_and_patch_macros_in_a_summary(sandbox):
    spec = SPEC.replace("BuildRequires: gcc\n",
                        "BuildRequires: gcc\nVendor: %{SOURCE0} %{PATCH2147483647} %{SOURCEURL0}\n")
    res = query(sandbox, "--qf", "%{VENDOR}\n", spec=spec)
    expect(res, rc=0, err="")
    assert res.out.splitlines()[0] == ("/@unixroot/usr/src/zol/SOURCES/foo-1.0.tar.gz "
                                       "/@unixroot/usr/src/zol/SOURCES/fix.diff "
                                       "http://example.com/foo-1.0.tar.gz")


def test_carriage_returns_and_includes(sandbox):
    sandbox.write("/specs/common.inc", "License: MIT\r\nGroup: Inc\r\n")
    spec = ("Name: crlf\r\nVersion: 1\r\nRelease: 1\r\n"
            "%define both Summary: from a macro\\\n%%include /@unixroot/specs/common.inc\\\nURL: http://after\r\n"
            "%both\r\n%description\r\nText.\r\n")
    res = query(sandbox, "--qf", "%{NAME}|%{SUMMARY}|%{LICENSE}|%{GROUP}|%{URL}|%{DESCRIPTION}\n",
                spec=spec)
    expect(res, out="crlf|from a macro|MIT|Inc|http://after|Text.\n", err="", rc=0)


def test_target_pinned_by_define(sandbox):
    spec = SPEC + "\n"
    spec = spec.replace("Group: Tools\n", "Group: Tools\n%ifarch i686\nURL: http://i686\n%endif\n")
    res = query(sandbox, "--define", "_target_cpu i686", "--qf", "%{NAME}.%{ARCH} %{URL}\n", spec=spec)
    expect(res, out="foo.i686 http://i686\nfoo-devel.i686 http://i686\nlibfoo.noarch http://i686\n",
           err="", rc=0)


def test_build_architectures_and_the_next_operand(sandbox):
    sandbox.write("/etc/zol/platform", "x86_64-pc-linux-gnu\n")
    arch = SPEC.replace("Group: Tools\n", "Group: Tools\nBuildArch: i386 noarch\n")
    sandbox.write("/specs/arch.spec", arch)
    sandbox.write("/specs/plain.spec", SPEC)
    res = sandbox.run("-q", "--specfile", sandbox.path("/specs/arch.spec"),
                      sandbox.path("/specs/plain.spec"), "--qf", "%{NAME}.%{ARCH} ")
    expect(res, out="foo.noarch foo-devel.noarch libfoo.noarch "
                    "foo.x86_64 foo-devel.x86_64 libfoo.noarch ", err="", rc=0)


# (spec text, the reason logged before the query's own message)
ERRORS = [
    ("Name: foo\nVersion: 1\nRelease: 1\nSummary: s\nLicense: l\n",
     "Package has no %description: foo\n"),
    ("Name: foo\nVersion: 1-1\n", "line 2: Illegal char '-' in: Version: 1-1\n"),
    ("Name: foo\nBogus: 1\n", "line 2: Unknown tag: Bogus: 1\n"),
    ("Name: foo\nVersion: 1\nRelease: 1\nSummary: s\n%description\nd\n",
     "License field must be present in package: (main package)\n"),
    ("Name: foo\n%if 1\n", "Unclosed %if\n"),
    ("Name: foo\n%endif\n", "{path}:2: Got a %endif with no %if\n"),
    ("Name: foo\nRequires: a >=\n", "line 2: Version required: Requires: a >=\n"),
    ("Name: foo\n%include /@unixroot/nonexistent.inc\n",
     "Unable to open /@unixroot/nonexistent.inc: No such file or directory\n"),
]


@pytest.mark.parametrize("spec,reason", ERRORS)
def test_error_texts(sandbox, spec, reason):
    path = str(sandbox.path("/specs/bad.spec"))
    res = query(sandbox, spec=spec, name="/specs/bad.spec")
    expect(res, out="", rc=1,
           err="error: " + reason.format(path=path) +
               f"error: query of specfile {path} failed, can't parse\n")


def test_exit_status_counts_failing_operands(sandbox):
    sandbox.write("/specs/good.spec", SPEC)
    sandbox.write("/specs/bad.spec", "Name: foo\n")
    res = sandbox.run("-q", "--specfile", sandbox.path("/specs/bad.spec"),
                      sandbox.path("/specs/good.spec"), sandbox.path("/specs/missing.spec"),
                      "--qf", "%{NAME} ")
    expect(res, out="foo foo-devel libfoo ", rc=2)
    assert res.err.count("failed, can't parse") == 2


def test_spec_path_is_not_macro_expanded(sandbox):
    sandbox.write("/specs/%{_spec_x}.spec", SPEC)
    res = sandbox.run("--define", "_spec_x foo", "-q", "--specfile",
                      str(sandbox.path("/specs")) + "//%{_spec_x}.spec", "--qf", "%{NAME} ")
    expect(res, out="foo foo-devel libfoo ", err="", rc=0)
