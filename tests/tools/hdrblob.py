#!/usr/bin/python3
"""Writes header blobs from a readable description, for test fixtures.

This is a second, independent writer of the header blob format, so that
the C++ reader is checked against something other than itself.

Blob format (all numbers big-endian, unsigned 32-bit unless noted):
    il, dl, il index records {tag, type, offset, count}, dl bytes of data.
Types: NULL 0, CHAR 1, INT8 2, INT16 3, INT32 4, INT64 5, STRING 6, BIN 7,
STRING_ARRAY 8, I18NSTRING 9. INT16/32/64 data is aligned to its size
within the data store; padding is zero. A region is a first record
{tag 61/62/63, BIN, O, 16} whose 16-byte trailer at data offset O is
{tag, BIN, -16 * ril, 16}; ril counts the region's records (its own
included). Records after the region are "dribbles". A blob whose first
tag is 100 or more is a legacy blob without region.

Description (a dict, from Python or as JSON):
    {
      "region": 63,           # 61, 62 or 63; null for a legacy blob
      "region_offset0": false,  # region record with offset 0, no trailer
      "entries": [[tag, type, value], ...],   # the region's members
      "dribbles": [[tag, type, value], ...],  # records after the region
      "magic": false,         # put the 8-byte header magic in front
      "damage": {...}         # deliberate faults, see below
    }
type is a name ("INT32") or a number (any number, for invalid types).
value by type: STRING a str; STRING_ARRAY and I18NSTRING a list of str;
CHAR, INT8, INT16, INT32, INT64 an int or a list of ints; BIN a hex
string; NULL anything (no data). A record's count is the number of
elements (bytes for BIN, 1 for STRING) unless damage says otherwise.

Damage (applied in this order):
    "record": [[index, field, value], ...]  field: tag/type/offset/count
    "trailer": {field: value}    fields of the region trailer
    "il": n, "dl": n             stated counts in the blob's first 8 bytes
    "patch": [[data_offset, hex], ...]   overwrite bytes of the data store
    "truncate": n                drop n bytes from the end
    "append": hex                add bytes at the end
Integer fields are written modulo 2^32, so -16 is fine.

Package files: a description {"package": {...}} writes a whole file:
the 96-byte lead, the signature header with its magic padded to a
multiple of 8 bytes, the main header with its magic, the payload.
    {"package": {
      "header": {...},          # a header description as above
      "payload": hex,           # the compressed payload bytes (default none)
      "lead": {"name": "bash-5.2-1", "type": 0, "arch": 1, "os": 1,
               "major": 3, "minor": 0, "sigtype": 5, "magic": "edabeedb"},
      "signature": "auto"       # or a header description of its own
    }}
"auto" makes a region-62 signature header holding 1000 (size of header
and payload, INT32), 1004 (their MD5, BIN) and 269 (the SHA-1 of the
header magic and the main header's immutable region, as 40 lowercase hex
digits); "signature_extra": [[tag, type, value], ...] adds items to it.

"signature_omit": [tag, ...] leaves those "auto" items out.

Payloads: instead of "payload", "payload_files": [{"name": "./usr/bin/x",
"mode": 0o100755, "data": "text" or {"hex": "..."}, "uid": 0, "gid": 0,
"mtime": 0, "nlink": 1, "ino": n, "rdev": 0}, ...] makes a new-ASCII
("070701") cpio archive of those members with its "TRAILER!!!" member;
"payload_compressor": "gzip" (default), "bzip2" or "none" compresses it.

Signing (GnuPG 2 in the caller's key home, no pass phrase):
    "gpg": {"home": "/path/to/gnupghome",
            "header_key": "rsa@zol.test", "header_tag": 268,
            "payload_key": "dsa@zol.test", "payload_tag": 1005,
            "digest": "SHA256"}
adds a detached signature of the header magic and immutable region under
header_tag, and one of the header with its magic and the payload under
payload_tag; either key may be left out. "tamper": [[offset, hex], ...]
overwrites bytes of the finished main header (counted from its magic)
after everything was digested and signed.

Use from Python: `build(desc) -> bytes`, `package(desc) -> bytes`,
`region_blob(blob) -> bytes` (the immutable region of a header blob),
`cpio_newc(files) -> bytes` (an uncompressed archive as above),
`payload(p) -> bytes` (the payload of a package description).
Command line: `hdrblob.py < desc.json > blob`; a JSON list of
descriptions gives one lowercase hex line per blob instead.
"""
import bz2
import gzip
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

TYPES = {"NULL": 0, "CHAR": 1, "INT8": 2, "INT16": 3, "INT32": 4, "INT64": 5,
         "STRING": 6, "BIN": 7, "STRING_ARRAY": 8, "I18NSTRING": 9}
SIZES = {3: 2, 4: 4, 5: 8}
FORMATS = {1: ">B", 2: ">B", 3: ">H", 4: ">I", 5: ">Q"}
MAGIC = bytes([0x8e, 0xad, 0xe8, 0x01, 0, 0, 0, 0])
FIELDS = {"tag": 0, "type": 1, "offset": 2, "count": 3}


def type_number(t):
    return TYPES[t] if isinstance(t, str) else int(t)


def encode(tnum, value):
    """The stored bytes of a value and its element count."""
    if tnum == 0:
        return b"", 0
    if tnum == 6:
        return value.encode() + b"\0", 1
    if tnum in (8, 9):
        return b"".join(s.encode() + b"\0" for s in value), len(value)
    if tnum == 7:
        data = bytes.fromhex(value)
        return data, len(data)
    if tnum in FORMATS:
        vals = value if isinstance(value, list) else [value]
        return b"".join(struct.pack(FORMATS[tnum], v) for v in vals), len(vals)
    # An invalid type: the value is taken as hex bytes, counted as bytes.
    data = bytes.fromhex(value) if isinstance(value, str) else b""
    return data, len(data)


class _Layout:
    def __init__(self):
        self.records = []
        self.data = bytearray()
        self.trailer_at = None

    def align(self, tnum):
        size = SIZES.get(tnum, 1)
        while len(self.data) % size:
            self.data.append(0)

    def add(self, tag, tnum, value):
        data, count = encode(tnum, value)
        self.align(tnum)
        self.records.append([tag, tnum, len(self.data), count])
        self.data += data


def _u32(v):
    return struct.pack(">I", v % (1 << 32))


def build(desc):
    region = desc.get("region", 63)
    damage = desc.get("damage", {})
    lay = _Layout()
    if region is not None:
        lay.records.append([region, 7, 0, 16])
    for tag, t, value in desc.get("entries", []):
        lay.add(tag, type_number(t), value)
    if region is not None:
        ril = len(lay.records)
        if desc.get("region_offset0"):
            lay.records[0][2] = 0
        else:
            lay.trailer_at = len(lay.data)
            lay.records[0][2] = lay.trailer_at
            lay.data += b"".join(_u32(v) for v in (region, 7, -16 * ril, 16))
    for tag, t, value in desc.get("dribbles", []):
        lay.add(tag, type_number(t), value)

    for index, field, value in damage.get("record", []):
        lay.records[index][FIELDS[field]] = value
    for field, value in damage.get("trailer", {}).items():
        at = lay.trailer_at + 4 * FIELDS[field]
        lay.data[at:at + 4] = _u32(value)
    for at, hexbytes in damage.get("patch", []):
        raw = bytes.fromhex(hexbytes)
        lay.data[at:at + len(raw)] = raw

    il = damage.get("il", len(lay.records))
    dl = damage.get("dl", len(lay.data))
    out = bytearray(_u32(il) + _u32(dl))
    for rec in lay.records:
        out += b"".join(_u32(v) for v in rec)
    out += lay.data
    if damage.get("truncate"):
        del out[len(out) - damage["truncate"]:]
    out += bytes.fromhex(damage.get("append", ""))
    if desc.get("magic"):
        out = MAGIC + out
    return bytes(out)


def region_blob(blob):
    """The region of a blob with its own record and trailer: the bytes
    that header digests and signatures cover (after the magic)."""
    il, dl = struct.unpack(">II", blob[:8])
    tag, _, off, _ = struct.unpack(">iIII", blob[8:24])
    if il == 0 or tag >= 100 or off == 0:
        return blob
    trailer = struct.unpack(">iIiI", blob[8 + 16 * il + off:8 + 16 * il + off + 16])
    ril = -trailer[2] // 16
    data = blob[8 + 16 * il:]
    return (struct.pack(">II", ril, off + 16) + blob[8:8 + 16 * ril] + data[:off + 16])


def lead(fields=None):
    f = dict(fields or {})
    name = f.get("name", "").encode()[:65]
    return (bytes.fromhex(f.get("magic", "edabeedb")) +
            struct.pack(">BBHH", f.get("major", 3), f.get("minor", 0), f.get("type", 0),
                        f.get("arch", 1)) +
            name + b"\0" * (66 - len(name)) +
            struct.pack(">HH", f.get("os", 1), f.get("sigtype", 5)) + b"\0" * 16)


def _pad4(n):
    return b"\0" * ((4 - n % 4) % 4)


def cpio_newc(files):
    """A new-ASCII cpio archive of the members, with its trailer."""
    out = bytearray()
    members = list(files) + [{"name": "TRAILER!!!", "mode": 0, "nlink": 1, "ino": 0,
                              "data": ""}]
    for i, f in enumerate(members):
        data = f.get("data", "")
        data = bytes.fromhex(data["hex"]) if isinstance(data, dict) else data.encode()
        name = f["name"].encode() + b"\0"
        rdev = f.get("rdev", 0)
        dev = f.get("dev", 0)
        fields = [f.get("ino", i + 1), f.get("mode", 0o100644), f.get("uid", 0),
                  f.get("gid", 0), f.get("nlink", 1), f.get("mtime", 0), len(data),
                  (dev >> 8) & 0xff, dev & 0xff, (rdev >> 8) & 0xff, rdev & 0xff,
                  len(name), 0]
        out += b"070701" + b"".join(b"%08x" % (v % (1 << 32)) for v in fields)
        out += name
        out += _pad4(len(out))
        out += data
        out += _pad4(len(out))
    return bytes(out)


def payload(p):
    """The payload bytes of a package description."""
    if "payload_files" not in p:
        return bytes.fromhex(p.get("payload", ""))
    archive = cpio_newc(p["payload_files"])
    how = p.get("payload_compressor", "gzip")
    if how == "gzip":
        return gzip.compress(archive, mtime=0)
    if how == "bzip2":
        return bz2.compress(archive)
    return archive


def gpg_sign(gpg, key, data):
    """A binary detached signature of data by key, made by GnuPG 2."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "data")
        with open(src, "wb") as f:
            f.write(data)
        cmd = ["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback",
               "--passphrase", "", "--homedir", gpg["home"], "--local-user", key,
               "--yes", "--detach-sign", "-o", src + ".sig"]
        if gpg.get("digest"):
            cmd += ["--digest-algo", gpg["digest"]]
        cmd.append(src)
        subprocess.run(cmd, check=True)
        with open(src + ".sig", "rb") as f:
            return f.read()


def package(desc):
    p = desc["package"]
    header = MAGIC + build(p.get("header", {}))
    body_payload = payload(p)
    sig = p.get("signature", "auto")
    if sig == "auto":
        body = header + body_payload
        sha1 = hashlib.sha1(MAGIC + region_blob(header[8:])).hexdigest()
        omit = set(p.get("signature_omit", []))
        items = [
            [269, "STRING", sha1],
            [1000, "INT32", [len(body) % (1 << 32)]],
            [1004, "BIN", hashlib.md5(body).hexdigest()],
        ]
        gpg = p.get("gpg")
        if gpg and gpg.get("header_key"):
            s = gpg_sign(gpg, gpg["header_key"], MAGIC + region_blob(header[8:]))
            items.append([gpg.get("header_tag", 268), "BIN", s.hex()])
        if gpg and gpg.get("payload_key"):
            s = gpg_sign(gpg, gpg["payload_key"], body)
            items.append([gpg.get("payload_tag", 1002), "BIN", s.hex()])
        items = [i for i in items if i[0] not in omit]
        items.sort(key=lambda i: i[0])
        sig = {"region": 62, "entries": items + p.get("signature_extra", [])}
    sigblob = MAGIC + build(sig)
    pad = b"\0" * ((8 - len(sigblob) % 8) % 8)
    header = bytearray(header)
    for at, hexbytes in p.get("tamper", []):
        raw = bytes.fromhex(hexbytes)
        header[at:at + len(raw)] = raw
    return lead(p.get("lead")) + sigblob + pad + bytes(header) + body_payload


def make(desc):
    return package(desc) if "package" in desc else build(desc)


def main():
    desc = json.load(sys.stdin)
    if isinstance(desc, list):
        for d in desc:
            print(make(d).hex())
    else:
        sys.stdout.buffer.write(make(desc))


if __name__ == "__main__":
    main()
