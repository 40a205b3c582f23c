#!/usr/bin/python3
"""Builds whole package files from a short description, for tests.

A package is described by its name, version and release, its files and
its dependencies; this module turns that into the header entries a
package carries (file lists, modes, digests, owners, dependency triples,
scriptlets) and a newc cpio payload, compressed with gzip or bzip2, and
hands the result to hdrblob.package(), which writes the lead, the
signature header and the header.

    from zolpkg import Pkg, File
    pkg = Pkg("hello", "1.0", "1",
              files=[File("/usr/bin/hello", b"#!/bin/sh\\necho hi\\n", mode=0o755),
                     File("/etc/hello.conf", "greeting=hi\\n", config=True),
                     File("/usr/share/hello", kind="dir"),
                     File("/usr/bin/hi", kind="symlink", target="hello")],
              requires=[("/@unixroot/bin/sh", 0, "")],
              provides=[("hello-api", "=", "2")],
              scripts={"post": "echo installed"})
    data = pkg.build()          # bytes of the package file
    pkg.write(path)             # the same, into a file

Dependencies are (name, sense, version) with sense one of "", "<", "<=",
"=", ">=", ">" or a number of sense flags. Scriptlets: pre, post, preun,
postun, pretrans, posttrans, verify; "<kind>_prog" names the interpreter.
Triggers: [(kind, name, sense, version, script)] with kind "prein", "in",
"un", "postun". "extra" adds header entries [[tag, type, value], ...].
"""
import bz2
import gzip
import hashlib
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hdrblob  # noqa: E402

T = dict(NAME=1000, VERSION=1001, RELEASE=1002, EPOCH=1003, SUMMARY=1004, DESCRIPTION=1005,
         BUILDTIME=1006, BUILDHOST=1007, SIZE=1009, LICENSE=1014, GROUP=1016, OS=1021,
         ARCH=1022, SOURCEZOL=1044, PREIN=1023, POSTIN=1024, PREUN=1025, POSTUN=1026, FILESIZES=1028,
         FILEMODES=1030, FILERDEVS=1033, FILEMTIMES=1034, FILEDIGESTS=1035, FILELINKTOS=1036,
         FILEFLAGS=1037, FILEUSERNAME=1039, FILEGROUPNAME=1040, FILEVERIFYFLAGS=1045,
         ARCHIVESIZE=1046, PROVIDENAME=1047, REQUIREFLAGS=1048, REQUIRENAME=1049,
         REQUIREVERSION=1050, CONFLICTFLAGS=1053, CONFLICTNAME=1054, CONFLICTVERSION=1055,
         ZOLVERSION=1064, TRIGGERSCRIPTS=1065, TRIGGERNAME=1066, TRIGGERVERSION=1067,
         TRIGGERFLAGS=1068, TRIGGERINDEX=1069, VERIFYSCRIPT=1079, PREINPROG=1085,
         POSTINPROG=1086, PREUNPROG=1087, POSTUNPROG=1088, OBSOLETENAME=1090,
         VERIFYSCRIPTPROG=1091, TRIGGERSCRIPTPROG=1092, FILEDEVICES=1095, FILEINODES=1096,
         FILELANGS=1097, PREFIXES=1098, PROVIDEFLAGS=1112, PROVIDEVERSION=1113,
         OBSOLETEFLAGS=1114, OBSOLETEVERSION=1115, DIRINDEXES=1116, BASENAMES=1117,
         DIRNAMES=1118, PAYLOADFORMAT=1124, PAYLOADCOMPRESSOR=1125, PAYLOADFLAGS=1126,
         FILECOLORS=1140, FILECLASS=1141, CLASSDICT=1142, FILEDEPENDSX=1143,
         FILEDEPENDSN=1144, DEPENDSDICT=1145, PRETRANS=1151, POSTTRANS=1152,
         PRETRANSPROG=1153, POSTTRANSPROG=1154, FILEDIGESTALGO=5011)

SENSE = {"": 0, "<": 0x2, ">": 0x4, "=": 0x8, "<=": 0xa, ">=": 0xc}
SENSE_INTERP = 0x100
SENSE_SCRIPT_PRE = 0x200
SENSE_SCRIPT_POST = 0x400
SENSE_SCRIPT_PREUN = 0x800
SENSE_SCRIPT_POSTUN = 0x1000
SENSE_TRIGGERIN = 0x10000
SENSE_TRIGGERUN = 0x20000
SENSE_TRIGGERPOSTUN = 0x40000
SENSE_TRIGGERPREIN = 0x2000000

ATTR = dict(config=0x1, doc=0x2, missingok=0x8, noreplace=0x10, ghost=0x40, license=0x80,
            readme=0x100)

SCRIPT_TAGS = {
    "pre": ("PREIN", "PREINPROG"),
    "post": ("POSTIN", "POSTINPROG"),
    "preun": ("PREUN", "PREUNPROG"),
    "postun": ("POSTUN", "POSTUNPROG"),
    "pretrans": ("PRETRANS", "PRETRANSPROG"),
    "posttrans": ("POSTTRANS", "POSTTRANSPROG"),
    "verify": ("VERIFYSCRIPT", "VERIFYSCRIPTPROG"),
}
TRIGGER_SENSE = {"in": SENSE_TRIGGERIN, "un": SENSE_TRIGGERUN, "postun": SENSE_TRIGGERPOSTUN,
                 "prein": SENSE_TRIGGERPREIN}


def sense_flags(s):
    return s if isinstance(s, int) else SENSE[s]


class File:
    """One packaged file (the payload is written by hdrblob.cpio_newc). kind: "file", "dir", "symlink", "fifo", "chr", "blk"."""

    def __init__(self, path, content=b"", mode=None, kind="file", target="", user="root",
                 group="root", mtime=1700000000, rdev=0, inode=None, lang="", in_payload=True,
                 digest=None, verifyflags=0xffffffff, color=0, **attrs):
        self.path = path
        self.content = content.encode() if isinstance(content, str) else content
        self.kind = kind
        defaults = {"file": 0o644, "dir": 0o755, "symlink": 0o777, "fifo": 0o644, "chr": 0o600,
                    "blk": 0o600}
        type_bits = {"file": stat.S_IFREG, "dir": stat.S_IFDIR, "symlink": stat.S_IFLNK,
                     "fifo": stat.S_IFIFO, "chr": stat.S_IFCHR, "blk": stat.S_IFBLK}
        perm = defaults[kind] if mode is None else mode
        self.mode = type_bits[kind] | (perm & 0o7777)
        self.target = target
        self.user = user
        self.group = group
        self.mtime = mtime
        self.rdev = rdev
        self.inode = inode
        self.lang = lang
        self.in_payload = in_payload
        self.digest = digest
        self.verifyflags = verifyflags
        self.color = color
        self.flags = 0
        for k, v in attrs.items():
            if v:
                self.flags |= ATTR[k]
        if self.flags & ATTR["ghost"]:
            self.in_payload = False

    @property
    def size(self):
        if self.kind == "file":
            return len(self.content)
        if self.kind == "symlink":
            return len(self.target)
        return 0 if self.kind != "dir" else 4096

    def data(self):
        if self.kind == "file":
            return self.content
        if self.kind == "symlink":
            return self.target.encode()
        return b""


class Pkg:
    def __init__(self, name, version="1.0", release="1", epoch=None, arch="i386", os_="os2",
                 files=(), requires=(), provides=(), conflicts=(), obsoletes=(), scripts=None,
                 triggers=(), compressor="gzip", summary=None, group="Applications/System",
                 extra=(), prefixes=None, self_provide=True, payload=None, source_package=True):
        self.name, self.version, self.release, self.epoch = name, version, release, epoch
        self.arch, self.os = arch, os_
        # Packages list their files sorted by path.
        self.files = sorted(files, key=lambda f: f.path)
        self.requires = list(requires)
        self.provides = list(provides)
        self.conflicts = list(conflicts)
        self.obsoletes = list(obsoletes)
        self.scripts = dict(scripts or {})
        self.triggers = list(triggers)
        self.compressor = compressor
        self.summary = summary or ("The %s package" % name)
        self.group = group
        self.extra = list(extra)
        self.prefixes = prefixes
        self.self_provide = self_provide
        self.payload_override = payload
        # A binary package names the source package it was built from;
        # without that name a header counts as a source package.
        self.source_package = source_package

    @property
    def evr(self):
        e = "%d:" % self.epoch if self.epoch is not None else ""
        return "%s%s-%s" % (e, self.version, self.release)

    @property
    def nvra(self):
        return "%s-%s-%s.%s" % (self.name, self.version, self.release, self.arch)

    def _deps(self, entries, items, name_tag, flags_tag, ver_tag, extra=()):
        names, flags, vers = [], [], []
        for n, s, v in list(items) + list(extra):
            names.append(n)
            flags.append(sense_flags(s))
            vers.append(v)
        if names:
            entries += [[T[name_tag], "STRING_ARRAY", names], [T[flags_tag], "INT32", flags],
                        [T[ver_tag], "STRING_ARRAY", vers]]

    def _payload(self):
        members = []
        for i, f in enumerate(sorted(self.files, key=lambda f: f.path)):
            if not f.in_payload:
                continue
            data = f.data() if f.kind in ("file", "symlink") else b""
            members.append({"name": "." + f.path, "mode": f.mode, "ino": f.inode or (i + 1),
                            "mtime": f.mtime, "rdev": f.rdev, "data": {"hex": data.hex()}})
        raw = hdrblob.cpio_newc(members)
        if self.compressor == "bzip2":
            return raw, bz2.compress(raw)
        return raw, gzip.compress(raw, mtime=0)

    def header_entries(self):
        e = [[T["NAME"], "STRING", self.name], [T["VERSION"], "STRING", self.version],
             [T["RELEASE"], "STRING", self.release]]
        if self.epoch is not None:
            e.append([T["EPOCH"], "INT32", [self.epoch]])
        e += [[T["SUMMARY"], "I18NSTRING", [self.summary]],
              [T["DESCRIPTION"], "I18NSTRING", ["Description of %s." % self.name]],
              [T["BUILDTIME"], "INT32", [1700000000]], [T["BUILDHOST"], "STRING", "builder"],
              [T["SIZE"], "INT32", [sum(f.size for f in self.files if f.kind == "file")]],
              [T["LICENSE"], "STRING", "GPL"], [T["GROUP"], "I18NSTRING", [self.group]],
              [T["OS"], "STRING", self.os], [T["ARCH"], "STRING", self.arch]]
        if self.source_package:
            e.append([T["SOURCEZOL"], "STRING",
                      "%s-%s-%s.src.zol" % (self.name, self.version, self.release)])
        if self.files:
            dirs = []
            dindex = []
            bases = []
            for f in self.files:
                d, b = f.path.rsplit("/", 1)
                d += "/"
                if d not in dirs:
                    dirs.append(d)
                dindex.append(dirs.index(d))
                bases.append(b)
            digests = []
            for f in self.files:
                if f.digest is not None:
                    digests.append(f.digest)
                elif f.kind == "file":
                    digests.append(hashlib.md5(f.content).hexdigest())
                else:
                    digests.append("")
            e += [[T["FILESIZES"], "INT32", [f.size for f in self.files]],
                  [T["FILEMODES"], "INT16", [f.mode for f in self.files]],
                  [T["FILERDEVS"], "INT16", [f.rdev for f in self.files]],
                  [T["FILEMTIMES"], "INT32", [f.mtime for f in self.files]],
                  [T["FILEDIGESTS"], "STRING_ARRAY", digests],
                  [T["FILELINKTOS"], "STRING_ARRAY", [f.target for f in self.files]],
                  [T["FILEFLAGS"], "INT32", [f.flags for f in self.files]],
                  [T["FILEUSERNAME"], "STRING_ARRAY", [f.user for f in self.files]],
                  [T["FILEGROUPNAME"], "STRING_ARRAY", [f.group for f in self.files]],
                  [T["FILEVERIFYFLAGS"], "INT32", [f.verifyflags for f in self.files]],
                  [T["FILEDEVICES"], "INT32", [1 for _ in self.files]],
                  [T["FILEINODES"], "INT32",
                   [f.inode or (i + 1) for i, f in enumerate(self.files)]],
                  [T["FILELANGS"], "STRING_ARRAY", [f.lang for f in self.files]],
                  [T["FILECOLORS"], "INT32", [f.color for f in self.files]],
                  [T["DIRINDEXES"], "INT32", dindex], [T["BASENAMES"], "STRING_ARRAY", bases],
                  [T["DIRNAMES"], "STRING_ARRAY", dirs]]
        provides = list(self.provides)
        if self.self_provide:
            provides.append((self.name, "=", self.evr))
        self._deps(e, provides, "PROVIDENAME", "PROVIDEFLAGS", "PROVIDEVERSION")
        self._deps(e, self.requires, "REQUIRENAME", "REQUIREFLAGS", "REQUIREVERSION")
        self._deps(e, self.conflicts, "CONFLICTNAME", "CONFLICTFLAGS", "CONFLICTVERSION")
        self._deps(e, self.obsoletes, "OBSOLETENAME", "OBSOLETEFLAGS", "OBSOLETEVERSION")
        for kind, (tag, progtag) in SCRIPT_TAGS.items():
            if kind in self.scripts and self.scripts[kind] is not None:
                e.append([T[tag], "STRING", self.scripts[kind]])
                prog = self.scripts.get(kind + "_prog", "/bin/sh")
                if isinstance(prog, list):
                    e.append([T[progtag], "STRING_ARRAY", prog])
                else:
                    e.append([T[progtag], "STRING", prog])
        if self.triggers:
            scripts = []
            names, vers, flags, index, progs = [], [], [], [], []
            for kind, n, s, v, script in self.triggers:
                if script not in scripts:
                    scripts.append(script)
                    progs.append("/bin/sh")
                names.append(n)
                vers.append(v)
                flags.append(sense_flags(s) | TRIGGER_SENSE[kind])
                index.append(scripts.index(script))
            e += [[T["TRIGGERSCRIPTS"], "STRING_ARRAY", scripts],
                  [T["TRIGGERSCRIPTPROG"], "STRING_ARRAY", progs],
                  [T["TRIGGERNAME"], "STRING_ARRAY", names],
                  [T["TRIGGERVERSION"], "STRING_ARRAY", vers],
                  [T["TRIGGERFLAGS"], "INT32", flags], [T["TRIGGERINDEX"], "INT32", index]]
        if self.prefixes:
            e.append([T["PREFIXES"], "STRING_ARRAY", list(self.prefixes)])
        e += [[T["PAYLOADFORMAT"], "STRING", "cpio"],
              [T["PAYLOADCOMPRESSOR"], "STRING", self.compressor],
              [T["PAYLOADFLAGS"], "STRING", "9"]]
        return e

    def build(self, signature="auto", **pkgopts):
        raw, payload = self._payload()
        if self.payload_override is not None:
            payload = self.payload_override
        entries = self.header_entries()
        entries.append([T["ARCHIVESIZE"], "INT32", [len(raw)]])
        entries += self.extra
        entries.sort(key=lambda x: x[0])
        desc = {"header": {"region": 63, "entries": entries}, "payload": payload.hex(),
                "lead": {"name": "%s-%s-%s" % (self.name, self.version, self.release)},
                "signature": signature}
        desc.update(pkgopts)
        return hdrblob.package({"package": desc})

    def header_blob(self):
        """The bare header blob (no magic), as the database stores it."""
        raw, _ = self._payload()
        entries = self.header_entries()
        entries.append([T["ARCHIVESIZE"], "INT32", [len(raw)]])
        entries += self.extra
        entries.sort(key=lambda x: x[0])
        return hdrblob.build({"region": 63, "entries": entries})

    def write(self, path, **kw):
        data = self.build(**kw)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        return path
