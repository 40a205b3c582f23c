"""Shared fixtures for the _repocache scenarios.

Each test gets a fresh repository directory holding copies of the small
metadata files in data/, and a Recorder that takes the module's log and
progress callbacks.
"""
import shutil
import sqlite3
from pathlib import Path

import pytest

import _repocache

DATA = Path(__file__).parent / "data"

UPDATERS = {
    "primary.xml": _repocache.update_primary,
    "filelists.xml": _repocache.update_filelist,
    "other.xml": _repocache.update_other,
}


class Recorder:
    """A callbacks object with both attributes."""

    def __init__(self):
        self.logs = []
        self.progress = []

    def log(self, level, message):
        self.logs.append((level, message))

    def progressbar(self, current, total, user_data):
        self.progress.append((current, total, user_data))


@pytest.fixture
def repo(tmp_path):
    for f in UPDATERS:
        shutil.copy(DATA / f, tmp_path / f)
    return tmp_path


@pytest.fixture
def rec():
    return Recorder()


def update(path, checksum="sum1", callbacks=None, user_data=None):
    """Runs the updater that fits the metadata file's name."""
    name = Path(path).name
    fn = next(f for kind, f in UPDATERS.items() if name.endswith(kind))
    return fn(str(path), checksum, callbacks, user_data)


def rows(db, sql, *args):
    con = sqlite3.connect(str(db))
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def write_xml(path, body):
    Path(path).write_text('<?xml version="1.0" encoding="UTF-8"?>\n' + body)
    return path
