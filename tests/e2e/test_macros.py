"""Macros as a user meets them: --eval, --define, macro files, --macros."""
import gzip

import pytest

from sandbox import expect

# (command-line arguments, expected standard output, expected standard error)
EVAL_CASES = [
    (["--eval", "100%%"], "100%\n", ""),
    (["--eval", "a%{}b"], "a%b\n", ""),
    (["--eval", "%_no_such and %{_no_such}"], "%_no_such and %{_no_such}\n", ""),
    (["--eval", "%{_dbpath}"], "/@unixroot/var/lib/zol\n", ""),
    (["--eval", "[%{?_dbpath:set}|%{!?_dbpath:unset}|%{?_no_such}|%{!?_no_such:unset}]"],
     "[set|||unset]\n", ""),
    (["--define", "_aa <%{_bb}>", "--define", "_bb x", "--eval", "%_aa"], "<x>\n", ""),
    (["--define", "_pp(n:) [%{-n*}|%#|%*|%1|%0]", "--eval", "%{_pp -n 5 a b} %{_pp}"],
     "[5|2|a b|a|_pp] [|0||%1|_pp]\n", ""),
    (["--define", "_pp(n) %{-n:with}%{!-n:without}", "--eval", "%{_pp -n}-%{_pp x}"],
     "with-without\n", ""),
    (["--define", "_pp(n) [%#|%1]", "--eval", "%{_pp -x a}"],
     "[%#|%1]\n", "error: Unknown option ? in _pp(n)\n"),
    (["--eval", "%{basename:/a/b/c.zol}.%{suffix:c.zol}.[%{suffix:none}]"], "c.zol.zol.[]\n", ""),
    (["--eval", "%{expand:%%{_dbpath}}"], "/@unixroot/var/lib/zol\n", ""),
    (["--eval", "%{getconfdir}"], "/@unixroot/usr/lib/zol\n", ""),
    (["--eval", "%{S:2} %{S:x} %{P:3} %{F:n}"], "%SOURCE2 x %PATCH3 filen.file\n", ""),
    (["--eval", "%{url2path:https://host/a/b} %{u2p:http://host}"], "/a/b /\n", ""),
    (["--eval", "[%{verbose:loud}%{!verbose:quiet}]"], "[quiet]\n", ""),
    (["--eval", "%(echo hi)"], "hi\n", ""),
    (["--eval", "%(printf 'a\\n\\n\\n')|"], "a|\n", ""),
    (["--eval", "%{echo:to stderr}%{warn: and more}out"], "out\n", "to stderr and more"),
    (["--eval", "%{define _dd one}%_dd%{undefine _dd}%_dd"], "one%_dd\n", ""),
    # "global" stores the expanded body: a later change of _src does not show.
    (["--define", "_src a", "--eval", "%{global _gg <%{_src}>}%{define _src b}%_gg%_src"],
     "<a>b\n", ""),
    (["--eval", "%{error:stop}"], "\n", "error: stop\n  1<   (empty)\n"),
    (["--eval", "%{_dbpath"], "\n", "error: Unterminated {: {_dbpath\n  1<   (empty)\n"),
    (["--eval", "x%(echo"], "x\n", "error: Unterminated (: (echo\n  1<   x\n"),
]


@pytest.mark.parametrize("args,out,err", EVAL_CASES, ids=[" ".join(c[0]) for c in EVAL_CASES])
def test_eval(sandbox, args, out, err):
    expect(sandbox.run(*args), out=out, err=err, rc=0)


def test_verbose_builtin_follows_the_log_mask(sandbox):
    # With -v and no mode the usage text follows on standard error.
    out, _, _ = sandbox.run("-v", "--eval", "[%{verbose:loud}%{!verbose:quiet}]")
    assert out == "[loud]\n"


def test_getenv(sandbox):
    expect(sandbox.run("--eval", "%{getenv:HOME}"), out=str(sandbox.home) + "\n", rc=0)


def test_uncompress_picks_the_decompressor(sandbox):
    sandbox.write("/src/a.gz", gzip.compress(b"inside\n"))
    sandbox.write("/src/plain", "just text, long enough\n")
    res = sandbox.run("--eval", "%{uncompress:/@unixroot/src/a.gz}|%{uncompress:/@unixroot/src/plain}")
    expect(res, out="gzip -dc /@unixroot/src/a.gz|cat /@unixroot/src/plain\n", err="", rc=0)
    res = sandbox.run("--eval", "%{uncompress:/@unixroot/src/missing}")
    assert res.out == "cat /@unixroot/src/missing\n"
    assert res.err.startswith("error: File /@unixroot/src/missing: ")


def test_recursion_limit(sandbox):
    args = []
    for i in range(1, 17):
        args += ["--define", f"_r{i} %_r{i + 1}"]
    args += ["--define", "_r17 end"]
    # %_r3 expands fifteen bodies at depths 2 to 16; %_r2 needs a 17th.
    expect(sandbox.run(*args, "--eval", "%_r3"), out="end\n", err="", rc=0)
    out, err, rc = sandbox.run(*args, "--eval", "%_r2")
    assert (out, rc) == ("\n", 0)
    assert err.startswith("error: Recursion depth(17) greater than max(16)\n")


def test_overflow(sandbox):
    expr = "%(head -c 20000 /dev/zero | tr '\\000' x)"
    out, err, rc = sandbox.run("--eval", expr)
    assert rc == 0
    # The work space is the text's length plus 16384 bytes, with its NUL.
    assert out == "x" * (len(expr) + 16383) + "\n"
    assert err.startswith("error: Target buffer overflow\n")


def test_define_errors(sandbox):
    for body, msg in [("ab x", "error: Macro %ab has illegal name (%define)\n"),
                      ("_uu {open", "error: Macro %_uu has unterminated body\n"),
                      ("_ee", "error: Macro %_ee has empty body\n"),
                      ("_oo(xy body", "error: Macro %_oo has unterminated opts\n")]:
        out, err, rc = sandbox.run("--define", body, "--eval", "%{?_uu:def}")
        assert msg in err, body
        assert out == "\n"


def test_macro_files_join_and_levels(sandbox):
    sandbox.write("/etc/zol/macros",
                  "# site overrides\n"
                  "   %_joined first \\\n"
                  "second\n"
                  "%_group %{expand:\n"
                  "in group}\n"
                  "%_dbpath /@unixroot/var/lib/zol-other\n")
    expect(sandbox.run("--eval", "%_joined|%_group|%_dbpath"),
           out="first \nsecond|\nin group|/@unixroot/var/lib/zol-other\n", err="", rc=0)


def test_skipped_suffixes_and_order(sandbox):
    sandbox.write("/etc/zol/macros.local", "%_where local\n%_only_local yes\n")
    for suffix in ("zolnew", "zolsave", "zolorig"):
        sandbox.write(f"/etc/zol/macros.{suffix}", f"%_where {suffix}\n")
    # Later files win: /@unixroot/etc/zol/macros comes after macros.*.
    expect(sandbox.run("--eval", "%_where %_only_local"), out="local yes\n", rc=0)
    sandbox.write("/etc/zol/macros", "%_where etc\n")
    sandbox.write("/root/.zolmacros", "%_home home\n")
    expect(sandbox.run("--eval", "%_where %_home"), out="etc home\n", rc=0)


def test_define_wins_over_files(sandbox):
    sandbox.write("/root/.zolmacros", "%_dbpath /from/home\n")
    expect(sandbox.run("--define", "_dbpath /from/cli", "--eval", "%_dbpath"),
           out="/from/cli\n", err="", rc=0)
    # Dashes of the name become underscores; a leading "%" is dropped.
    expect(sandbox.run("--define", "%_with-dash a-b", "--eval", "%_with_dash"),
           out="a-b\n", err="", rc=0)


def test_macros_option_replaces_the_list(sandbox):
    sandbox.write("/opt/one.m", "%_one 1\n")
    sandbox.write("/opt/two.m", "%_two 2\n%_one 1b\n")
    expect(sandbox.run("--macros", "/@unixroot/opt/one.m:/@unixroot/opt/two.m",
                       "--eval", "%_one %_two %{?_dbpath:site}"),
           out="1b 2 \n", err="", rc=0)


def test_trace_output(sandbox):
    res = sandbox.run("--define", "_inner in", "--define", "_outer <%{_inner}> %{?_none:x}tail",
                      "--eval", "%{trace}%_outer end\nsecond line%{!trace}%_outer")
    expect(res, out="<in> tail end\nsecond line<in> tail\n",
           err="  1>   %_outer^ end\n"
               "  2>     %{_inner}^> %{?_none:x}tail\n"
               "  3<       in\n"
               "  2>     %{?_none:x}^tail\n"
               "  2<     <in> tail\n"
               "  1>   %{!trace}^%_outer\n", rc=0)
    # Without braces the shown invocation starts at the name, after "?" and "!".
    # Tracing stays on after the evaluation, so the macros the program
    # expands afterwards (setting up the transaction set) follow.
    res = sandbox.run("--define", "_inner in", "--eval", "%{trace}%?_inner %!?_none.")
    expect(res, out="in .\n", rc=0)
    assert res.err.startswith("  1>   %_inner^ %!?_none.\n"
                              "  2<     in\n"
                              "  1>   %_none^.\n"
                              "  1<   in .\n"), res.err


def test_dump_shows_levels_and_use(sandbox):
    out, err, rc = sandbox.run("--define", "_mine(x) body", "--eval", "%{_dbpath}%dump")
    assert (out, rc) == ("/@unixroot/var/lib/zol\n", 0)
    lines = err.splitlines()
    assert lines[0] == "========================"
    assert " -8: _mine(x)\tbody" in lines
    assert "-14= _dbpath\t/@unixroot/var/lib/zol" in lines
    assert lines[-1].startswith("======================== active ")
