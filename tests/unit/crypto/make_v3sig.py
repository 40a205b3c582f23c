#!/usr/bin/env python3
"""make_v3sig.py SECKEY DATA OUTDIR: version 3 RSA signatures over DATA.

GnuPG no longer writes version 3 signatures, which older packages carry.
This signs with the unprotected secret key that GnuPG exported (SECKEY,
binary) and writes OUTDIR/rsa-v3-MD5.sig and OUTDIR/rsa-v3-SHA256.sig.
"""
import hashlib
import struct
import sys
import time

# DER DigestInfo prefixes of PKCS #1 v1.5 and the OpenPGP hash numbers.
HASHES = {
    "MD5": (1, bytes.fromhex("3020300c06082a864886f70d020505000410")),
    "SHA256": (8, bytes.fromhex("3031300d060960864801650304020105000420")),
}


def packets(buf):
    i = 0
    while i < len(buf):
        c = buf[i]
        if c & 0x40:
            tag = c & 0x3F
            l0 = buf[i + 1]
            if l0 < 192:
                hl, n = 2, l0
            elif l0 < 224:
                hl, n = 3, ((l0 - 192) << 8) + buf[i + 2] + 192
            else:
                hl, n = 6, struct.unpack(">I", buf[i + 2:i + 6])[0]
        else:
            tag = (c >> 2) & 0x0F
            lb = 1 << (c & 3)
            hl, n = 1 + lb, int.from_bytes(buf[i + 1:i + 1 + lb], "big")
        yield tag, buf[i:i + hl + n], buf[i + hl:i + hl + n]
        i += hl + n


def mpis(body, count):
    out = []
    for _ in range(count):
        bits = struct.unpack(">H", body[:2])[0]
        nb = (bits + 7) // 8
        out.append(int.from_bytes(body[2:2 + nb], "big"))
        body = body[2 + nb:]
    return out, body


def mpi(v):
    b = v.to_bytes((v.bit_length() + 7) // 8, "big")
    return struct.pack(">H", v.bit_length()) + b


def main():
    seckey, data_path, outdir = sys.argv[1:4]
    sec = open(seckey, "rb").read()
    data = open(data_path, "rb").read()
    tag, whole, body = next(p for p in packets(sec) if p[0] == 5)
    assert body[0] == 4 and body[5] == 1, "a version 4 RSA secret key"
    (n, e), rest = mpis(body[6:], 2)
    assert rest[0] == 0, "an unprotected secret key"
    (d, p, q, u), _ = mpis(rest[1:], 4)
    # The key id of the public part: the last 8 bytes of its fingerprint.
    pub = body[:6] + mpi(n) + mpi(e)
    keyid = hashlib.sha1(b"\x99" + struct.pack(">H", len(pub)) + pub).digest()[-8:]
    stamp = struct.pack(">I", int(time.time()))
    klen = (n.bit_length() + 7) // 8
    for name, (algo, prefix) in HASHES.items():
        hashed = b"\x00" + stamp  # signature type 0 (binary), creation time
        digest = hashlib.new(name.lower(), data + hashed).digest()
        t = prefix + digest
        em = b"\x00\x01" + b"\xff" * (klen - len(t) - 3) + b"\x00" + t
        s = pow(int.from_bytes(em, "big"), d, n)
        sig_body = bytes([3, 5]) + hashed + keyid + bytes([1, algo]) + digest[:2] + mpi(s)
        pkt = bytes([0x89]) + struct.pack(">H", len(sig_body)) + sig_body  # old format
        open(f"{outdir}/rsa-v3-{name}.sig", "wb").write(pkt)


if __name__ == "__main__":
    main()
