// The output formats that print OpenPGP material: "armor" wraps keys and
// signatures in ASCII armor, "pgpsig" summarises a signature packet.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/base64.h"
#include "core/zolintl.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "lib/formats_internal.h"

namespace {

// Renders OpenPGP data as text. armorFormat wraps decoded base64 strings as public keys and binary
// data as signatures, while pgpsigFormat describes one signature by its algorithms, time and key
// ID. Before parsing, pgpsigFormat has packetExtent measure the leading packet, so the parser gets
// a length that fits the data. Unsuitable input yields a message in parentheses, and the receiver
// frees the text.
constexpr int kArmorPublicKey = 2;
constexpr int kArmorSignature = 3;
constexpr int kTagSignature = 2;

// The packet tag and total length (header included) of the packet at the
// start of p; false when the header is malformed or the packet runs past
// the n bytes there are.
bool packetExtent(const unsigned char *p, uint64_t n, int &tag, uint64_t &total) {
    if (n < 1 || !(p[0] & 0x80))
        return false;
    uint64_t hlen, body;
    if (p[0] & 0x40) {
        tag = p[0] & 0x3f;
        if (n < 2)
            return false;
        if (p[1] < 192) {
            hlen = 2;
            body = p[1];
        } else if (p[1] < 255) {
            if (n < 3)
                return false;
            hlen = 3;
            // Two length bytes cover bodies from 192 upwards: 193 and 5 give (1 << 8) + 5 + 192 =
            // 453.
            body = ((uint64_t)(p[1] - 192) << 8) + p[2] + 192;
        } else {
            if (n < 6)
                return false;
            hlen = 6;
            body = ((uint64_t)p[2] << 24) | ((uint64_t)p[3] << 16) | ((uint64_t)p[4] << 8) | p[5];
        }
    } else {
        // An old-style header keeps the tag in bits 2 to 5 and the size of the length field in the
        // low two: 0x89 0x01 0x15 is tag 2 with two length bytes, body 277 and total 280.
        tag = (p[0] >> 2) & 0xf;
        static const int lenBytes[4] = {1, 2, 4, 4};
        int nb = lenBytes[p[0] & 3];
        hlen = 1 + (uint64_t)nb;
        if (n < hlen)
            return false;
        body = 0;
        for (int i = 0; i < nb; i++)
            body = (body << 8) | p[1 + i];
    }
    // At most 6 + 0xffffffff, so the 64-bit sum cannot wrap before it is compared with n.
    total = hlen + body;
    return total <= n;
}

} // namespace

char *armorFormat(zoltd td, const char *) {
    switch (zoltdType(td)) {
    case ZOLTYPE_STRING:
    case ZOLTYPE_STRING_ARRAY: {
        void *bytes = nullptr;
        size_t len = 0;
        if (b64Decode(zoltdGetString(td), &bytes, &len) != 0)
            return qfStrdup(_("(not base64)"));
        char *armor = pgpArmorWrap(kArmorPublicKey, static_cast<unsigned char *>(bytes), len);
        zolFree(bytes);
        return armor ? armor : qfStrdup("");
    }
    case ZOLTYPE_BIN: {
        char *armor = pgpArmorWrap(kArmorSignature, static_cast<unsigned char *>(td->data), td->count);
        return armor ? armor : qfStrdup("");
    }
    default:
        return qfStrdup(_("(invalid type)"));
    }
}

char *pgpsigFormat(zoltd td, const char *) {
    if (zoltdType(td) != ZOLTYPE_BIN)
        return qfStrdup(_("(not a blob)"));
    const unsigned char *p = static_cast<const unsigned char *>(td->data);
    int tag = 0;
    uint64_t total = 0;
    if (!p || !packetExtent(p, td->count, tag, total) || tag != kTagSignature)
        return qfStrdup(_("(not an OpenPGP signature)"));

    pgpDig dig = pgpNewDig();
    // Only the first packet is parsed; bytes after total are ignored. dig has to be freed on both
    // ways out.
    if (pgpPrtPkts(p, (size_t)total, dig, 0) != 0) {
        pgpFreeDig(dig);
        return qfStrdup(_("(not an OpenPGP signature)"));
    }
    const pgpDigParams_s &sig = dig->signature;
    std::string s = pgpValString(PGPVAL_PUBKEYALGO, sig.pubkey_algo);
    s += "/";
    s += pgpValString(PGPVAL_HASHALGO, sig.hash_algo);
    s += ", ";
    // The four bytes are big-endian; widening them to uint32_t first keeps a high top byte from
    // being shifted into the sign of an int.
    time_t when = (time_t)(((uint32_t)sig.time[0] << 24) | ((uint32_t)sig.time[1] << 16) |
                           ((uint32_t)sig.time[2] << 8) | sig.time[3]);
    struct tm tm;
    char buf[128] = "";
    if (localtime_r(&when, &tm) && strftime(buf, sizeof(buf), "%c", &tm) == 0)
        buf[0] = '\0';
    s += buf;
    s += ", Key ID ";
    char *id = pgpHexStr(sig.signid, sizeof(sig.signid));
    s += id;
    zolFree(id);
    pgpFreeDig(dig);
    return qfStrdup(s);
}
