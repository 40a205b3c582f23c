"""Command lines of zol_s and what they answer: mode checks, option checks,
parse errors, the usage text without a mode, and the parser's word rules
(clusters, "--", "-", "=" arguments, POSIXLY_CORRECT)."""
import os

import pytest

from sandbox import expect

# (arguments, standard error without the "zol_s: " prefix) for command lines
# that end with an argument error and exit status 1.
ARGUMENT_ERRORS = [
    (["-i", "a.zol", "-e", "b"], "only one major mode may be specified"),
    (["-U", "a.zol", "--erase", "b"], "only one major mode may be specified"),
    (["-q", "-a", "-f", "-g", "x"], "one type of query/verify may be performed at a time"),
    (["-q", "--force", "x"], "only installation, upgrading, rmsource and rmspec may be forced"),
    (["--replacepkgs"], "only installation, upgrading, rmsource and rmspec may be forced"),
    (["-e", "--badreloc", "x"], "files may only be relocated during package installation"),
    (["-i", "--prefix=/opt", "--relocate=/a=/b", "p"],
     "cannot use --prefix with --relocate or --excludepath"),
    (["--relocate", "/a=/b"], "--relocate and --excludepath may only be used when installing new packages"),
    (["-q", "--excludepath=/usr/doc", "x"],
     "--relocate and --excludepath may only be used when installing new packages"),
    (["--prefix=/opt"], "--prefix may only be used when installing new packages"),
    (["-i", "--prefix", "opt", "p"], "arguments to --prefix must begin with a /"),
    (["--hash"], "--hash (-h) may only be specified during package installation"),
    (["-e", "-h", "x"], "--hash (-h) may only be specified during package installation"),
    (["--percent"], "--percent may only be specified during package installation"),
    (["-e", "--excludedocs", "x"], "--excludedocs may only be specified during package installation"),
    (["--includedocs"], "--includedocs may only be specified during package installation"),
    (["-i", "--includedocs", "--nodocs", "p"],
     "only one of --excludedocs and --includedocs may be specified"),
    (["--ignorearch"], "--ignorearch may only be specified during package installation"),
    (["--ignoreos"], "--ignoreos may only be specified during package installation"),
    (["-q", "--ignoresize", "x"], "--ignoresize may only be specified during package installation"),
    (["-i", "--allmatches", "p"], "--allmatches may only be specified during package erasure"),
    (["--allfiles"], "--allfiles may only be specified during package installation"),
    (["-q", "--justdb", "x"], "--justdb may only be specified during package installation and erasure"),
    (["-q", "--noscripts", "x"],
     "script disabling options may only be specified during package installation and erasure"),
    (["--initdb", "--notriggers"],
     "script disabling options may only be specified during package installation and erasure"),
    (["-q", "--nodeps", "x"],
     "--nodeps may only be specified during package building, rebuilding, recompilation, "
     "installation,erasure, and verification"),
    (["--initdb", "--nodeps"],
     "--nodeps may only be specified during package building, rebuilding, recompilation, "
     "installation,erasure, and verification"),
    (["-V", "--test", "x"], "--test may only be specified during package installation, erasure, and building"),
    (["-q", "--root", "relative", "x"], "arguments to --root (-r) must begin with a /"),
    # Roots the transaction set would refuse are refused here rather than
    # leaving the live root in force.
    (["-q", "--root=", "x"], "arguments to --root (-r) must begin with a /"),
    (["-q", "-r", "C:/os2", "x"], "arguments to --root (-r) must begin with a /"),
    (["-q", "--root", "-", "x"], "arguments to --root (-r) must begin with a /"),
    (["-q", "--root", "http://host/root", "x"], "arguments to --root (-r) must begin with a /"),
    (["-q", "--sign", "x"], "--sign may only be used during package building"),
    (["-e"], "no packages given for erase"),
    (["-e", "--nodeps"], "no packages given for erase"),
    (["-i"], "no packages given for install"),
    (["-F", "--percent"], "no packages given for install"),
    (["-q"], "no arguments given for query"),
    (["-q", "-l"], "no arguments given for query"),
    (["-V"], "no arguments given for verify"),
    (["-K"], "no arguments given"),
    (["--import"], "no arguments given"),
    (["--delsign"], "no arguments given"),
    # Errors found by the option callbacks while parsing.
    (["--relocate", "usr=/opt", "-i", "p"], "relocations must begin with a /"),
    (["--relocate=/usr", "-i", "p"], "relocations must contain a ="),
    (["--relocate=/usr=opt", "-i", "p"], "relocations must have a / following the ="),
    (["--excludepath", "usr/doc", "-i", "p"], "exclude paths must begin with a /"),
    (["--excludepath=", "-i", "p"], "exclude paths must begin with a /"),
]


@pytest.mark.parametrize("args,message", ARGUMENT_ERRORS, ids=[" ".join(a) for a, _ in ARGUMENT_ERRORS])
def test_argument_errors(sandbox, args, message):
    expect(sandbox.run(*args), out="", err=f"zol_s: {message}\n", rc=1)


# Command lines that break two rules: the earlier rule in the order of
# mode resolution, option checks and the operand checks is the one reported.
FIRST_ERROR_WINS = [
    (["--hash", "--bogus"], None),  # parse errors come before every check
    (["-q", "-a", "-f", "-g", "-i", "-e", "x"], "one type of query/verify may be performed at a time"),
    (["-i", "-e", "--hash"], "only one major mode may be specified"),
    (["--replacepkgs", "--badreloc"], "only installation, upgrading, rmsource and rmspec may be forced"),
    (["--badreloc", "--prefix=/p", "--relocate=/a=/b"], "files may only be relocated during package installation"),
    (["--prefix=/p", "--relocate=/a=/b"], "cannot use --prefix with --relocate or --excludepath"),
    (["--excludepath=/a", "--hash"], "--relocate and --excludepath may only be used when installing new packages"),
    (["--prefix=p", "--hash"], "--prefix may only be used when installing new packages"),
    (["-i", "--prefix=p", "--includedocs", "--excludedocs", "x"], "arguments to --prefix must begin with a /"),
    (["--hash", "--percent"], "--hash (-h) may only be specified during package installation"),
    (["--percent", "--excludedocs"], "--percent may only be specified during package installation"),
    (["--excludedocs", "--includedocs"], "--excludedocs may only be specified during package installation"),
    (["--includedocs", "--ignorearch"], "--includedocs may only be specified during package installation"),
    (["-i", "--includedocs", "--excludedocs", "--allmatches", "x"],
     "only one of --excludedocs and --includedocs may be specified"),
    (["--ignorearch", "--ignoreos"], "--ignorearch may only be specified during package installation"),
    (["--ignoreos", "--ignoresize"], "--ignoreos may only be specified during package installation"),
    (["--ignoresize", "--allmatches"], "--ignoresize may only be specified during package installation"),
    (["--allmatches", "--allfiles"], "--allmatches may only be specified during package erasure"),
    (["--allfiles", "--justdb"], "--allfiles may only be specified during package installation"),
    (["--justdb", "--noscripts"], "--justdb may only be specified during package installation and erasure"),
    (["--initdb", "--notriggers", "--nodeps"],
     "script disabling options may only be specified during package installation and erasure"),
    (["-q", "--nodeps", "--test", "x"],
     "--nodeps may only be specified during package building, rebuilding, recompilation, "
     "installation,erasure, and verification"),
    (["-V", "--test", "--root=rel", "x"],
     "--test may only be specified during package installation, erasure, and building"),
    (["-q", "--root=rel"], "arguments to --root (-r) must begin with a /"),
    (["-q", "--sign", "--hash", "x"], "--hash (-h) may only be specified during package installation"),
    (["-q", "--sign"], "--sign may only be used during package building"),
    (["-e", "--hash"], "--hash (-h) may only be specified during package installation"),
    (["-e", "--quiet"], "no packages given for erase"),
]


@pytest.mark.parametrize("args,message", FIRST_ERROR_WINS,
                         ids=[" ".join(a) for a, _ in FIRST_ERROR_WINS])
def test_first_broken_rule_is_reported(sandbox, args, message):
    err = f"zol_s: {message}\n" if message else "--bogus: unknown option\n"
    expect(sandbox.run(*args), out="", err=err, rc=1)


# Parse errors: the failing command-line word and the parser's text.
PARSE_ERRORS = [
    (["--bogus"], "--bogus: unknown option"),
    (["-q", "--bogus=1", "x"], "--bogus=1: unknown option"),
    (["-qZ", "x"], "-qZ: unknown option"),
    (["-q", "-bogus", "x"], "-bogus: unknown option"),
    # An empty name is no option (the help table's unnamed row only
    # describes "--").
    (["--=x"], "--=x: unknown option"),
    (["-q", "--=", "x"], "--=: unknown option"),
    (["-q", "--root"], "--root: missing argument"),
    (["-r"], "-r: missing argument"),
    (["--pipe"], "--pipe: missing argument"),
]


@pytest.mark.parametrize("args,err", PARSE_ERRORS, ids=[" ".join(a) for a, _ in PARSE_ERRORS])
def test_parse_errors(sandbox, args, err):
    expect(sandbox.run(*args), out="", err=err + "\n", rc=1)


def usage_text(sandbox, args=()):
    """The short usage that a command line without a mode prints."""
    return sandbox.run("--usage", *args).out


def test_no_mode(sandbox):
    head = ("ZOL version 4.8.1\n"
            "A console package manager for OS/2 packages and their database.\n"
            "Give one mode, such as -q, -V, -i, -U, -F, -e or -K, and its arguments.\n\n")
    usage = usage_text(sandbox)
    # No argument at all: the usage, and the argument count as status.
    expect(sandbox.run(), out="", err=head + usage, rc=1)
    # An operand left without a mode: the same, status = argc.
    expect(sandbox.run("x", "y"), out="", err=head + usage, rc=3)
    expect(sandbox.run("-"), out="", err=head + usage, rc=2)
    # "-v" widens the log mask above the default: the full help.
    help_text = sandbox.run("--help").out
    expect(sandbox.run("-v"), out="", err=head + help_text, rc=2)
    # Options that fit without a mode and no operand: nothing happens.
    for args in (["--nodeps"], ["--test"], ["--nodeps", "--test"]):
        expect(sandbox.run(*args), out="", err="", rc=0)


def test_information_options_end_the_run(sandbox):
    expect(sandbox.run("--version"), out="ZOL version 4.8.1\n", err="", rc=0)
    # Checks come after parsing: --help and --version win over a bad mix.
    expect(sandbox.run("--hash", "--version"), out="ZOL version 4.8.1\n", err="", rc=0)
    out, err, rc = sandbox.run("-i", "-e", "--help")
    assert rc == 0 and err == "" and out.startswith("Usage: zol_s [OPTION...]\n")
    out, err, rc = sandbox.run("--hash", "--querytags")
    assert (err, rc) == ("", 0) and "\nNAME\n" in out
    out, err, rc = sandbox.run("--hash", "--showrc")
    assert rc == 0 and out.startswith("ARCHITECTURE AND OS:\n"), err


def test_words_after_double_dash_are_operands(sandbox):
    usage = usage_text(sandbox)
    _, err, rc = sandbox.run("--", "--hash", "-q")
    assert rc == 4 and err.endswith(usage)


def test_posixly_correct_stops_at_first_operand(sandbox):
    # Without it "--hash" is an option wherever it stands.
    expect(sandbox.run("x", "--hash"), err="zol_s: --hash (-h) may only be specified during package installation\n", rc=1)
    for var in ("POSIXLY_CORRECT", "POSIX_ME_HARDER"):
        _, err, rc = sandbox.run("x", "--hash", env={var: "1"})
        assert rc == 3 and "--hash (-h)" not in err, err


@pytest.mark.parametrize("args", [
    ["-vr", "rel", "-q", "x"],      # -r in a cluster takes the next word
    ["-vrrel", "-q", "x"],          # ... or the rest of its cluster
    ["-vr=rel", "-q", "x"],         # ... after one "="
    ["--root=rel", "-q", "x"],
    ["-q", "x", "-r", "rel"],
])
def test_argument_forms(sandbox, args):
    expect(sandbox.run(*args), err="zol_s: arguments to --root (-r) must begin with a /\n", rc=1)


def test_mode_letters_and_program_names(sandbox):
    # A later query letter never replaces verify; the verify check applies.
    expect(sandbox.run("-V", "-q", "--test", "x"),
           err="zol_s: --test may only be specified during package installation, erasure, and building\n", rc=1)
    expect(sandbox.run("-q", "-V", "--test", "x"),
           err="zol_s: --test may only be specified during package installation, erasure, and building\n", rc=1)
    # With -q, -i is the query's -i ("--info" from the site alias file),
    # not install.
    expect(sandbox.run("-qi"), err="zol_s: no arguments given for query\n", rc=1)
    # Two source options are accepted.
    _, err, _ = sandbox.run("-q", "-a", "-f", "x")
    assert "one type of query/verify" not in err
    for name, mode in (("zolquery", "query"), ("zolverify", "verify")):
        prog = sandbox.path(f"bin/{name}")
        prog.parent.mkdir(parents=True, exist_ok=True)
        prog.symlink_to(os.environ.get("ZOL_S", ""))
        expect(sandbox.run(program=str(prog)), err=f"{name}: no arguments given for {mode}\n", rc=1)
        # The preset mode skips the database options.
        expect(sandbox.run("--initdb", program=str(prog)),
               err=f"{name}: no arguments given for {mode}\n", rc=1)
        expect(sandbox.run("--hash", program=str(prog)),
               err=f"{name}: --hash (-h) may only be specified during package installation\n", rc=1)


def test_force_sets_the_replace_bits(sandbox):
    # --force is refused outside installation by the "forced" check, which
    # sees its bits 0x4 and 0x40.
    expect(sandbox.run("-e", "--force", "x"),
           err="zol_s: only installation, upgrading, rmsource and rmspec may be forced\n", rc=1)


def test_sign_needs_existing_files(sandbox):
    expect(sandbox.run("--addsign"), out="", err="no files to sign\n", rc=1)
    sandbox.write("/tmp/a.zol", "x")
    expect(sandbox.run("--resign", "missing.zol", str(sandbox.path("/tmp/a.zol")), "gone.zol"),
           out="", err="cannot access file missing.zol\ncannot access file gone.zol\n", rc=2)


def test_pipe_runs_the_command(sandbox):
    out_file = sandbox.path("/tmp/piped")
    _, err, rc = sandbox.run("--pipe", f"echo started > {out_file}; cat >> {out_file}", "x")
    assert rc == 4
    assert out_file.read_text() == "started\n"
    # Started with standard input (and output) closed, the pipe takes their
    # numbers; the command still reads the pipe.
    for closed in ("<&-", "<&- >&-"):
        out_file.unlink()
        _, err, rc = sandbox.run(
            "-c", f'exec "$0" --pipe "cat >/dev/null; echo \\$? > {out_file}" x {closed}',
            os.environ.get("ZOL_S", ""), program="/bin/sh")
        assert rc == 4 and out_file.read_text() == "0\n", (closed, err)


def test_macros_from_the_command_line(sandbox):
    expect(sandbox.run("--define", "my-name a-b", "--eval", "%{my_name}"), out="a-b\n", err="", rc=0)
    expect(sandbox.run("--define", "%leading yes", "-E", "%{leading}"), out="yes\n", err="", rc=0)
    expect(sandbox.run("-E", "%{undefined_here}"), out="%{undefined_here}\n", rc=0)


def test_pipe_that_cannot_be_made_fails(sandbox):
    # With no descriptor left for the pipe the run fails instead of going on
    # with its output unredirected.
    expect(sandbox.run("-c", 'ulimit -n 4; exec "$0" --pipe cat x', os.environ.get("ZOL_S", ""),
                       program="/bin/sh"),
           out="", err="creating a pipe for --pipe failed: Too many open files\n", rc=1)


def test_unreadable_configuration_ends_the_run(sandbox):
    out, err, rc = sandbox.run("--rcfile", str(sandbox.path("/no/such/zolrc")), "-q", "x")
    assert rc == 1 and out == "" and "no arguments" not in err and "not available" not in err


def test_exit_status_is_capped_at_254(sandbox):
    # Every file that cannot be signed counts one failure.
    names = [f"missing-{i}.zol" for i in range(300)]
    out, err, rc = sandbox.run("--addsign", *names)
    assert rc == 254
    assert err.count("cannot access file ") == 300
