"""The three caches built from the small fixture repository: schema, rows,
db_info, the progress calls, the log messages and the result."""
import os
import re
import sqlite3
import subprocess
from pathlib import Path

import pytest

import _repocache
from conftest import rows, update, write_xml

DB_INFO = "CREATE TABLE db_info (dbversion INTEGER, checksum TEXT)"
DEP_TABLE = ("CREATE TABLE %s (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  "
             "release TEXT,  pkgKey INTEGER %s)")
SCHEMAS = {
    "primary.xml": [
        DB_INFO,
        "CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT,  name TEXT,  arch TEXT,  version TEXT,  epoch TEXT,  release TEXT,  summary TEXT,  description TEXT,  url TEXT,  time_file INTEGER,  time_build INTEGER,  zol_license TEXT,  zol_vendor TEXT,  zol_group TEXT,  zol_buildhost TEXT,  zol_sourcezol TEXT,  zol_header_start INTEGER,  zol_header_end INTEGER,  zol_packager TEXT,  size_package INTEGER,  size_installed INTEGER,  size_archive INTEGER,  location_href TEXT,  location_base TEXT,  checksum_type TEXT)",
        "CREATE TABLE files (  name TEXT,  type TEXT,  pkgKey INTEGER)",
        DEP_TABLE % ("requires", ", pre BOOLEAN DEFAULT FALSE"),
        DEP_TABLE % ("provides", ""),
        DEP_TABLE % ("conflicts", ""),
        DEP_TABLE % ("obsoletes", ""),
        "CREATE TRIGGER removals AFTER DELETE ON packages  BEGIN    DELETE FROM files WHERE pkgKey = old.pkgKey;    DELETE FROM requires WHERE pkgKey = old.pkgKey;    DELETE FROM provides WHERE pkgKey = old.pkgKey;    DELETE FROM conflicts WHERE pkgKey = old.pkgKey;    DELETE FROM obsoletes WHERE pkgKey = old.pkgKey;  END",
        "CREATE INDEX IF NOT EXISTS packagename ON packages (name)",
        "CREATE INDEX IF NOT EXISTS packageId ON packages (pkgId)",
        "CREATE INDEX IF NOT EXISTS filenames ON files (name)",
        "CREATE INDEX IF NOT EXISTS pkgfiles ON files (pkgKey)",
        "CREATE INDEX IF NOT EXISTS pkgrequires on requires (pkgKey)",
        "CREATE INDEX IF NOT EXISTS requiresname ON requires (name)",
        "CREATE INDEX IF NOT EXISTS pkgprovides on provides (pkgKey)",
        "CREATE INDEX IF NOT EXISTS providesname ON provides (name)",
        "CREATE INDEX IF NOT EXISTS pkgconflicts on conflicts (pkgKey)",
        "CREATE INDEX IF NOT EXISTS pkgobsoletes on obsoletes (pkgKey)",
    ],
    "filelists.xml": [
        DB_INFO,
        "CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT)",
        "CREATE TABLE filelist (  pkgKey INTEGER,  dirname TEXT,  filenames TEXT,  filetypes TEXT)",
        "CREATE TRIGGER remove_filelist AFTER DELETE ON packages  BEGIN    DELETE FROM filelist WHERE pkgKey = old.pkgKey;  END",
        "CREATE INDEX IF NOT EXISTS keyfile ON filelist (pkgKey)",
        "CREATE INDEX IF NOT EXISTS pkgId ON packages (pkgId)",
        "CREATE INDEX IF NOT EXISTS dirnames ON filelist (dirname)",
    ],
    "other.xml": [
        DB_INFO,
        "CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT)",
        "CREATE TABLE changelog (  pkgKey INTEGER,  author TEXT,  date INTEGER,  changelog TEXT)",
        "CREATE TRIGGER remove_changelogs AFTER DELETE ON packages  BEGIN    DELETE FROM changelog WHERE pkgKey = old.pkgKey;  END",
        "CREATE INDEX IF NOT EXISTS keychange ON changelog (pkgKey)",
        "CREATE INDEX IF NOT EXISTS pkgId ON packages (pkgId)",
    ],
}

BASH = "9f2c1e7a0b3d4c5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6"
ICONV = "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809"
FHS = "5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7081"
ADDED = re.compile(r"Added 3 new packages, deleted 0 old in \d+\.\d\d seconds")


@pytest.mark.parametrize("kind", sorted(SCHEMAS))
def test_cache_schema_is_exactly_the_published_one(repo, kind):
    cache = update(repo / kind)
    out = subprocess.run(["sqlite3", cache, ".schema"], check=True, capture_output=True,
                         text=True).stdout
    # SQLite keeps an index's text without "IF NOT EXISTS".
    expected = "".join(s.replace("INDEX IF NOT EXISTS", "INDEX") + ";\n" for s in SCHEMAS[kind])
    assert out == expected


@pytest.mark.parametrize("kind", sorted(SCHEMAS))
def test_update_reports_progress_logs_once_and_records_checksum(repo, rec, kind):
    cache = update(repo / kind, "d41d'8cd", rec, "token")
    assert cache == str(repo / kind) + ".sqlite"
    assert type(cache) is str
    assert rec.progress == [(1, 3, "token"), (2, 3, "token"), (3, 3, "token")]
    assert len(rec.logs) == 1 and rec.logs[0][0] == 1 and ADDED.fullmatch(rec.logs[0][1])
    assert rows(cache, "SELECT dbversion, checksum FROM db_info") == [(10, "d41d'8cd")]


def test_primary_package_rows(repo):
    cache = update(repo / "primary.xml")
    got = rows(cache, "SELECT * FROM packages ORDER BY pkgKey")
    assert got == [
        (1, BASH, "bash", "i386", "4.4.23", "0", "2.oc00", "The GNU Bourne Again shell",
         "The GNU Bourne Again shell (Bash) is a shell or command language\n"
         "interpreter that is compatible with the Bourne shell (sh).",
         "https://www.gnu.org/software/bash", 1706000000, 1705900000, "GPLv3+",
         "Example Ports", "System Environment/Shells", "build1.example.org",
         "bash-4.4.23-2.oc00.src.zol", 4504, 38020, "OS/2 Ports Team <ports@example.org>",
         1234567, 4567890, 4600000, "i386/bash-4.4.23-2.oc00.i386.zol", None, "sha256"),
        # Empty <packager> and <url> stay NULL; an empty <zol:vendor> is an
        # empty text. Predefined entities and character references decode.
        (2, ICONV, "libiconv", "i686", "1.16", "1", "1.oc00", "Character set conversion library",
         "Converts text between character encodings & code pages: \u00e9t\u00e9.", None,
         1706000100, 1705900100, "LGPLv2+", "", "System Environment/Libraries",
         "build2.example.org", "libiconv-1.16-1.oc00.src.zol", 4424, 9876, None, 345678,
         987654, 990000, "i686/libiconv-1.16-1.oc00.i686.zol", "https://mirror.example.org/os2/",
         "sha256"),
        (3, FHS, "os2-base-fhs", "noarch", "0.0.5", "0", "1.oc00", "Filesystem hierarchy for OS/2",
         "Creates the directories of the Unix-style root.", "https://ports.example.org/base",
         1706000200, 1705900200, "GPLv2", "Example Ports", "System Environment/Base",
         "build1.example.org", "os2-base-0.0.5-1.oc00.src.zol", 1384, 2200,
         "OS/2 Ports Team <ports@example.org>", 9999, 0, 624,
         "noarch/os2-base-fhs-0.0.5-1.oc00.noarch.zol", None, "sha1"),
    ]


def test_primary_dependency_and_file_rows(repo):
    cache = update(repo / "primary.xml")
    q = "SELECT * FROM %s ORDER BY rowid"
    # Last listed first; "zollib(" capabilities and nameless entries are dropped,
    # "zollibc" is kept; "pre" with any value, even 0, marks a pre-requirement.
    assert rows(cache, q % "requires") == [
        ("ncurses", "GE", "0", "6.1", None, 1, "TRUE"),
        ("zollibc", None, None, None, None, 1, "FALSE"),
        ("/bin/sh", None, None, None, None, 1, "TRUE"),
        ("libc", "GE", "0", "0.6.6", None, 1, "FALSE"),
        ("libc", "GE", "0", "0.6.6", None, 2, "FALSE"),
        ("os2-base", "EQ", "0", "0.0.5", None, 3, "TRUE"),
    ]
    assert rows(cache, q % "provides") == [
        ("config(bash)", "EQ", "0", "4.4.23", "2.oc00", 1),
        ("/bin/sh", None, None, None, None, 1),
        ("bash", "EQ", "0", "4.4.23", "2.oc00", 1),
        ("libiconv", "EQ", "1", "1.16", "1.oc00", 2),
        ("iconv2.dll", None, None, None, None, 2),
    ]
    assert rows(cache, q % "conflicts") == [("bash-completion", "LT", "0", "2.0", None, 1)]
    assert rows(cache, q % "obsoletes") == [("bash2", "LE", "0", "2.05", None, 1)]
    assert rows(cache, q % "files") == [
        ("/@unixroot/var/log/bash.log", "ghost", 1),
        ("/@unixroot/etc/skel", "dir", 1),
        ("/@unixroot/usr/bin/bash", "file", 1),
        ("/@unixroot/usr/lib/iconv2.dll", "file", 2),
        ("/@unixroot/var", "dir", 3),
        ("/@unixroot/usr", "dir", 3),
    ]
    # The removal trigger takes every row of a package with it.
    con = sqlite3.connect(cache)
    con.execute("DELETE FROM packages WHERE pkgKey = 1")
    left = [con.execute("SELECT DISTINCT pkgKey FROM %s ORDER BY 1" % t).fetchall()
            for t in ("requires", "provides", "conflicts", "obsoletes", "files")]
    con.close()
    assert left == [[(2,), (3,)], [(2,)], [], [], [(2,), (3,)]]


def file_sets(cache):
    """{pkgId: {(path, type letter)}} from the grouped filelist rows."""
    out = {}
    for pkg_id, dirname, names, types in rows(
            cache, "SELECT pkgId, dirname, filenames, filetypes FROM filelist "
                   "JOIN packages USING (pkgKey)"):
        parts = names.split("/")
        assert len(parts) == len(types), (dirname, names, types)
        out.setdefault(pkg_id, set()).update(
            (dirname.rstrip("/") + "/" + n, t) for n, t in zip(parts, types))
    return out


def test_filelists_rows_group_files_by_directory(repo):
    cache = update(repo / "filelists.xml")
    assert rows(cache, "SELECT pkgKey, pkgId FROM packages ORDER BY pkgKey") == [
        (1, BASH), (2, ICONV), (3, FHS)]
    assert file_sets(cache) == {
        BASH: {("/@unixroot/usr/bin/bash", "f"), ("/@unixroot/usr/bin/bashbug", "f"),
               ("/@unixroot/etc/skel", "d"), ("/@unixroot/etc/skel/.bashrc", "f"),
               ("/@unixroot/var/log/bash.log", "g"), ("/@unixroot/usr/share/doc/bash", "d")},
        ICONV: {("/@unixroot/usr/lib/iconv2.dll", "f"), ("/@unixroot/usr/lib/charset.alias", "f")},
        FHS: {("/@unixroot/usr", "d"), ("/@unixroot/var", "d")},
    }


def test_filelists_row_order_and_unknown_types(tmp_path):
    md = write_xml(tmp_path / "filelists.xml", """<filelists packages="1">
<package pkgid="p1" name="a" arch="i386">
  <file>/usr/bin/a</file>
  <file type="ghost">/usr/bin/b</file>
  <file type="dir">/usr/share/doc</file>
  <file type="socket">/usr/bin/c</file>
  <file>top</file>
</package></filelists>""")
    cache = update(md)
    # Names and letters in list order (last listed first); an unknown type adds
    # a name but no letter.
    assert sorted(rows(cache, "SELECT pkgKey, dirname, filenames, filetypes FROM filelist")) == [
        (1, ".", "top", "f"),
        (1, "/usr/bin", "c/b/a", "gf"),
        (1, "/usr/share", "doc", "d"),
    ]


def test_other_changelogs_in_document_order(repo):
    cache = update(repo / "other.xml")
    assert rows(cache, "SELECT pkgKey, pkgId FROM packages ORDER BY pkgKey") == [
        (1, BASH), (2, ICONV), (3, FHS)]
    assert rows(cache, "SELECT * FROM changelog ORDER BY rowid") == [
        (1, "Jane Porter <jane@example.org> - 4.4.23-1", 1650000000, "- update to 4.4.23"),
        (1, "Jane Porter <jane@example.org> - 4.4.23-2", 1700000000,
         "- fix /@unixroot paths in bashbug\n- use the system's sh.exe"),
        (2, "Sam Builder <sam@example.org> - 1:1.16-1", 1600000000, "- first OS/2 build"),
    ]


def test_module_interface():
    assert _repocache.DBVERSION == 10
    assert _repocache.__doc__ is None
    assert _repocache.update_primary.__doc__ == "Parse KIV primary.xml metadata."
    assert _repocache.update_filelist.__doc__ == "Parse KIV filelists.xml metadata."
    assert _repocache.update_other.__doc__ == "Parse KIV other.xml metadata."


@pytest.mark.parametrize("as_name", [str, os.fsencode, Path], ids=["str", "bytes", "pathlike"])
def test_file_name_forms_return_the_cache_name_as_str(repo, monkeypatch, as_name):
    sub = repo / "repodata"
    sub.mkdir()
    (repo / "primary.xml").rename(sub / "primary.xml")
    monkeypatch.chdir(repo)
    cache = _repocache.update_primary(as_name("repodata/primary.xml"), "c", None, None)
    assert cache == "repodata/primary.xml.sqlite"
    assert rows(sub / "primary.xml.sqlite", "SELECT count(*) FROM packages") == [(3,)]


@pytest.mark.parametrize("args", [
    ("primary.xml", "c", None),
    ("primary.xml", 5, None, None),
    (5, "c", None, None),
    ("primary.xml", "c", None, None, None),
])
def test_wrong_arguments_raise_type_error(repo, monkeypatch, args):
    monkeypatch.chdir(repo)
    with pytest.raises(TypeError):
        _repocache.update_primary(*args)
    assert not (repo / "primary.xml.sqlite").exists()


def test_file_left_open_by_odd_nesting_ends_with_its_package(tmp_path):
    # The inner <format> returns to the package state while the <file> is
    # still open; that file must not carry over into the next package.
    md = write_xml(tmp_path / "primary.xml", """<metadata>
<package><checksum>a</checksum><format>
  <file type="ghost-of-a"><format></format></file></format></package>
<package><checksum>b</checksum><format>
  <zol:requires><file><x/>/usr/bin/b</file></zol:requires></format></package>
</metadata>""")
    cache = update(md)
    assert rows(cache, "SELECT name, type, pkgKey FROM files") == [("/usr/bin/b", "file", 2)]
