"""Failures: callbacks that cannot be called or that raise, metadata that
is missing, malformed or cut short, entities that point outside the file,
and numbers out of range."""

import pytest

from conftest import Recorder, rows, update, write_xml


def db_info(cache):
    return rows(cache, "SELECT * FROM db_info")


class Attrs:
    def __init__(self, **kw):
        self.__dict__.update(kw)


@pytest.mark.parametrize("callbacks", [
    Attrs(log="not callable"),
    Attrs(progressbar=42),
    Attrs(log=lambda level, text: None, progressbar=None),
])
def test_attribute_that_is_not_callable(repo, callbacks):
    with pytest.raises(TypeError, match="^parameter must be callable$"):
        update(repo / "primary.xml", "s", callbacks)
    assert not (repo / "primary.xml.sqlite").exists()


def test_callbacks_object_without_attributes(repo):
    cache = update(repo / "primary.xml", "s", object())
    assert db_info(cache) == [(10, "s")]


BROKEN = {
    "mismatched": '<metadata packages="1"><package><name>a</name></pakage></metadata>',
    "not xml": "this is no XML document",
    "empty": "",
    "garbage after": '<metadata packages="0"></metadata><metadata/>',
}


@pytest.mark.parametrize("body", BROKEN.values(), ids=BROKEN.keys())
def test_malformed_metadata_is_an_error_and_leaves_no_db_info(tmp_path, body):
    md = tmp_path / "primary.xml"
    md.write_text(body)
    with pytest.raises(TypeError, match=r"^Parsing primary\.xml error: "):
        update(md)
    assert db_info(str(md) + ".sqlite") == []


def test_truncated_file_loses_its_last_package(repo):
    text = (repo / "other.xml").read_text()
    (repo / "other.xml").write_text(text[:text.index("- first OS/2 build")])
    rec = Recorder()
    with pytest.raises(TypeError, match=r"^Parsing other\.xml error: "):
        update(repo / "other.xml", "s", rec)
    assert (0, "Incomplete package lost") in rec.logs
    assert not any(level == 1 for level, _ in rec.logs)  # no "Added" message
    cache = str(repo / "other.xml") + ".sqlite"
    assert db_info(cache) == [] and rows(cache, "SELECT count(*) FROM packages") == [(0,)]
    # The next call rebuilds it.
    (repo / "other.xml").write_text(text)
    update(repo / "other.xml", "s")
    assert db_info(cache) == [(10, "s")]


@pytest.mark.parametrize("kind", ["primary.xml", "filelists.xml", "other.xml"])
def test_missing_metadata_file(tmp_path, kind):
    with pytest.raises(TypeError, match=r"^Parsing %s error: .*No such file" % kind):
        update(tmp_path / kind)
    assert db_info(str(tmp_path / kind) + ".sqlite") == []


def test_unreadable_metadata_file(tmp_path):
    (tmp_path / "primary.xml").mkdir()
    with pytest.raises(TypeError, match=r"^Parsing primary\.xml error: .*Is a directory"):
        update(tmp_path / "primary.xml")


BODY = ('<metadata><package><name>a</name><checksum>x</checksum>'
        '<description>&{ref};</description></package></metadata>')
ENTITIES = {
    "general": ('<!DOCTYPE metadata [<!ENTITY secret SYSTEM "file://{dir}/secret.txt">]>'
                + BODY.replace("{ref}", "secret")),
    "parameter": ('<!DOCTYPE metadata [<!ENTITY % defs SYSTEM "file://{dir}/leak.dtd"> %defs;]>'
                  + BODY.replace("{ref}", "leak")),
    "external subset": ('<!DOCTYPE metadata SYSTEM "file://{dir}/leak.dtd">'
                        + BODY.replace("{ref}", "leak")),
}


@pytest.mark.parametrize("doc", ENTITIES.values(), ids=ENTITIES.keys())
def test_entities_outside_the_file_are_not_read(tmp_path, doc):
    (tmp_path / "secret.txt").write_text("TOP-SECRET-CONTENT")
    (tmp_path / "leak.dtd").write_text('<!ENTITY leak "TOP-SECRET-CONTENT">')
    md = write_xml(tmp_path / "primary.xml", doc.replace("{dir}", str(tmp_path)))
    with pytest.raises(TypeError, match=r"^Parsing primary\.xml error: (Entity '(secret|leak)' not defined|PEReference: %defs; not found)"):
        update(md)
    assert b"TOP-SECRET" not in (tmp_path / "primary.xml.sqlite").read_bytes()


INTERNAL = {
    "substituted": ('<!ENTITY v "Example &amp; Co">', "&v; &#233;", "Example & Co \u00e9"),
    "within an internal one": ('<!ENTITY v "Ex"><!ENTITY w "&v;ample">', "&w;", "Example"),
}


@pytest.mark.parametrize("decl, ref, text", INTERNAL.values(), ids=INTERNAL.keys())
def test_entities_declared_in_the_file_are_substituted(tmp_path, decl, ref, text):
    md = write_xml(tmp_path / "primary.xml", "<!DOCTYPE metadata [%s]>" % decl
                   + BODY.replace("&{ref};", ref))
    assert rows(update(md), "SELECT description FROM packages") == [(text,)]


REFUSED = {
    # An internal entity is no way around the rule for external ones.
    "external inside internal": (
        '<!ENTITY secret SYSTEM "file://{dir}/secret.txt"><!ENTITY v "x&secret;y">',
        "Entity 'secret' not defined"),
    # Ten references per level, nine levels: 10^9 copies of "lol".
    "exponential": (
        '<!ENTITY l0 "lol">' + "".join('<!ENTITY l%d "%s">' % (i, "&l%d;" % (i - 1) * 10)
                                       for i in range(1, 9))
        + '<!ENTITY v "%s">' % ("&l8;" * 10),
        "Detected an entity reference loop"),
}


@pytest.mark.parametrize("decl, message", REFUSED.values(), ids=REFUSED.keys())
def test_internal_entities_that_are_refused(tmp_path, decl, message):
    (tmp_path / "secret.txt").write_text("TOP-SECRET-CONTENT")
    md = write_xml(tmp_path / "primary.xml", "<!DOCTYPE metadata [%s]>" % decl.replace(
        "{dir}", str(tmp_path)) + BODY.replace("{ref}", "v"))
    with pytest.raises(TypeError, match="^Parsing primary\\.xml error: " + message):
        update(md)
    assert db_info(str(md) + ".sqlite") == []


class Boom(Exception):
    pass


def raising(after):
    calls = []

    def cb(*args):
        calls.append(args)
        if len(calls) >= after:
            raise Boom("from callback")
    return cb, calls


@pytest.mark.parametrize("attr", ["log", "progressbar"])
def test_exception_in_a_callback_stops_the_update_and_propagates(repo, attr):
    # An unknown XML version is a parser warning, logged before any package.
    text = (repo / "primary.xml").read_text()
    (repo / "primary.xml").write_text(text.replace('version="1.0"', 'version="1.1"', 1))
    cb, calls = raising(after=1)
    with pytest.raises(Boom):
        update(repo / "primary.xml", "s", Attrs(**{attr: cb}))
    assert len(calls) == 1
    cache = str(repo / "primary.xml") + ".sqlite"
    assert db_info(cache) == []
    # Not current: the next call builds it.
    rec = Recorder()
    update(repo / "primary.xml", "s", rec)
    assert rec.logs[0] == (0, "* SAX Warning: Unsupported version '1.1'\n")
    assert db_info(cache) == [(10, "s")]


def test_exception_in_log_while_checking_the_cache(repo):
    update(repo / "primary.xml", "s1")
    cb, _ = raising(after=1)  # raises on "sqlite cache needs updating ..."
    with pytest.raises(Boom):
        update(repo / "primary.xml", "s2", Attrs(log=cb))


NUMBERS = [
    ("12", 12), ("-7", -7), ("  42", 42), ("12abc", 12), ("abc", 0), ("", 0),
    ("2147483647", 2147483647), ("2147483648", 2147483647), ("99999999999999999999", 2147483647),
    ("-2147483648", -2147483648), ("-2147483649", -2147483648),
]


@pytest.mark.parametrize("text, value", NUMBERS)
def test_numbers_are_read_like_a_32_bit_strtol(tmp_path, text, value):
    md = write_xml(tmp_path / "primary.xml", f"""<metadata>
<package><checksum>x</checksum><time file="{text}" build="{text}"/>
<size package="{text}"/><format><zol:header-range start="{text}"/></format></package>
</metadata>""")
    cache = update(md)
    assert rows(cache, "SELECT time_file, time_build, size_package, zol_header_start "
                       "FROM packages") == [(value,) * 4]


def test_packages_without_id_or_with_empty_texts(tmp_path):
    md = write_xml(tmp_path / "primary.xml", """<metadata packages="2">
<package><name>noid</name></package>
<package><name></name><checksum>x</checksum><summary/></package>
</metadata>""")
    rec = Recorder()
    cache = update(md, "s", rec)
    # The package without a checksum is ignored; empty texts stay NULL.
    assert rows(cache, "SELECT pkgId, name, summary FROM packages") == [("x", None, None)]
    assert rec.progress == [(1, 2, None)]


def test_first_of_two_xml_errors_is_the_one_reported(tmp_path):
    md = write_xml(tmp_path / "primary.xml",
                   '<metadata>&bogus;<package b="1" b="2"/></metadata>')
    with pytest.raises(TypeError) as err:
        update(md)
    assert str(err.value) == "Parsing primary.xml error: Entity 'bogus' not defined\n"


def test_cache_that_cannot_be_created(tmp_path):
    # The metadata file exists, its directory does not take a new file.
    md = tmp_path / "primary.xml"
    md.write_text("<metadata/>")
    (tmp_path / "primary.xml.sqlite").mkdir()
    with pytest.raises(TypeError, match="^Can not open SQL database: "):
        update(md)
    assert (tmp_path / "primary.xml.sqlite").is_dir()
