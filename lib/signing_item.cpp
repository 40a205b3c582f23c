// Signature items of the signature header, made by the signing program:
// the header item over the header with its magic, the header-and-payload
// item over the whole file.
#include <string>

#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/signature.h"
#include "lib/signing.h"
#include "lib/zoltd_owned.h"

namespace {

// Stores a packet under tag: 0, or -1 when refused.
int putPacket(Header sigh, int32_t tag, const uint8_t *pkt, size_t len) {
    if (len == 0 || len > ZOL_SIGH_MAX_DL)
        return -1;
    zoltd_s td{};
    td.tag = tag;
    td.type = ZOLTYPE_BIN;
    td.data = const_cast<uint8_t *>(pkt);
    td.count = static_cast<uint32_t>(len);
    return headerPut(sigh, &td, HEADERPUT_DEFAULT) == 1 ? 0 : -1;
}

// Signs file and stores the packet under the kind it comes back with.
int signAndStore(Header sigh, const char *file, int32_t tag, const char *passPhrase) {
    uint8_t *pkt = nullptr;
    size_t len = 0;
    if (makeGPGSignature(file, &tag, &pkt, &len, passPhrase) != 0)
        return -1;
    int rc = putPacket(sigh, tag, pkt, len);
    zolFree(pkt);
    return rc;
}

// Writes the header magic and what the header items cover into a new
// temporary file: the immutable region as verification reads it, or the
// whole header when it has none. 0 with its name in *fnp, else -1.
int writeHeaderFile(const char *file, char **fnp) {
    FD_t in = Fopen(file, "r.fdio");
    if (!in || Ferror(in)) {
        if (in)
            Fclose(in);
        return -1;
    }
    Header h = headerRead(in, 1);
    Fclose(in);
    if (!h)
        return -1;
    int rc = -1;
    char *fn = nullptr;
    FD_t out = zolMkTempFile(nullptr, &fn);
    if (out && !Ferror(out)) {
        if (headerHasTag(h, ZOLTAG_HEADERIMMUTABLE)) {
            TdPtr region = fetchOwned(h, ZOLTAG_HEADERIMMUTABLE, HEADERGET_DEFAULT);
            if (!region) {
                zolLog(ZOLLOG_ERR, "%s", _("Immutable header region could not be read. Corrupted package?\n"));
            } else if (Fwrite(header_magic, 1, sizeof header_magic, out) ==
                           static_cast<ssize_t>(sizeof header_magic) &&
                       Fwrite(region->data, 1, region->count, out) ==
                           static_cast<ssize_t>(region->count)) {
                rc = 0;
            }
        } else if (headerWrite(out, h, 1) == 0) {
            rc = 0;
        }
    }
    if (out && Fclose(out) != 0)
        rc = -1;
    headerFree(h);
    if (rc != 0 && fn) {
        deferredUnlink(fn);
        fn = static_cast<char *>(zolFree(fn));
    }
    *fnp = fn;
    return fn ? rc : -1;
}

int makeHeaderItem(Header sigh, const char *file, int32_t tag, const char *passPhrase) {
    char *fn = nullptr;
    if (writeHeaderFile(file, &fn) != 0)
        return -1;
    int rc = signAndStore(sigh, fn, tag, passPhrase);
    deferredUnlink(fn);
    zolFree(fn);
    return rc;
}

} // namespace

int zolMakeSignatureItem(Header sigh, const char *file, int32_t sigTag, const char *passPhrase) {
    if (!sigh || !file)
        return -1;
    switch (sigTag) {
    case ZOLSIGTAG_DSA:
    case ZOLSIGTAG_RSA:
        return makeHeaderItem(sigh, file, sigTag, passPhrase);
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_GPG:
    case ZOLSIGTAG_PGP5: {
        int32_t headerTag = sigTag == ZOLSIGTAG_GPG ? ZOLSIGTAG_DSA : ZOLSIGTAG_RSA;
        if (signAndStore(sigh, file, sigTag, passPhrase) != 0)
            return -1;
        return makeHeaderItem(sigh, file, headerTag, passPhrase);
    }
    default:
        return -1;
    }
}
