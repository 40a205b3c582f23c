"""zol_s --querytags lists the tag table, with numbers and types after -v."""
from sandbox import expect


def test_querytags_lists_names_without_prefix(sandbox):
    res = sandbox.run("--querytags")
    expect(res, err="", rc=0)
    lines = res.out.splitlines()
    assert len(lines) == 170
    assert lines[:3] == ["ARCH", "ARCHIVESIZE", "BASENAMES"]
    assert lines[-1] == "ZOLVERSION"
    assert "HEADERIMMUTABLE" in lines and "NAME" in lines and "N" in lines


def test_verbose_querytags_shows_number_and_type(sandbox):
    res = sandbox.run("-v", "--querytags")
    expect(res, err="", rc=0)
    lines = res.out.splitlines()
    assert len(lines) == 170
    assert lines[0] == "Arch                   1022 string"
    assert "Headerimage              61" in lines
    assert "Filemodes              1030 int16" in lines
    assert "Description            1005 i18nstring" in lines


def test_verbosity_after_the_option_comes_too_late(sandbox):
    # The listing is printed while the options are parsed, so only a
    # preceding -v counts.
    res = sandbox.run("--querytags", "-v")
    expect(res, err="", rc=0)
    assert res.out.splitlines()[0] == "ARCH"
