"""Cases for check_layers.py: what it must find and what it must let pass.

Each case is one small source file placed at a path of a scratch tree;
the check runs on that tree as CTest runs it on the real one.
"""
import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).with_name("check_layers.py")


def run_check(tmp_path, rel, code, extra=None):
    for path, text in [(rel, code), *(extra or [])]:
        p = tmp_path / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    proc = subprocess.run([sys.executable, str(CHECK), str(tmp_path)],
                          capture_output=True, text=True)
    return proc.returncode, proc.stdout


FOUND = [
    ("platform includes core", "platform/x.cpp", '#include "core/zollog.h"\n'),
    ("core includes the option parser", "core/x.cpp", '#include "core/nurk/nurk.h"\n'),
    ("core includes lib", "core/x.h", '#include "lib/header.h"\n'),
    ("option parser includes lib", "core/nurk/x.cpp", '#include "lib/zolflags.h"\n'),
    ("lib includes spec", "lib/x.cpp", '#include "spec/zolspec.h"\n'),
    ("back end includes cli", "lib/backend/x.cpp", '#include "cli/zolcli.h"\n'),
    ("spec includes cli", "spec/x.cpp", '  #  include "cli/zolcli.h"\n'),
    ("relative path climbing up", "lib/x.cpp", '#include "../cli/zolcli.h"\n'),
    ("cli includes the platform", "cli/x.cpp", '#include "platform/zolsys.h"\n'),
    ("cli calls a wrapper", "cli/x.cpp", 'void f() { struct stat st; zolsysStat("x", &st); }\n'),
    ("cli calls a wrapper qualified", "cli/x.cpp", 'void f() { ::zolsysClose(3); }\n'),
    ("cli forks", "cli/x.cpp", 'int f() { return fork(); }\n'),
    ("cli waits", "cli/x.cpp", 'void f(int p) { int s; waitpid(p, &s, 0); }\n'),
    ("include after a comment", "core/x.cpp", '/* a\n   b */ #include "lib/zoltd.h"\n'),
    ("project header in angle brackets", "lib/x.cpp", "#include <cli/zolcli.h>\n"),
]

PASSES = [
    ("own layer", "lib/x.cpp", '#include "lib/header.h"\n#include "lib/zolflags.h"\n'),
    ("layers below", "cli/x.cpp",
     '#include "spec/zolspec.h"\n#include "lib/zolts.h"\n#include "core/nurk/nurk.h"\n'
     '#include "core/zollog.h"\n'),
    ("option parser includes core and platform", "core/nurk/x.cpp",
     '#include "core/zolmem.h"\n#include "platform/zolsys.h"\n'),
    ("core includes the platform", "core/x.cpp", '#include "platform/zolsys.h"\n'),
    ("system headers", "platform/x.cpp", "#include <unistd.h>\n#include <db.h>\n"),
    ("header next to the file", "core/nurk/x.cpp", '#include "nurk_internal.h"\n'),
    ("include in a comment", "core/x.cpp", '// #include "cli/zolcli.h"\n/* #include "lib/x.h" */\n'),
    ("include in a string", "core/x.cpp", 'const char *s = "#include \\"cli/zolcli.h\\"";\n'),
    ("cli names a wrapper in a comment or string", "cli/x.cpp",
     '// zolsysStat(x) is for core\nconst char *s = "fork()";\n'),
    ("cli calls members and longer names", "cli/x.cpp",
     'void f(P &p, P *q) { p.fork(); q->wait(); myfork(); waitAll(); zol::wait(1); }\n'),
    ("tests and plug-ins are not layered", "tests/unit/x/y_test.cpp", '#include "cli/zolcli.h"\n'),
]


@pytest.mark.parametrize("name,rel,code", FOUND, ids=[c[0] for c in FOUND])
def test_found(tmp_path, name, rel, code):
    rc, out = run_check(tmp_path, rel, code)
    assert rc == 1, out
    assert rel in out


@pytest.mark.parametrize("name,rel,code", PASSES, ids=[c[0] for c in PASSES])
def test_passes(tmp_path, name, rel, code):
    rc, out = run_check(tmp_path, rel, code)
    assert rc == 0, out


def test_reports_file_and_line(tmp_path):
    rc, out = run_check(tmp_path, "core/x.cpp", '#include "core/zollog.h"\n\n#include "lib/header.h"\n')
    assert rc == 1
    assert "core/x.cpp:3: includes lib/header.h" in out
