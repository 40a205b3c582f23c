#!/usr/bin/env python3
"""make_v3sig.py SECKEY DATA OUTDIR: version 3 RSA signatures over DATA.

GnuPG no longer writes version 3 signatures, which older packages carry.
This signs with the unprotected secret key that GnuPG exported (SECKEY,
binary) and writes OUTDIR/rsa-v3-MD5.sig, OUTDIR/rsa-v3-MD2.sig and
OUTDIR/rsa-v3-SHA256.sig. Neither GnuPG nor the hash library here computes
MD2 any more, so it is computed below (RFC 1319).
"""
import hashlib
import struct
import sys
import time

# DER DigestInfo prefixes of PKCS #1 v1.5 and the OpenPGP hash numbers.
HASHES = {
    "MD5": (1, bytes.fromhex("3020300c06082a864886f70d020505000410")),
    "MD2": (5, bytes.fromhex("3020300c06082a864886f70d020205000410")),
    "SHA256": (8, bytes.fromhex("3031300d060960864801650304020105000420")),
}

# The MD2 substitution table (RFC 1319, from the digits of pi).
MD2_S = bytes([
    41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19,
    98, 167, 5, 243, 192, 199, 115, 140, 152, 147, 43, 217, 188, 76, 130, 202,
    30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111, 24, 138, 23, 229, 18,
    190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122,
    169, 104, 121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33,
    128, 127, 93, 154, 90, 144, 50, 39, 53, 62, 204, 231, 191, 247, 151, 3,
    255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42, 172, 86, 170, 198,
    79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241,
    69, 157, 112, 89, 100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2,
    27, 96, 37, 173, 174, 176, 185, 246, 28, 70, 97, 105, 52, 64, 126, 15,
    85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186, 197, 234, 38,
    44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82,
    106, 220, 55, 200, 108, 193, 171, 250, 36, 225, 123, 8, 12, 189, 177, 74,
    120, 136, 149, 139, 227, 99, 232, 109, 233, 203, 213, 254, 59, 0, 29, 57,
    242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235, 117, 75, 10,
    49, 68, 80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20,
])


def md2(msg):
    pad = 16 - len(msg) % 16
    msg += bytes([pad]) * pad
    check, last = [0] * 16, 0
    for i in range(0, len(msg), 16):
        for j in range(16):
            check[j] ^= MD2_S[msg[i + j] ^ last]
            last = check[j]
    msg += bytes(check)
    x = [0] * 48
    for i in range(0, len(msg), 16):
        for j in range(16):
            x[16 + j] = msg[i + j]
            x[32 + j] = x[16 + j] ^ x[j]
        t = 0
        for j in range(18):
            for k in range(48):
                x[k] ^= MD2_S[t]
                t = x[k]
            t = (t + j) % 256
    return bytes(x[:16])


def digest_of(name, data):
    return md2(data) if name == "MD2" else hashlib.new(name.lower(), data).digest()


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
        digest = digest_of(name, data + hashed)
        t = prefix + digest
        em = b"\x00\x01" + b"\xff" * (klen - len(t) - 3) + b"\x00" + t
        s = pow(int.from_bytes(em, "big"), d, n)
        sig_body = bytes([3, 5]) + hashed + keyid + bytes([1, algo]) + digest[:2] + mpi(s)
        pkt = bytes([0x89]) + struct.pack(">H", len(sig_body)) + sig_body  # old format
        open(f"{outdir}/rsa-v3-{name}.sig", "wb").write(pkt)


if __name__ == "__main__":
    main()
