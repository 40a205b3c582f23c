"""First whole-system scenarios, and what the scenario runner must catch."""
import pytest

from scenario import package, params, run

SCENARIOS = [
    dict(name="hash needs an install mode",
         args=["--hash", "-q", "x"],
         rc=1,
         out=[],
         err=["zol_s: --hash (-h) may only be specified during package installation"]),
    dict(name="a test run is refused in verify mode",
         args=["--test", "-V", "x"],
         rc=1,
         err=["zol_s: --test may only be specified during package installation, erasure, and building"]),
    dict(name="define then eval",
         args=["--define", "_greeting-word hello %{_who}", "--define", "_who world",
               "--eval", "%{_greeting_word}"],
         out=["hello world"],
         err=[]),
    dict(name="macro file from the configuration directory",
         files={"/@unixroot/usr/lib/zol/macros.d/macros.scenario": "%_scenario_path %{_dbpath}/x\n"},
         args=["--macros", "/@unixroot/usr/lib/zol/macros.d/macros.scenario", "--eval", "%{_scenario_path}"],
         out=["%{_dbpath}/x"]),
    # "--eval" prints while the options are read, before the pipe starts;
    # once a mode is dispatched, what it writes to standard output goes to
    # the command and nothing reaches the terminal.
    dict(name="the pipe command takes the output",
         args=["--pipe", "echo ran > {root}/ran.txt; cat > {root}/piped.txt", "-q", "nothing-installed"],
         rc=1,
         out=[],
         present={"/ran.txt": {"kind": "file", "data": "ran\n"}, "/piped.txt": {"kind": "file"}}),
    dict(name="query a recorded package",
         packages={"hello-1.0-1.zol": package("hello", "1.0", "1"),
                   "other-2-3.zol": package("other", "2", "3")},
         recorded=["hello-1.0-1.zol", "other-2-3.zol"],
         args=["-q", "hello", "other"],
         out=["hello-1.0-1.i386", "other-2-3.i386"],
         records={"hello": "hello-1.0-1\n", "other": "other-2-3\n", "absent": None}),
    dict(name="query a package file",
         packages={"hello-1.0-1.zol": package("hello", "1.0", "1")},
         args=["-qp", "{pkgs}/hello-1.0-1.zol"],
         out=["hello-1.0-1.i386"]),
    dict(name="query the format of a package file",
         packages={"hello-1.0-1.zol": package("hello", "1.0", "1")},
         args=["-qp", "--qf", "%{NAME} %{ARCH} %{OS}\\n", "{pkgs}/hello-1.0-1.zol"],
         out=["hello i386 os2"]),
    dict(name="install a package without files",
         packages={"hello-1.0-1.zol": package("hello", "1.0", "1")},
         args=["-i", "{pkgs}/hello-1.0-1.zol"],
         out=[],
         records={"hello": "hello-1.0-1\n"}),
]


@pytest.mark.parametrize("sc", params(SCENARIOS))
def test_scenario(sandbox, sc):
    run(sandbox, sc)


# The runner itself: each of these differs from what zol_s does in one
# point, and the runner must say so.
WRONG = [
    dict(name="exit status", args=["--eval", "x"], rc=1),
    dict(name="whole output", args=["--eval", "x"], out=["y"]),
    dict(name="empty error output", args=["--hash", "-q", "x"], rc=1, err=[]),
    dict(name="lines out of order", args=["--eval", "a%{echo:b}"], out_has=["b", "a"]),
    dict(name="file that is not there", args=["--eval", "x"], present=["/nothing/here"]),
    dict(name="file that is there", args=["--eval", "x"],
         files={"/etc/left": "x"}, absent=["/etc/left"]),
    dict(name="file contents", args=["--eval", "x"],
         files={"/etc/f": "one"}, present={"/etc/f": {"data": "two"}}),
    dict(name="file mode", args=["--eval", "x"],
         files={"/etc/f": {"data": "one", "mode": 0o600}}, present={"/etc/f": {"mode": 0o644}}),
]


@pytest.mark.parametrize("sc", params(WRONG))
def test_runner_reports_a_mismatch(sandbox, sc):
    with pytest.raises(AssertionError):
        run(sandbox, sc)


def test_runner_accepts_what_matches(sandbox):
    run(sandbox, dict(name="all checks", args=["--eval", "a%{echo:b}"],
                      files={"/etc/f": {"data": "one", "mode": 0o600}},
                      out=["a"], err_has=["b"], out_has=["a"],
                      present={"/etc/f": {"data": "one", "mode": 0o600, "kind": "file"}},
                      absent=["/etc/g"]))


def test_a_waiting_scenario_is_an_expected_failure():
    (p,) = params([dict(name="later", args=["--later"], wait="a later part")])
    (mark,) = p.marks
    assert mark.name == "xfail" and mark.kwargs["reason"] == "waits for a later part"
    assert mark.kwargs["strict"] is False


def test_unknown_keys_are_refused():
    with pytest.raises(ValueError):
        params([dict(name="typo", args=[], stdout=["x"])])


def test_package_files_are_written_before_the_command(sandbox):
    run(sandbox, dict(name="written", packages={"p.zol": package("p", "1", "1"), "raw.zol": b"\x00"},
                      args=["--eval", "x"],
                      present={"{pkgs}/p.zol".replace("{pkgs}", "/@unixroot/pkgs"): {"kind": "file"},
                               "/pkgs/raw.zol": {"data": b"\x00"}}))
    data = sandbox.path("/pkgs/p.zol").read_bytes()
    assert data[:4] == bytes.fromhex("edabeedb")
    assert b"hello" not in data and b"p-1-1" in data
