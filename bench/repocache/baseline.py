"""A plain Python 3 loader of primary and filelists metadata: xml.sax and
the sqlite3 module writing the same cache schema. The benchmark's yardstick."""
import os
import sqlite3
import xml.sax

DEP_KINDS = ("requires", "provides", "conflicts", "obsoletes")

PRIMARY_SCHEMA = [
    "CREATE TABLE db_info (dbversion INTEGER, checksum TEXT)",
    "CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT,  name TEXT,  arch TEXT,  version TEXT,  epoch TEXT,  release TEXT,  summary TEXT,  description TEXT,  url TEXT,  time_file INTEGER,  time_build INTEGER,  zol_license TEXT,  zol_vendor TEXT,  zol_group TEXT,  zol_buildhost TEXT,  zol_sourcezol TEXT,  zol_header_start INTEGER,  zol_header_end INTEGER,  zol_packager TEXT,  size_package INTEGER,  size_installed INTEGER,  size_archive INTEGER,  location_href TEXT,  location_base TEXT,  checksum_type TEXT)",
    "CREATE TABLE files (  name TEXT,  type TEXT,  pkgKey INTEGER)",
] + ["CREATE TABLE %s (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER %s)"
     % (t, ", pre BOOLEAN DEFAULT FALSE" if t == "requires" else "") for t in DEP_KINDS] + [
    "CREATE TRIGGER removals AFTER DELETE ON packages  BEGIN    DELETE FROM files WHERE pkgKey = old.pkgKey;    DELETE FROM requires WHERE pkgKey = old.pkgKey;    DELETE FROM provides WHERE pkgKey = old.pkgKey;    DELETE FROM conflicts WHERE pkgKey = old.pkgKey;    DELETE FROM obsoletes WHERE pkgKey = old.pkgKey;  END;",
]
PRIMARY_INDEXES = [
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
]
FILELIST_SCHEMA = [
    "CREATE TABLE db_info (dbversion INTEGER, checksum TEXT)",
    "CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT)",
    "CREATE TABLE filelist (  pkgKey INTEGER,  dirname TEXT,  filenames TEXT,  filetypes TEXT)",
    "CREATE TRIGGER remove_filelist AFTER DELETE ON packages  BEGIN    DELETE FROM filelist WHERE pkgKey = old.pkgKey;  END;",
]
FILELIST_INDEXES = [
    "CREATE INDEX IF NOT EXISTS keyfile ON filelist (pkgKey)",
    "CREATE INDEX IF NOT EXISTS pkgId ON packages (pkgId)",
    "CREATE INDEX IF NOT EXISTS dirnames ON filelist (dirname)",
]
PKG_COLUMNS = ("pkgId name arch version epoch release summary description url time_file "
               "time_build zol_license zol_vendor zol_group zol_buildhost zol_sourcezol "
               "zol_header_start zol_header_end zol_packager size_package size_installed "
               "size_archive location_href location_base checksum_type").split()
TEXT_ELEMENTS = {"name": "name", "arch": "arch", "checksum": "pkgId", "summary": "summary",
                 "description": "description", "packager": "zol_packager", "url": "url",
                 "zol:license": "zol_license", "zol:vendor": "zol_vendor",
                 "zol:group": "zol_group", "zol:buildhost": "zol_buildhost",
                 "zol:sourcezol": "zol_sourcezol"}


def open_db(path, schema):
    if os.path.exists(path):
        os.unlink(path)
    db = sqlite3.connect(path, isolation_level=None)
    for sql in schema:
        db.execute(sql)
    db.execute("PRAGMA synchronous = 0")
    db.execute("BEGIN")
    return db


class PrimaryHandler(xml.sax.ContentHandler):
    def __init__(self, db):
        super().__init__()
        self.db = db
        self.pkg = None
        self.text = []
        self.deps = None

    def startElement(self, name, attrs):
        self.text = []
        if name == "package":
            self.pkg = dict.fromkeys(PKG_COLUMNS)
            self.lists = {k: [] for k in DEP_KINDS}
            self.files = []
        elif self.pkg is None:
            return
        elif name == "version":
            self.pkg.update(epoch=attrs.get("epoch"), version=attrs.get("ver"),
                            release=attrs.get("rel"))
        elif name == "checksum":
            self.pkg["checksum_type"] = attrs.get("type")
        elif name == "time":
            self.pkg.update(time_file=int(attrs.get("file", 0)), time_build=int(attrs.get("build", 0)))
        elif name == "size":
            self.pkg.update(size_package=int(attrs.get("package", 0)),
                            size_installed=int(attrs.get("installed", 0)),
                            size_archive=int(attrs.get("archive", 0)))
        elif name == "location":
            self.pkg.update(location_href=attrs.get("href"), location_base=attrs.get("xml:base"))
        elif name == "zol:header-range":
            self.pkg.update(zol_header_start=int(attrs.get("start", 0)),
                            zol_header_end=int(attrs.get("end", 0)))
        elif name[4:] in DEP_KINDS and name.startswith("zol:"):
            self.deps = self.lists[name[4:]]
        elif name == "zol:entry":
            n = attrs.get("name")
            if n and not n.startswith("zollib("):
                self.deps.append((n, attrs.get("flags"), attrs.get("epoch"), attrs.get("ver"),
                                  attrs.get("rel"), "pre" in attrs))
        elif name == "file":
            self.file_type = attrs.get("type", "file")

    def characters(self, content):
        self.text.append(content)

    def endElement(self, name):
        if self.pkg is None:
            return
        if name == "package":
            self.write()
            self.pkg = None
        elif name == "file":
            self.files.append(("".join(self.text), self.file_type))
        elif name in TEXT_ELEMENTS:
            self.pkg[TEXT_ELEMENTS[name]] = "".join(self.text)

    def write(self):
        cur = self.db.execute(
            "INSERT INTO packages (%s) VALUES (%s)" % (", ".join(PKG_COLUMNS),
                                                       ", ".join("?" * len(PKG_COLUMNS))),
            [self.pkg[c] for c in PKG_COLUMNS])
        key = cur.lastrowid
        for kind, deps in self.lists.items():
            if kind == "requires":
                self.db.executemany(
                    "INSERT INTO requires (name, flags, epoch, version, release, pkgKey, pre) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)",
                    [d[:5] + (key, "TRUE" if d[5] else "FALSE") for d in reversed(deps)])
            else:
                self.db.executemany(
                    "INSERT INTO %s (name, flags, epoch, version, release, pkgKey) "
                    "VALUES (?, ?, ?, ?, ?, ?)" % kind, [d[:5] + (key,) for d in reversed(deps)])
        self.db.executemany("INSERT INTO files (name, type, pkgKey) VALUES (?, ?, ?)",
                            [f + (key,) for f in reversed(self.files)])


class FilelistsHandler(xml.sax.ContentHandler):
    LETTERS = {"dir": "d", "file": "f", "ghost": "g"}

    def __init__(self, db):
        super().__init__()
        self.db = db
        self.pkg_id = None
        self.text = []

    def startElement(self, name, attrs):
        self.text = []
        if name == "package":
            self.pkg_id = attrs.get("pkgid")
            self.files = []
        elif name == "file":
            self.file_type = attrs.get("type", "file")

    def characters(self, content):
        self.text.append(content)

    def endElement(self, name):
        if name == "file":
            self.files.append(("".join(self.text), self.file_type))
        elif name == "package":
            key = self.db.execute("INSERT INTO packages (pkgId) VALUES (?)", (self.pkg_id,)).lastrowid
            dirs = {}
            for path, ftype in reversed(self.files):
                d, _, base = path.rpartition("/")
                names, types = dirs.setdefault(d or "/", ([], []))
                names.append(base)
                types.append(self.LETTERS.get(ftype, ""))
            self.db.executemany(
                "INSERT INTO filelist (pkgKey, dirname, filenames, filetypes) VALUES (?, ?, ?, ?)",
                [(key, d, "/".join(n), "".join(t)) for d, (n, t) in dirs.items()])


def load(path, schema, indexes, handler_class, checksum):
    db = open_db(path + ".sqlite", schema)
    xml.sax.parse(path, handler_class(db))
    db.execute("COMMIT")
    for sql in indexes:
        db.execute(sql)
    db.execute("INSERT INTO db_info (dbversion, checksum) VALUES (10, ?)", (checksum,))
    db.close()
    return path + ".sqlite"


def update_primary(path, checksum):
    return load(path, PRIMARY_SCHEMA, PRIMARY_INDEXES, PrimaryHandler, checksum)


def update_filelist(path, checksum):
    return load(path, FILELIST_SCHEMA, FILELIST_INDEXES, FilelistsHandler, checksum)
