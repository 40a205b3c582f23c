"""Keeping a cache current: version and checksum checks, regeneration,
removed packages, SQLite names and a cache that another process holds."""
import os
import re
import sqlite3
import subprocess
import sys

import pytest

from conftest import rows, update, write_xml

ADDED = re.compile(r"Added (\d+) new packages, deleted 0 old in \d+\.\d\d seconds")


def messages(rec):
    return [(level, ADDED.sub("Added N", text)) for level, text in rec.logs]


@pytest.mark.parametrize("kind", ["primary.xml", "filelists.xml", "other.xml"])
def test_same_checksum_returns_at_once_without_reading(repo, rec, kind):
    cache = update(repo / kind, "sum1")
    # Were the metadata read again, this would fail.
    (repo / kind).write_text("not xml at all")
    assert update(repo / kind, "sum1", rec) == cache
    assert rec.logs == [] and rec.progress == []


def test_other_checksum_rebuilds_with_its_message(repo, rec):
    update(repo / "primary.xml", "sum1")
    update(repo / "primary.xml", "sum2", rec)
    assert messages(rec) == [(1, "sqlite cache needs updating, reading in metadata"),
                             (1, "Added N")]
    assert rows(str(repo / "primary.xml.sqlite"), "SELECT * FROM db_info") == [(10, "sum2")]


@pytest.mark.parametrize("damage, logs", [
    ("UPDATE db_info SET dbversion = 9",
     [(1, "Warning: cache file is version 9, we need 10, will regenerate"), (1, "Added N")]),
    ("DROP TABLE db_info", [(1, "Added N")]),
    ("DELETE FROM db_info", [(1, "Added N")]),
    ("UPDATE db_info SET checksum = NULL",
     [(1, "sqlite cache needs updating, reading in metadata"), (1, "Added N")]),
])
def test_damaged_or_old_cache_is_regenerated(repo, rec, damage, logs):
    cache = update(repo / "other.xml", "sum1")
    con = sqlite3.connect(cache)
    con.execute(damage)
    con.commit()
    con.close()
    update(repo / "other.xml", "sum1", rec)
    assert messages(rec) == logs
    assert rows(cache, "SELECT * FROM db_info") == [(10, "sum1")]
    assert rows(cache, "SELECT count(*) FROM changelog") == [(3,)]


def test_file_that_is_no_database_is_regenerated(repo, rec):
    (repo / "primary.xml.sqlite").write_bytes(b"this is not an SQLite file" * 100)
    update(repo / "primary.xml", "sum1", rec)
    assert messages(rec) == [(1, "Added N")]
    assert rows(str(repo / "primary.xml.sqlite"), "SELECT count(*) FROM packages") == [(3,)]


def test_removed_package_disappears(repo, rec):
    cache = update(repo / "primary.xml", "sum1")
    text = (repo / "primary.xml").read_text()
    start = text.index('<package type="zol">\n  <name>libiconv')
    end = text.index("</package>", start) + len("</package>")
    (repo / "primary.xml").write_text(text[:start] + text[end:])
    update(repo / "primary.xml", "sum2", rec)
    assert rows(cache, "SELECT name FROM packages ORDER BY name") == [("bash",), ("os2-base-fhs",)]
    assert rows(cache, "SELECT DISTINCT pkgKey FROM requires ORDER BY 1") == [(1,), (2,)]
    assert ("Added 2 new packages, deleted 0 old" in rec.logs[-1][1])


def test_relative_name_beginning_file_is_not_an_sqlite_uri(repo, monkeypatch):
    monkeypatch.chdir(repo)
    (repo / "primary.xml").rename(repo / "file:primary.xml")
    cache = update("file:primary.xml")
    assert cache == "file:primary.xml.sqlite"
    assert (repo / "file:primary.xml.sqlite").is_file()
    assert not (repo / "primary.xml.sqlite").exists()
    # And it is recognised as current the next time.
    (repo / "file:primary.xml").write_text("gone")
    assert update("file:primary.xml") == cache


HOLD_LOCK = """
import sqlite3, sys, time
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
con.execute("ROLLBACK")
"""


def test_cache_locked_by_another_process_is_waited_for_not_deleted(repo, rec):
    cache = update(repo / "primary.xml", "sum1")
    inode = os.stat(cache).st_ino
    holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, cache, "1.5"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        # Without waiting this would fail ("database is locked") or, worse,
        # throw the cache away and rebuild it.
        assert update(repo / "primary.xml", "sum1", rec) == cache
    finally:
        holder.wait()
    assert rec.logs == []
    assert os.stat(cache).st_ino == inode
    assert rows(cache, "SELECT count(*) FROM packages") == [(3,)]


@pytest.mark.parametrize("count, progress", [
    ('packages="2"', [(1, 2, None), (2, 2, None)]),
    ('packages="2x"', []),
    ("", []),
    ('packages="1"', [(1, 1, None), (2, 1, None)]),
    # Read as a 32-bit strtoul does: a minus sign negates modulo 2^32.
    ('packages="-4294967295"', [(1, 1, None), (2, 1, None)]),
    ('packages="4294967296"', [(1, 4294967295, None), (2, 4294967295, None)]),
])
def test_progress_follows_the_announced_count(tmp_path, rec, count, progress):
    md = write_xml(tmp_path / "other.xml", """<otherdata %s>
<package pkgid="a" name="a" arch="noarch"/><package pkgid="b" name="b" arch="noarch"/>
</otherdata>""" % count)
    update(md, "s", rec)
    assert rec.progress == progress
    assert rows(str(md) + ".sqlite", "SELECT pkgId FROM packages ORDER BY 1") == [("a",), ("b",)]


def test_cache_being_loaded_is_locked_until_complete(repo):
    # Seen from another connection in the middle of a load, the cache must
    # not look like one whose load failed (tables but no db_info row), which
    # a second caller would delete and rebuild under the first one's hands.
    cache = str(repo / "primary.xml") + ".sqlite"
    seen = []

    class Peek:
        def progressbar(self, current, total, user_data):
            if current != 1:
                return
            con = sqlite3.connect(cache, timeout=0)
            try:
                seen.append(con.execute("SELECT * FROM db_info").fetchall())
            except sqlite3.OperationalError as e:
                seen.append(str(e))
            finally:
                con.close()

    update(repo / "primary.xml", "sum1", Peek())
    assert seen == ["database is locked"]
    assert rows(cache, "SELECT * FROM db_info") == [(10, "sum1")]
