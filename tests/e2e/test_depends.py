"""Dependencies of installed packages through the verify driver: each
verified package is added to a transaction set and checked against the
database, so requirements, conflicts and a package's own provides meet the
dependency check as an install would.
"""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from zolpkg import Pkg  # noqa: E402
from test_query import install_db  # noqa: E402

BAR = Pkg("bar", requires=[("libfoo", ">=", "2")])

CASES = [
    # (installed packages, package verified, output lines, exit status)
    ([BAR], "bar",
     ["Unsatisfied dependencies for bar-1.0-1.i386:", "\tlibfoo >= 2 is needed by bar-1.0-1.i386"], 1),
    ([BAR, Pkg("foo", provides=[("libfoo", "=", "1")])], "bar",
     ["Unsatisfied dependencies for bar-1.0-1.i386:", "\tlibfoo >= 2 is needed by bar-1.0-1.i386"], 1),
    ([BAR, Pkg("foo", provides=[("libfoo", "=", "2")])], "bar", [], 0),
    # Two unsatisfied dependencies: the package fails once.
    ([Pkg("two", requires=[("liba", "", ""), ("libb", "", "")])], "two",
     ["Unsatisfied dependencies for two-1.0-1.i386:", "\tliba is needed by two-1.0-1.i386",
      "\tlibb is needed by two-1.0-1.i386"], 1),
    ([Pkg("app", requires=[("zollib(PayloadIsBzip2)", 0x100000a, "3.0.5-1")])], "app", [], 0),
    ([Pkg("app", requires=[("zollib(NoSuchFeature)", 0x1000008, "1")])], "app",
     ["Unsatisfied dependencies for app-1.0-1.i386:",
      "\tzollib(NoSuchFeature) = 1 is needed by app-1.0-1.i386"], 1),
    # A package that provides what it conflicts with does not conflict with
    # itself, neither as the element checked nor as its installed record.
    ([Pkg("solo", provides=[("mta", "", "")], conflicts=[("mta", "", "")])], "solo", [], 0),
    ([Pkg("solo", provides=[("mta", "", "")], conflicts=[("mta", "", "")]),
      Pkg("other", provides=[("mta", "", "")])], "solo",
     ["Unsatisfied dependencies for solo-1.0-1.i386:", "\tmta conflicts with solo-1.0-1.i386"], 1),
]


@pytest.mark.parametrize("installed,name,out,rc", CASES,
                         ids=[f"case{i}" for i in range(len(CASES))])
def test_dependencies(sandbox, installed, name, out, rc):
    install_db(sandbox, *installed)
    res = sandbox.run("-V", "--nofiles", name)
    assert (res.out.splitlines(), res.rc) == (out, rc), res.err
