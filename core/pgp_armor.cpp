// ASCII armor: decoding public-key blocks (with the CRC-24 check) from key
// files and texts, and wrapping binary data into an armored block.
#include <cstring>
#include <string>

#include "core/base64.h"
#include "core/pgp_internal.h"
#include "core/zolio.h"
#include "core/zolmem.h"
#include "core/zolstring.h"

namespace {

const char kBeginPgp[] = "-----BEGIN PGP ";
const char kEndPgp[] = "-----END PGP ";
const char kDashes[] = "-----";

bool startsWith(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The armor block kind whose name starts the text, or 0 when none does.
int armorKind(const char *s) {
    for (int kind = PGPARMOR_MESSAGE; kind <= PGPARMOR_SECKEY; kind++) {
        if (startsWith(s, pgpValString(PGPVAL_ARMORBLOCK, kind)))
            return kind;
    }
    return 0;
}

bool isArmorHeader(const char *s) {
    for (int key = 1; key <= 5; key++) {
        if (startsWith(s, pgpValString(PGPVAL_ARMORKEY, key)))
            return true;
    }
    return false;
}

// A line ends at "\n" or "\r", or where the text ends.
bool atEndOfLine(const char *s) { return *s == '\0' || *s == '\n' || *s == '\r'; }

// The first byte of a binary OpenPGP packet of a kind found in key files.
bool isBinaryPacketStart(unsigned char c) {
    if (!(c & 0x80))
        return false;
    unsigned tag = (c & 0x40) ? (c & 0x3f) : ((c >> 2) & 0x0f);
    return (tag >= 1 && tag <= 6) || (tag >= 8 && tag <= 11) || tag == 16 || tag == 61;
}

int decodeBlock(const char *body, const char *crcText, uint8_t **pkt, size_t *pktlen) {
    void *crcBytes = nullptr;
    size_t crcLen = 0;
    if (b64Decode(crcText, &crcBytes, &crcLen) != 0)
        return PGPARMOR_ERR_CRC_DECODE;
    uint32_t want = 0;
    const auto *cb = static_cast<const uint8_t *>(crcBytes);
    for (size_t i = 0; i < crcLen && i < 4; i++)
        want = (want << 8) | cb[i];
    zolFree(crcBytes);

    void *data = nullptr;
    size_t len = 0;
    if (b64Decode(body, &data, &len) != 0)
        return PGPARMOR_ERR_BODY_DECODE;
    if (b64Crc24(static_cast<uint8_t *>(data), len) != want) {
        zolFree(data);
        return PGPARMOR_ERR_CRC_CHECK;
    }
    // The decoder's block is the project allocator's: the caller releases
    // it with zolFree.
    auto *out = static_cast<uint8_t *>(data);
    if (pkt)
        *pkt = out;
    else
        zolFree(out);
    if (pktlen)
        *pktlen = len;
    return PGPARMOR_PUBKEY_BLOCK;
}

// Decodes the first public-key block of a NUL-terminated text it may
// write into.
int decodeArmor(char *text, uint8_t **pkt, size_t *pktlen) {
    if (isBinaryPacketStart(static_cast<unsigned char>(text[0])))
        return PGPARMOR_ERROR;
    int state = 0;
    int kind = 0;
    char *body = nullptr;
    char *crcText = nullptr;
    for (char *line = text; *line;) {
        char *next = strchr(line, '\n');
        next = next ? next + 1 : line + strlen(line);
        switch (state) {
        case 0: {
            if (!startsWith(line, kBeginPgp))
                break;
            const char *t = line + strlen(kBeginPgp);
            int k = armorKind(t);
            if (k == 0)
                return PGPARMOR_ERR_UNKNOWN_ARMOR_TYPE;
            if (k != PGPARMOR_PUBKEY)
                break;
            t += strlen(pgpValString(PGPVAL_ARMORBLOCK, k));
            if (!startsWith(t, kDashes) || !atEndOfLine(t + strlen(kDashes)))
                break;
            kind = k;
            state = 1;
            break;
        }
        case 1:
            if (isArmorHeader(line))
                break;
            if (*line == '\n' || *line == '\r') {
                body = next;
                state = 2;
                break;
            }
            state = 0;
            break;
        case 2:
            if (*line != '=')
                break;
            *line = '\0'; // the body ends here
            crcText = line + 1;
            state = 3;
            break;
        case 3: {
            if (!startsWith(line, kEndPgp))
                return PGPARMOR_ERR_NO_END_PGP;
            const char *t = line + strlen(kEndPgp);
            const char *name = pgpValString(PGPVAL_ARMORBLOCK, kind);
            if (!startsWith(t, name)) {
                state = 0;
                break;
            }
            t += strlen(name);
            if (!startsWith(t, kDashes))
                return PGPARMOR_ERR_NO_END_PGP;
            if (!atEndOfLine(t + strlen(kDashes))) {
                state = 0;
                break;
            }
            *line = '\0'; // the checksum text ends here
            return decodeBlock(body, crcText, pkt, pktlen);
        }
        }
        line = next;
    }
    return PGPARMOR_NONE;
}

} // namespace

int pgpParseArmor(const char *armor, uint8_t **pkt, size_t *pktlen) {
    if (pkt)
        *pkt = nullptr;
    if (pktlen)
        *pktlen = 0;
    if (!armor || !*armor)
        return PGPARMOR_ERROR;
    std::string copy(armor);
    return decodeArmor(copy.data(), pkt, pktlen);
}

int pgpReadPkts(const char *path, uint8_t **pkt, size_t *pktlen) {
    if (pkt)
        *pkt = nullptr;
    if (pktlen)
        *pktlen = 0;
    // Through the URL-aware layer, so a key may also come from standard
    // input ("-") or a URL, like any other file the program reads.
    uint8_t *buf = nullptr;
    ssize_t len = 0;
    if (!path || zolioSlurp(path, &buf, &len) != 0 || !buf || len <= 0) {
        zolFree(buf);
        return PGPARMOR_ERROR;
    }
    // The buffer is NUL-terminated; the text ends at its first NUL, as a
    // C string would.
    int rc = decodeArmor(reinterpret_cast<char *>(buf), pkt, pktlen);
    zolFree(buf);
    return rc;
}

char *pgpArmorWrap(int atype, const unsigned char *s, size_t ns) {
    char *body = b64Encode(s, ns, -1);
    char *crc = s ? b64Crc(s, ns) : nullptr;
    std::string payload;
    if (body && crc) {
        payload = body;
        payload += '=';
        payload += crc;
    }
    zolFree(body);
    zolFree(crc);
    const char *kind = pgpValString(PGPVAL_ARMORBLOCK, atype);
    char *out = nullptr;
    zolAsprintf(&out, "-----BEGIN PGP %s-----\nVersion: zol-4.8.1 (NSS-3)\n\n%s\n-----END PGP %s-----\n",
                kind, payload.c_str(), kind);
    return out;
}
