// The OpenPGP packet parser: framing, signature packets with their
// subpackets, public-key packets, user ids, and key ids.
//
// Every length read from a packet is outside input: it is checked against
// the bytes that remain, in 64-bit arithmetic, before anything is read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/digest.h"
#include "core/pgp_internal.h"
#include "core/base64.h"
#include "core/zolmem.h"

using namespace zolpgp;

namespace {

// The state of one pgpPrtPkts call.
struct Parse {
    pgpDig dig = nullptr;          // may be NULL: print only
    pgpDigParams side = nullptr;   // the side this call fills
    bool sigSide = false;          // side is the signature side
};

bool isSigSubpacketTypeOk(uint8_t sigtype) {
    return sigtype == PGPSIGTYPE_BINARY || sigtype == PGPSIGTYPE_TEXT ||
           sigtype == PGPSIGTYPE_STANDALONE || sigtype == PGPSIGTYPE_POSITIVE_CERT;
}

uint8_t *copyBytes(const uint8_t *p, size_t n) {
    auto *out = static_cast<uint8_t *>(zolMalloc(n ? n : 1));
    if (n)
        memcpy(out, p, n);
    return out;
}

// A subpacket length in the 1, 2 or 5-byte form at p (left bytes).
bool readSubLength(const uint8_t *p, size_t left, size_t *lenBytes, uint64_t *len) {
    if (left < 1)
        return false;
    if (p[0] < 192) {
        *lenBytes = 1;
        *len = p[0];
    } else if (p[0] < 255) {
        if (left < 2)
            return false;
        *lenBytes = 2;
        *len = (uint64_t(p[0] - 192) << 8) + p[1] + 192;
    } else {
        if (left < 5)
            return false;
        *lenBytes = 5;
        *len = be32(p + 1);
    }
    return true;
}

void prtSubData(uint8_t type, const uint8_t *p, size_t n) {
    switch (type) {
    case 2:
    case 3:
    case 9:
        if (n == 4) {
            prtTime("", p);
            return;
        }
        break;
    case 11:
    case 21:
    case 22:
    case 23: {
        int table = type == 11   ? PGPVAL_SYMKEYALGO
                    : type == 21 ? PGPVAL_HASHALGO
                    : type == 22 ? PGPVAL_COMPRESSALGO
                                 : PGPVAL_SERVERPREFS;
        for (size_t i = 0; i < n; i++)
            prtVal(" ", table, p[i]);
        return;
    }
    default:
        break;
    }
    if (n)
        prtHex("", p, n);
}

// A run of subpackets (hashed or unhashed) of n bytes. 0 or 1 (malformed).
int parseSubpackets(Parse &ps, const uint8_t *p, size_t n, uint8_t sigtype) {
    const uint8_t *end = p + n;
    while (p < end) {
        size_t lenBytes = 0;
        uint64_t len = 0;
        if (!readSubLength(p, size_t(end - p), &lenBytes, &len))
            return 1;
        p += lenBytes;
        // The length counts the type byte, so it is at least 1.
        if (len < 1 || len > uint64_t(end - p))
            return 1;
        uint8_t type = p[0];
        const uint8_t *data = p + 1;
        size_t dlen = size_t(len - 1);

        prtVal("    ", PGPVAL_SUBTYPE, type & 0x7f);
        if (type & 0x80) {
            if (gPrint)
                fputs(" *CRITICAL*", stderr);
        }
        prtSubData(type & 0x7f, data, dlen);
        prtNL();

        // Only uncritical types are interpreted (the byte is compared whole).
        // Their data must have exactly the size of the field they fill.
        if (type == 2 && dlen != 4)
            return 1;
        if (type == 16 && dlen != 8)
            return 1;
        pgpDigParams side = ps.side;
        if (side && isSigSubpacketTypeOk(sigtype)) {
            if (type == 2 && !(side->saved & PGPDIG_SAVED_TIME)) {
                memcpy(side->time, data, 4);
                side->saved |= PGPDIG_SAVED_TIME;
            } else if (type == 16 && !(side->saved & PGPDIG_SAVED_ID)) {
                memcpy(side->signid, data, 8);
                side->saved |= PGPDIG_SAVED_ID;
            }
        }
        p += len;
    }
    return 0;
}

// The MPIs of an algorithm whose layout is not known, printed by number
// up to the end or the first that does not fit.
void prtNumberedMpis(const uint8_t *p, const uint8_t *end) {
    for (int i = 0; p < end; i++) {
        Mpi m;
        if (!readMpi(&p, end, &m))
            break;
        char label[16];
        snprintf(label, sizeof(label), "%7d", i);
        prtMpi(label, m);
    }
}

// The MPIs of a signature from p to end.
int parseSigMpis(Parse &ps, uint8_t pubkeyAlgo, uint8_t sigtype, const uint8_t *p,
                 const uint8_t *end) {
    // Document signatures are what gets verified; certifications inside a
    // key block are only walked over.
    bool document = ps.dig && (sigtype == PGPSIGTYPE_BINARY || sigtype == PGPSIGTYPE_TEXT);
    // The signature value comes only from the one signature packet of a
    // signature parse, never from signatures inside a key block.
    bool take = document && ps.sigSide;
    if (pubkeyAlgo == PGPPUBKEYALGO_RSA) {
        Mpi m;
        if (!readMpi(&p, end, &m))
            return 1;
        prtMpi(" m**d =", m);
        if (take) {
            freeSigItem(ps.dig->sigdata);
            ps.dig->sigdata = newSigItem(m.mag, m.nbytes);
            if (!ps.dig->sigdata)
                return 1;
        }
        return 0;
    }
    if (pubkeyAlgo == PGPPUBKEYALGO_DSA) {
        // r and s, each right-aligned as a 160-bit number: the raw form
        // that NSS's DSA verification takes. Keys with a wider subprime
        // make wider ones, which only a document signature must not have.
        uint8_t rs[40] = {0};
        const char *labels[2] = {"    r =", "    s ="};
        for (int i = 0; i < 2; i++) {
            Mpi m;
            if (!readMpi(&p, end, &m))
                return 1;
            bool fits = m.bits <= 160 && m.nbytes <= 20;
            if (document && !fits)
                return 1;
            prtMpi(labels[i], m);
            if (fits)
                memcpy(rs + 20 * i + (20 - m.nbytes), m.mag, m.nbytes);
        }
        if (take) {
            freeSigItem(ps.dig->sigdata);
            ps.dig->sigdata = newSigItem(rs, sizeof(rs));
            if (!ps.dig->sigdata)
                return 1;
        }
        return 0;
    }
    // Other algorithms: print what is there.
    prtNumberedMpis(p, end);
    return 0;
}

int parseSignature(Parse &ps, unsigned tag, const uint8_t *h, size_t hlen) {
    const uint8_t *end = h + hlen;
    if (hlen < 1)
        return 1;
    pgpDigParams side = ps.side;
    // Fields are taken only while the side has none yet.
    bool take = side && side->pubkey_algo == 0;
    uint8_t version = h[0];
    if (version == 3) {
        // version, hashed length, type, time(4), key id(8), algorithms(2), prefix(2)
        if (hlen < 19)
            return 1;
        if (h[1] != 5)
            return 1;
        uint8_t sigtype = h[2];
        prtVal("V3 ", PGPVAL_TAG, tag);
        prtVal(" ", PGPVAL_PUBKEYALGO, h[15]);
        prtVal(" ", PGPVAL_HASHALGO, h[16]);
        prtVal(" ", PGPVAL_SIGTYPE, sigtype);
        prtNL();
        prtTime("", h + 3);
        prtNL();
        prtHex(" signer keyid", h + 7, 8);
        prtHex(" signhash16", h + 17, 2);
        prtNL();
        if (take) {
            side->version = version;
            side->hashlen = 5;
            zolFree(side->hash);
            side->hash = copyBytes(h + 2, 5);
            side->sigtype = sigtype;
            memcpy(side->time, h + 3, 4);
            memcpy(side->signid, h + 7, 8);
            side->pubkey_algo = h[15];
            side->hash_algo = h[16];
            memcpy(side->signhash16, h + 17, 2);
        }
        return parseSigMpis(ps, h[15], sigtype, h + 19, end);
    }
    if (version == 4) {
        // version, type, algorithms(2), hashed-subpacket length(2)
        if (hlen < 6)
            return 1;
        uint8_t sigtype = h[1];
        uint8_t pubkeyAlgo = h[2];
        uint8_t hashAlgo = h[3];
        prtVal("V4 ", PGPVAL_TAG, tag);
        prtVal(" ", PGPVAL_PUBKEYALGO, pubkeyAlgo);
        prtVal(" ", PGPVAL_HASHALGO, hashAlgo);
        prtVal(" ", PGPVAL_SIGTYPE, sigtype);
        prtNL();
        size_t hashedLen = be16(h + 4);
        const uint8_t *p = h + 6;
        if (hashedLen > size_t(end - p))
            return 1;
        if (take) {
            // The whole hashed area is kept: it goes into the digest and
            // its full length into the trailer.
            side->hashlen = uint32_t(6 + hashedLen);
            zolFree(side->hash);
            side->hash = copyBytes(h, 6 + hashedLen);
        }
        if (parseSubpackets(ps, p, hashedLen, sigtype))
            return 1;
        p += hashedLen;
        if (size_t(end - p) < 2)
            return 1;
        size_t unhashedLen = be16(p);
        p += 2;
        if (unhashedLen > size_t(end - p))
            return 1;
        if (parseSubpackets(ps, p, unhashedLen, sigtype))
            return 1;
        p += unhashedLen;
        if (size_t(end - p) < 2)
            return 1;
        prtHex(" signhash16", p, 2);
        prtNL();
        if (take) {
            side->version = version;
            side->sigtype = sigtype;
            side->pubkey_algo = pubkeyAlgo;
            side->hash_algo = hashAlgo;
            memcpy(side->signhash16, p, 2);
        }
        p += 2;
        return parseSigMpis(ps, pubkeyAlgo, sigtype, p, end);
    }
    return 1;
}

int parseKeyMpis(Parse &ps, uint8_t algo, const uint8_t *p, const uint8_t *end) {
    static const char *const kRsa[] = {"    n =", "    e ="};
    static const char *const kDsa[] = {"    p =", "    q =", "    g =", "    y ="};
    static const char *const kElg[] = {"    p =", "    g =", "    y ="};
    const char *const *labels = nullptr;
    int count = 0;
    switch (algo) {
    case PGPPUBKEYALGO_RSA: labels = kRsa; count = 2; break;
    case PGPPUBKEYALGO_DSA: labels = kDsa; count = 4; break;
    case PGPPUBKEYALGO_ELGAMAL_ENCRYPT: labels = kElg; count = 3; break;
    default: break;
    }
    if (!labels) {
        prtNumberedMpis(p, end);
        return 0;
    }
    Mpi m[4];
    for (int i = 0; i < count; i++) {
        if (!readMpi(&p, end, &m[i]))
            return 1;
        prtMpi(labels[i], m[i]);
    }
    // Key material comes only from key packets parsed into the key side.
    if (ps.dig && !ps.sigSide) {
        if (algo == PGPPUBKEYALGO_RSA)
            ps.dig->keydata = newRsaKey(m[0], m[1]);
        else if (algo == PGPPUBKEYALGO_DSA)
            ps.dig->keydata = newDsaKey(m[0], m[1], m[2], m[3]);
    }
    return 0;
}

int parseKey(Parse &ps, unsigned tag, const uint8_t *h, size_t hlen) {
    const uint8_t *end = h + hlen;
    if (hlen < 1)
        return 1;
    uint8_t version = h[0];
    size_t fixed;
    uint8_t algo;
    if (version == 3) {
        // version, time(4), validity in days(2), algorithm
        if (hlen < 8)
            return 1;
        fixed = 8;
        algo = h[7];
    } else if (version == 4) {
        // version, time(4), algorithm
        if (hlen < 6)
            return 1;
        fixed = 6;
        algo = h[5];
    } else {
        return 1;
    }
    prtVal(version == 3 ? "V3 " : "V4 ", PGPVAL_TAG, tag);
    prtVal(" ", PGPVAL_PUBKEYALGO, algo);
    prtTime("", h + 1);
    if (version == 3) {
        size_t valid = be16(h + 5);
        if (valid && gPrint)
            fprintf(stderr, " valid %zu days", valid);
    }
    prtNL();
    pgpDigParams side = ps.side;
    if (side && tag == side->tag) {
        side->version = version;
        memcpy(side->time, h + 1, 4);
        side->pubkey_algo = algo;
    }
    // The last key packet of a parse supplies the key material.
    if (ps.dig && !ps.sigSide) {
        freeKey(ps.dig->keydata);
        ps.dig->keydata = nullptr;
    }
    return parseKeyMpis(ps, algo, h + fixed, end);
}

void printComment(unsigned tag, const uint8_t *h, size_t hlen) {
    prtVal("", PGPVAL_TAG, tag);
    if (!gPrint)
        return;
    size_t i = 0;
    while (i < hlen) {
        size_t j = i;
        while (j < hlen && h[j] >= ' ' && h[j] <= 'z')
            j++;
        if (j > i) {
            std::string run(reinterpret_cast<const char *>(h + i), j - i);
            prtText("", run.c_str());
        }
        if (j < hlen) {
            prtHex("", h + j, hlen - j);
            break;
        }
        i = j;
    }
}

int parsePacket(Parse &ps, const uint8_t *pkt, const PktFrame &f) {
    const uint8_t *h = pkt + f.hlen;
    size_t hlen = f.blen;
    int rc = 0;
    switch (f.tag) {
    case PGPTAG_SIGNATURE:
        rc = parseSignature(ps, f.tag, h, hlen);
        break;
    case PGPTAG_PUBLIC_KEY:
        if (ps.side) {
            if (pgpPubkeyFingerprint(pkt, f.hlen + f.blen, ps.side->signid) == 0) {
                ps.side->saved |= PGPDIG_SAVED_ID;
            } else {
                memset(ps.side->signid, 0, sizeof(ps.side->signid));
            }
        }
        rc = parseKey(ps, f.tag, h, hlen);
        break;
    case PGPTAG_USER_ID: {
        prtVal("", PGPVAL_TAG, f.tag);
        if (gPrint) {
            fputs(" \"", stderr);
            fwrite(h, 1, hlen, stderr);
            fputc('"', stderr);
        }
        prtNL();
        if (ps.side) {
            zolFree(ps.side->userid);
            char *uid = static_cast<char *>(zolMalloc(hlen + 1));
            memcpy(uid, h, hlen);
            uid[hlen] = '\0';
            ps.side->userid = uid;
        }
        break;
    }
    case PGPTAG_COMMENT_OLD:
    case PGPTAG_COMMENT:
        printComment(f.tag, h, hlen);
        prtNL();
        break;
    default:
        prtVal("", PGPVAL_TAG, f.tag);
        prtHex("", h, hlen);
        prtNL();
        break;
    }
    return rc ? -1 : 0;
}

int parseAll(const uint8_t *pkts, size_t pktlen, pgpDig dig, bool forcePubkey) {
    if (!pkts)
        return pktlen ? -1 : 0;
    Parse ps;
    ps.dig = dig;
    if (dig && pktlen > 0 && (pkts[0] & 0x80)) {
        PktFrame first;
        unsigned tag = (pkts[0] & 0x40) ? (pkts[0] & 0x3f) : ((pkts[0] >> 2) & 0x0f);
        if (readFrame(pkts, pktlen, &first))
            tag = first.tag;
        ps.sigSide = !forcePubkey && tag == PGPTAG_SIGNATURE;
        ps.side = ps.sigSide ? &dig->signature : &dig->pubkey;
        ps.side->tag = uint8_t(tag);
    }
    const uint8_t *p = pkts;
    size_t left = pktlen;
    while (left > 0) {
        PktFrame f;
        if (!readFrame(p, left, &f))
            return -1;
        if (parsePacket(ps, p, f))
            return -1;
        p += f.hlen + f.blen;
        left -= f.hlen + f.blen;
        // A signature item is exactly one signature packet: anything after
        // it (a key of the sender's choosing, another signature) must not
        // reach the container.
        if (ps.sigSide && left > 0)
            return -1;
    }
    return 0;
}

} // namespace

namespace zolpgp {

bool readFrame(const uint8_t *p, size_t left, PktFrame *f) {
    if (!p || left < 1 || !(p[0] & 0x80))
        return false;
    uint64_t body = 0;
    size_t lenBytes = 0;
    if (p[0] & 0x40) {
        f->tag = p[0] & 0x3f;
        if (left < 2)
            return false;
        if (p[1] < 192) {
            lenBytes = 1;
            body = p[1];
        } else if (p[1] < 255) {
            if (left < 3)
                return false;
            lenBytes = 2;
            body = (uint64_t(p[1] - 192) << 8) + p[2] + 192;
        } else {
            if (left < 6)
                return false;
            lenBytes = 5;
            body = be32(p + 2);
        }
    } else {
        f->tag = (p[0] >> 2) & 0x0f;
        lenBytes = size_t(1) << (p[0] & 0x03);
        if (left < 1 + lenBytes)
            return false;
        size_t n = lenBytes < 4 ? lenBytes : 4;
        for (size_t i = 0; i < n; i++)
            body = (body << 8) | p[1 + i];
    }
    if (1 + uint64_t(lenBytes) + body > uint64_t(left))
        return false;
    f->hlen = 1 + lenBytes;
    f->blen = size_t(body);
    return true;
}

bool readMpi(const uint8_t **pp, const uint8_t *end, Mpi *m) {
    const uint8_t *p = *pp;
    if (p > end || size_t(end - p) < 2)
        return false;
    unsigned bits = be16(p);
    size_t nbytes = (size_t(bits) + 7) / 8;
    if (nbytes > size_t(end - p) - 2)
        return false;
    m->bits = bits;
    m->mag = p + 2;
    m->nbytes = nbytes;
    *pp = p + 2 + nbytes;
    return true;
}

int parseIntoPubkey(const uint8_t *pkts, size_t pktlen, pgpDig dig) {
    gPrint = 0;
    return parseAll(pkts, pktlen, dig, true);
}

} // namespace zolpgp

int pgpPrtPkts(const uint8_t *pkts, size_t pktlen, pgpDig dig, int printing) {
    gPrint = printing;
    return parseAll(pkts, pktlen, dig, false);
}

int pgpPubkeyFingerprint(const uint8_t *pkt, size_t pktlen, uint8_t *keyid) {
    PktFrame f;
    if (!keyid || !readFrame(pkt, pktlen, &f))
        return -1;
    const uint8_t *h = pkt + f.hlen;
    const uint8_t *end = h + f.blen;
    if (f.blen < 1)
        return -1;
    if (h[0] == 3) {
        // The low 64 bits of the RSA modulus.
        if (f.blen < 8 || h[7] != PGPPUBKEYALGO_RSA)
            return -1;
        const uint8_t *p = h + 8;
        Mpi n;
        if (!readMpi(&p, end, &n) || n.nbytes < 8)
            return -1;
        memcpy(keyid, n.mag + n.nbytes - 8, 8);
        return 0;
    }
    if (h[0] == 4) {
        if (f.blen < 6)
            return -1;
        int nmpis = h[5] == PGPPUBKEYALGO_RSA ? 2 : h[5] == PGPPUBKEYALGO_DSA ? 4 : 0;
        const uint8_t *p = h + 6;
        for (int i = 0; i < nmpis; i++) {
            Mpi m;
            if (!readMpi(&p, end, &m))
                return -1;
        }
        size_t count = size_t(p - h);
        // The key material is hashed behind a 16-bit count.
        if (count > 0xFFFF)
            return -1;
        zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_SHA1, 0);
        if (!ctx)
            return -1;
        uint8_t head[3] = {0x99, uint8_t(count >> 8), uint8_t(count)};
        zolDigestUpdate(ctx, head, sizeof(head));
        zolDigestUpdate(ctx, h, count);
        void *digest = nullptr;
        size_t dlen = 0;
        zolDigestFinal(ctx, &digest, &dlen, 0);
        if (!digest || dlen != 20) {
            zolFree(digest);
            return -1;
        }
        memcpy(keyid, static_cast<uint8_t *>(digest) + 12, 8);
        zolFree(digest);
        return 0;
    }
    return -1;
}

int pgpExtractPubkeyFingerprint(const char *b64pkt, uint8_t *keyid) {
    void *pkt = nullptr;
    size_t pktlen = 0;
    if (b64Decode(b64pkt, &pkt, &pktlen) != 0)
        return -1;
    // A packet that decodes but yields no key id is no key either: report
    // it, rather than leave the caller with whatever its buffer held.
    int rc = pgpPubkeyFingerprint(static_cast<uint8_t *>(pkt), pktlen, keyid) == 0 ? 4 : -1;
    zolFree(pkt);
    return rc;
}
