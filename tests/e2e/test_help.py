"""Help and usage output of zol_s, byte for byte, for its own name and the
query and verify program names. Regenerate the golden files with
ZOL_UPDATE_GOLDEN=1 after a deliberate change."""
import os
from pathlib import Path

import pytest

from sandbox import expect

GOLDEN = Path(__file__).parent / "golden"
ZOL_S = os.environ.get("ZOL_S", "")


def program(sandbox, name):
    if name == "zol_s":
        return None
    prog = sandbox.path(f"bin/{name}")
    prog.parent.mkdir(parents=True, exist_ok=True)
    prog.symlink_to(ZOL_S)
    return str(prog)


def check_golden(name, text):
    path = GOLDEN / name
    if os.environ.get("ZOL_UPDATE_GOLDEN"):
        path.write_text(text)
    assert text == path.read_text(), f"{name} differs"


@pytest.mark.parametrize("name,option", [
    ("zol_s", "--help"), ("zol_s", "--usage"), ("zol_s", "-?"),
    ("zolquery", "--help"), ("zolverify", "--usage"),
])
def test_golden(sandbox, name, option):
    out, err, rc = sandbox.run(option, program=program(sandbox, name))
    assert (err, rc) == ("", 0)
    kind = "help" if option in ("--help", "-?") else "usage"
    check_golden(f"{kind}-{name}.txt", out)


def test_same_output_in_a_utf8_locale(sandbox):
    plain = sandbox.run("--help").out
    expect(sandbox.run("--help", env={"LC_ALL": "C.UTF-8"}), out=plain, rc=0)


def test_alias_section_lists_visible_definitions_only(sandbox):
    # Without any definition the section is left out.
    sandbox.write("/usr/lib/zol/zolnurk-4.8.1", "# none\n")
    out = sandbox.run("--help").out
    assert "Options implemented via nurk alias/exec:" not in out
    sandbox.write("/usr/lib/zol/zolnurk-4.8.1",
                  "zol alias --shown --hash --NURKdesc=$\"a visible alias\" --NURKargs=$\"WHAT\"\n"
                  "zol alias --secret --hash\n")
    out = sandbox.run("--help").out
    section = out.split("Options implemented via nurk alias/exec:\n")[1].split("\n\n")[0]
    assert section == "      --shown=WHAT                  a visible alias"
    assert "--secret" not in out
    assert " [--shown=WHAT]" in sandbox.run("--usage").out
