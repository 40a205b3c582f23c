// The signature header: reading with every check, writing with padding,
// making size and digest items, verifying one item.
#include "lib/signature.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/lead.h"
#include "lib/package_internal.h"
#include "lib/signing.h"
#include "lib/zoltd_owned.h"
#include "platform/zolsys.h"

using zolpkg::format;
using zolpkg::giveMessage;
using zolpkg::Owned;
using zolpkg::recordText;
using zolpkg::RECORD_SIZE;
using zolpkg::REGION_TRAILER_COUNT;

namespace {

constexpr size_t MAGIC_SIZE = sizeof(header_magic);
constexpr size_t INTRO_SIZE = 16; // magic, il, dl
constexpr size_t ALIGN = zolpkg::HEADER_ALIGN;

// Bytes needed to reach the next multiple of ALIGN. With an alignment of 8, size 84 gives 84 % 8 =
// 4 and so 4 bytes; the outer modulo turns the 8 that an aligned size would give into 0.
size_t padFor(uint64_t size) { return static_cast<size_t>((ALIGN - size % ALIGN) % ALIGN); }

// Checks the records of a signature header blob (il, dl, records, data)
// before it is loaded; an empty text when they are sound. The buffer is
// changed only where an old trailer tag is renamed.
std::string checkSighRecords(unsigned char *blob, uint32_t il, uint32_t dl) {
    // Without records there is no first record to look at, and the code below would read past the
    // index.
    if (il == 0)
        return {};
    unsigned char *pe = blob + 8;
    unsigned char *data = pe + RECORD_SIZE * il;
    headerEntryInfo_s info{};
    // The first record is checked alone because it may be the region tag, which needs the extra
    // checks below. headerCheckEntries gives the index of a bad record, or a negative value when
    // all are sound.
    if (headerCheckEntries(1, dl, pe, &info, 0) >= 0)
        return recordText(_("tag[%d]: BAD, tag %d type %d offset %d count %d\n"), 0, info);

    if (info.tag == ZOLTAG_HEADERSIGNATURES && info.type == ZOLTYPE_BIN &&
        info.count == REGION_TRAILER_COUNT) {
        uint64_t offset = static_cast<uint32_t>(info.offset);
        // The whole trailer must lie inside the data: with dl 40 and 16-byte records, offset 24 is
        // the last that fits. The sum is done in 64 bits, so a negative offset, seen as a huge
        // unsigned one, is refused instead of wrapping round.
        if (offset + RECORD_SIZE > dl)
            return recordText(_("region offset: BAD, tag %d type %d offset %d count %d\n"), info);
        unsigned char *tp = data + offset;
        if (static_cast<int32_t>(zolpkg::get32(tp)) == ZOLTAG_HEADERIMAGE)
            zolpkg::put32(tp, ZOLTAG_HEADERSIGNATURES); // old packages; kept in the blob too
        unsigned char trailer[RECORD_SIZE];
        memcpy(trailer, tp, sizeof(trailer));
        headerEntryInfo_s t{};
        if (headerCheckEntries(1, dl, trailer, &t, 1) >= 0 || t.tag != ZOLTAG_HEADERSIGNATURES ||
            t.type != ZOLTYPE_BIN || t.count != REGION_TRAILER_COUNT)
            return recordText(_("region trailer: BAD, tag %d type %d offset %d count %d\n"), t);
        // The negated offset is 16 * ril; the region must hold at least its
        // own record.
        int64_t span = t.offset;
        // A span of 48 means a region of 3 records. With il 5 that is fine and leaves two entries
        // outside the region; with il 2 the region would claim more records than exist. A span
        // that is no multiple of the record size is refused as well.
        int64_t ril = span / static_cast<int64_t>(RECORD_SIZE);
        if (span % static_cast<int64_t>(RECORD_SIZE) != 0 || ril > il)
            return format(_("region size: BAD, ril(%d) > il(%d)\n"), static_cast<int>(ril),
                          static_cast<int>(il));
        if (ril < 1)
            return format(_("region size: BAD, ril(%d) < 1\n"), static_cast<int>(ril));
    }

    if (il > 1) {
        std::vector<headerEntryInfo_s> rest(il - 1);
        // This check starts at the second record, so its index 0 is record 1 of the header; the
        // message adds 1 for that reason.
        int bad = headerCheckEntries(il - 1, dl, pe + RECORD_SIZE, rest.data(), 0);
        if (bad >= 0)
            return recordText(_("sigh tag[%d]: BAD, tag %d type %d offset %d count %d\n"), bad + 1,
                              rest[static_cast<size_t>(bad)]);
    }
    return {};
}

// The 64-bit item wins over the 32-bit one. An item whose value cannot be had in the expected type
// is passed over, and 0 stands for no size at all. zolReadSignature uses the result only in its
// debug line.
uint64_t packageSize(Header sigh) {
    if (TdPtr td = fetchOwned(sigh, ZOLSIGTAG_LONGSIZE, HEADERGET_DEFAULT))
        if (const uint64_t *v = zoltdGetUint64(td.get()))
            return *v;
    if (TdPtr td = fetchOwned(sigh, ZOLSIGTAG_SIZE, HEADERGET_DEFAULT))
        if (const uint32_t *v = zoltdGetUint32(td.get()))
            return *v;
    return 0;
}

// Stores one item without appending: 0 when stored, -1 when refused.
int putItem(Header sigh, zolSigTag tag, zolTagType type, const void *data, uint32_t count) {
    zoltd_s td{};
    td.tag = tag;
    td.type = type;
    td.data = const_cast<void *>(data);
    td.count = count;
    // Because nothing is appended, code that replaces an item deletes the old one first, as
    // resignOne does before it calls zolAddSignature.
    return headerPut(sigh, &td, HEADERPUT_DEFAULT) == 1 ? 0 : -1;
}

// Reads the main header (with its magic) at the start of file.
Header readMainHeader(const char *file) {
    FD_t fd = Fopen(file, "r.fdio");
    // Fopen can hand back a descriptor that is already in error; it still has to be closed here.
    if (fd == nullptr || Ferror(fd)) {
        if (fd)
            Fclose(fd);
        return nullptr;
    }
    // The file must begin with the main header itself, not with a lead: resignOne passes the copy
    // it made of everything after the signature header.
    Header h = headerRead(fd, 1);
    Fclose(fd);
    return h;
}

// The SHA-1 of the header magic and the main header's immutable region,
// as an item 269.
int makeSha1Item(Header sigh, const char *file) {
    Header h = readMainHeader(file);
    if (h == nullptr)
        return -1;
    // Stays -1 unless the item is really stored, so a header without an immutable region, an
    // unreadable region or a missing digest all count as failure.
    int rc = -1;
    if (headerHasTag(h, ZOLTAG_HEADERIMMUTABLE)) {
        TdPtr region = fetchOwned(h, ZOLTAG_HEADERIMMUTABLE, HEADERGET_DEFAULT);
        if (region == nullptr) {
            zolLog(ZOLLOG_ERR, _("Immutable header region could not be read. Corrupted package?\n"));
        } else if (zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_SHA1, 0)) {
            // The magic is not part of the region data, so it is fed in separately, and first: a
            // digest over the same bytes in another order would not match.
            zolDigestUpdate(ctx, header_magic, MAGIC_SIZE);
            zolDigestUpdate(ctx, region->data, region->count);
            void *hex = nullptr;
            // The last argument asks for hexadecimal text rather than raw bytes, since the item is
            // a string and verifySHA1 compares it as one.
            zolDigestFinal(ctx, &hex, nullptr, 1);
            if (hex != nullptr) {
                rc = putItem(sigh, ZOLSIGTAG_SHA1, ZOLTYPE_STRING, hex, 1);
                zolFree(hex);
            }
        }
    }
    headerFree(h);
    return rc;
}

// Header and payload signatures are made by the outside signing program.
int makeSignatureItem(Header sigh, const char *file, zolSigTag tag, const char *passPhrase) {
    return zolMakeSignatureItem(sigh, file, tag, passPhrase);
}

// Gives an empty text when no hexadecimal form could be made; Owned releases the C buffer once it
// has been copied into the string.
std::string hex(const void *p, size_t n) {
    Owned<char> s(pgpHexStr(static_cast<const uint8_t *>(p), n));
    return s ? std::string(s.get()) : std::string();
}

// Compares the raw digest with the item's bytes and describes the outcome in out, on success as
// well as on failure. It finishes a duplicate of ctx, so the caller's running digest stays usable
// for further items.
zolRC verifyMD5(zoltd sigtd, zolDigestCtx ctx, std::string &out) {
    const char *title = _("MD5 digest:");
    zolDigestCtx copy = zolDigestDup(ctx);
    if (copy == nullptr || sigtd->data == nullptr) {
        zolDigestFinal(copy, nullptr, nullptr, 0);
        out = format("%s %s\n", title, zolRCName(ZOLRC_FAIL));
        return ZOLRC_FAIL;
    }
    void *dig = nullptr;
    size_t diglen = 0;
    zolDigestFinal(copy, &dig, &diglen, 0);
    Owned<void> digOwned(dig);
    std::string computed = hex(dig, diglen);
    // The lengths are compared first, so memcmp cannot read past the end of a shorter item.
    if (dig != nullptr && diglen == sigtd->count && memcmp(dig, sigtd->data, diglen) == 0) {
        out = format("%s %s (%s)\n", title, zolRCName(ZOLRC_OK), computed.c_str());
        return ZOLRC_OK;
    }
    out = format("%s %s Expected(%s) != (%s)\n", title, zolRCName(ZOLRC_FAIL),
                 hex(sigtd->data, sigtd->count).c_str(), computed.c_str());
    return ZOLRC_FAIL;
}

// Works like verifyMD5, on a duplicate of the running digest, but compares hexadecimal text. The
// comparison is case-sensitive, so the stored text must use the same letter case as
// zolDigestFinal.
zolRC verifySHA1(zoltd sigtd, zolDigestCtx ctx, std::string &out) {
    const char *title = _("Header SHA1 digest:");
    zolDigestCtx copy = zolDigestDup(ctx);
    // An item of any other type has no text to compare and ends as a failure just below.
    const char *expected = sigtd->type == ZOLTYPE_STRING ? static_cast<const char *>(sigtd->data)
                                                         : nullptr;
    if (copy == nullptr || expected == nullptr) {
        zolDigestFinal(copy, nullptr, nullptr, 0);
        out = format("%s %s\n", title, zolRCName(ZOLRC_FAIL));
        return ZOLRC_FAIL;
    }
    void *dig = nullptr;
    zolDigestFinal(copy, &dig, nullptr, 1);
    Owned<char> computed(static_cast<char *>(dig));
    if (computed && strcmp(computed.get(), expected) == 0) {
        out = format("%s %s (%s)\n", title, zolRCName(ZOLRC_OK), computed.get());
        return ZOLRC_OK;
    }
    out = format("%s %s Expected(%s) != (%s)\n", title, zolRCName(ZOLRC_FAIL), expected,
                 computed ? computed.get() : "(nil)");
    return ZOLRC_FAIL;
}

// The key is looked up first, and the hash is checked only when the lookup returns ZOLRC_OK; any
// other lookup result, such as a missing key, is returned and printed as it is. Without a digest
// context the result is ZOLRC_FAIL and no lookup takes place.
zolRC verifySignature(zolKeyring keyring, zoltd sigtd, pgpDig dig, zolDigestCtx ctx,
                      std::string &out) {
    zolRC rc = ZOLRC_FAIL;
    if (ctx != nullptr) {
        rc = zolKeyringLookup(keyring, dig);
        if (rc == ZOLRC_OK)
            rc = pgpCheckSigHash(dig, ctx);
    }
    // These two kinds sign the main header alone, and the message says so with a prefix.
    bool header = sigtd->tag == ZOLSIGTAG_DSA || sigtd->tag == ZOLSIGTAG_RSA;
    Owned<char> ident(pgpIdentItem(&dig->signature));
    out = format("%s%s: %s\n", header ? _("Header ") : "", ident ? ident.get() : "",
                 zolRCName(rc));
    return rc;
}

} // namespace

Header zolNewSignature(void) { return headerNew(); }

Header zolFreeSignature(Header sigh) { return headerFree(sigh); }

// Supplies the result word in the verify messages. Codes without a case, ZOLRC_NOTFOUND among
// them, come out as "UNKNOWN". The texts are literals and must not be freed.
const char *zolRCName(zolRC rc) {
    switch (rc) {
    case ZOLRC_OK:
        return "OK";
    case ZOLRC_FAIL:
        return "BAD";
    case ZOLRC_NOTTRUSTED:
        return "NOTRUSTED";
    case ZOLRC_NOKEY:
        return "NOKEY";
    default:
        return "UNKNOWN";
    }
}

// Reads magic, counts, records, data and padding in file order, and checks each part before the
// next step relies on it. On success the descriptor stands just after the padding, where resignOne
// goes on to copy the main header.
zolRC zolReadSignature(FD_t fd, Header *sighp, int sig_type, char **msg) {
    // Both outputs are cleared before anything can fail, so a caller may test or free them after
    // every result.
    if (sighp)
        *sighp = nullptr;
    if (msg)
        *msg = nullptr;
    // This failure leaves no message, so callers must cope with a null text.
    if (sig_type != ZOL_LEAD_SIG_HEADERSIG || fd == nullptr)
        return ZOLRC_FAIL;

    auto fail = [msg](const std::string &text) {
        giveMessage(msg, text);
        return ZOLRC_FAIL;
    };

    unsigned char intro[INTRO_SIZE];
    ssize_t n = zolpkg::readFull(fd, intro, sizeof(intro));
    if (n != static_cast<ssize_t>(sizeof(intro)))
        return fail(format(_("sigh size(%d): BAD, read returned %d\n"), static_cast<int>(INTRO_SIZE),
                           static_cast<int>(n)));
    if (memcmp(intro, header_magic, MAGIC_SIZE) != 0)
        return fail(_("sigh magic: BAD\n"));
    // Both counts are signed on disk: a value with the top bit set is
    // negative and therefore out of range too.
    uint32_t il = zolpkg::get32(intro + 8);
    uint32_t dl = zolpkg::get32(intro + 12);
    // Both limits are applied before the counts are used to size the allocation and the read. A
    // count of 0x80000000 is refused here and printed as -2147483648.
    if (il > ZOL_SIGH_MAX_IL)
        return fail(format(_("sigh tags: BAD, no. of tags(%d) out of range\n"),
                           static_cast<int32_t>(il)));
    if (dl > ZOL_SIGH_MAX_DL)
        return fail(format(_("sigh data: BAD, no. of  bytes(%d) out of range\n"),
                           static_cast<int32_t>(dl)));

    // With 16-byte records, il 3 and dl 20 give a body of 68, a blob of 76 with the two counts,
    // and 84 bytes in the file once the magic is added, hence 4 bytes of padding at an alignment
    // of 8.
    uint64_t body = RECORD_SIZE * uint64_t(il) + dl;
    uint64_t bloblen = 8 + body;
    Owned<unsigned char> blob(static_cast<unsigned char *>(zolMalloc(bloblen)));
    // The blob starts with il and dl as they stand in the file, without the magic;
    // checkSighRecords finds the records 8 bytes in.
    memcpy(blob.get(), intro + 8, 8);
    n = body ? zolpkg::readFull(fd, blob.get() + 8, body) : 0;
    if (n != static_cast<ssize_t>(body))
        return fail(format(_("sigh blob(%d): BAD, read returned %d\n"), static_cast<int>(body),
                           static_cast<int>(n)));

    // Has to come before headerLoad, which gets the same buffer, including any trailer tag renamed
    // by the check.
    std::string bad = checkSighRecords(blob.get(), il, dl);
    if (!bad.empty())
        return fail(bad);

    // If loading fails, blob still owns the buffer and frees it on return.
    Header sigh = headerLoad(blob.get(), bloblen);
    if (sigh == nullptr)
        return fail(_("sigh load: BAD\n"));
    blob.release(); // the header owns it now

    // The padding follows what is in the file, not a re-export of it.
    uint64_t sigSize = INTRO_SIZE + body;
    size_t pad = padFor(sigSize);
    if (pad) {
        unsigned char zeros[ALIGN];
        // The padding is consumed so that the next read on the descriptor begins at the main
        // header.
        n = zolpkg::readFull(fd, zeros, pad);
        if (n != static_cast<ssize_t>(pad)) {
            // From the load onwards the header belongs to this function, so each failure must free
            // it before returning.
            headerFree(sigh);
            return fail(format(_("sigh pad(%zd): BAD, read %zd bytes\n"), static_cast<ssize_t>(pad),
                               n));
        }
    }

    uint64_t datalen = packageSize(sigh);
    // Only a failure to get the size is an error. The expected and actual sizes are logged for
    // comparison, and a difference does not change the result.
    int64_t fileSize = fdSize(fd);
    if (fileSize < 0) {
        headerFree(sigh);
        return fail(format(_("sigh sigSize(%zd): BAD, fstat(2) failed\n"),
                           static_cast<ssize_t>(sigSize)));
    }
    zolLog(ZOLLOG_DEBUG, "Expected size: %12llu = lead(%d)+sigs(%zd)+pad(%zd)+data(%llu)\n",
           static_cast<unsigned long long>(ZOL_LEAD_SIZE + sigSize + pad + datalen), ZOL_LEAD_SIZE,
           static_cast<ssize_t>(sigSize), static_cast<ssize_t>(pad),
           static_cast<unsigned long long>(datalen));
    zolLog(ZOLLOG_DEBUG, "  Actual size: %12llu\n", static_cast<unsigned long long>(fileSize));

    // The caller takes over the header and must free it. With a null sighp the call serves as a
    // check only, and the header is dropped.
    if (sighp)
        *sighp = sigh;
    else
        headerFree(sigh);
    return ZOLRC_OK;
}

int zolWriteSignature(FD_t fd, Header sigh) {
    // Exported once, so that the padding follows exactly what was written.
    size_t len = 0;
    Owned<void> blob(headerUnloadBlob(sigh, &len));
    if (blob == nullptr || fd == nullptr)
        return 1;
    // The blob already begins with il and dl, so only the magic goes in front of it. A short write
    // of either counts as failure.
    if (Fwrite(header_magic, 1, MAGIC_SIZE, fd) != static_cast<ssize_t>(MAGIC_SIZE) ||
        Fwrite(blob.get(), 1, len, fd) != static_cast<ssize_t>(len))
        return 1;
    // A blob of 76 bytes gives 84 with the magic, the same total that zolReadSignature reaches as
    // intro plus body, so both sides agree on the padding.
    uint64_t sigSize = MAGIC_SIZE + uint64_t(len);
    size_t pad = padFor(sigSize);
    int rc = 0;
    if (pad) {
        static const unsigned char zeros[ALIGN] = {};
        if (Fwrite(zeros, 1, pad, fd) != static_cast<ssize_t>(pad))
            rc = 1;
    }
    zolLog(ZOLLOG_DEBUG, "Signature: size(%d)+pad(%d)\n", static_cast<int>(sigSize),
           static_cast<int>(pad));
    return rc;
}

// Makes one item over file and stores it in sigh; 0 on success. The size and MD5 items cover the
// whole file, the SHA-1 item only the main header's region, so file should hold just the main
// header and payload. Only the signature kinds use passPhrase.
int zolAddSignature(Header sigh, const char *file, zolSigTag sigTag, const char *passPhrase) {
    if (sigh == nullptr || file == nullptr)
        return -1;
    switch (sigTag) {
    case ZOLSIGTAG_SIZE:
    case ZOLSIGTAG_LONGSIZE: {
        struct stat st;
        if (zolsysStat(file, &st) != 0)
            return -1;
        if (sigTag == ZOLSIGTAG_SIZE) {
            uint32_t size = static_cast<uint32_t>(st.st_size); // the low 32 bits
            return putItem(sigh, sigTag, ZOLTYPE_INT32, &size, 1);
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        return putItem(sigh, sigTag, ZOLTYPE_INT64, &size, 1);
    }
    case ZOLSIGTAG_MD5: {
        // Larger than an MD5 digest; only the algorithm's own length, 16 bytes, is stored, and
        // verifyMD5 needs exactly that count to match.
        unsigned char digest[64];
        size_t fsize = 0;
        if (zolFileDigest(PGPHASHALGO_MD5, file, 0, digest, &fsize) != 0)
            return -1;
        return putItem(sigh, sigTag, ZOLTYPE_BIN, digest,
                       static_cast<uint32_t>(zolDigestLength(PGPHASHALGO_MD5)));
    }
    case ZOLSIGTAG_SHA1:
        return makeSha1Item(sigh, file);
    case ZOLSIGTAG_DSA:
    case ZOLSIGTAG_RSA:
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_GPG:
    case ZOLSIGTAG_PGP5:
        return makeSignatureItem(sigh, file, sigTag, passPhrase);
    default:
        return -1;
    }
}

// Checks the arguments, picks the check by the item's tag and hands its text to the caller,
// whatever the result. ctx must have been fed the bytes that this item covers.
zolRC zolVerifySignature(zolKeyring keyring, zoltd sigtd, pgpDig dig, zolDigestCtx ctx,
                         char **msg) {
    if (msg)
        *msg = nullptr;
    std::string out;
    // Remains the result for unusable arguments and for unknown tags, which keeps them apart from
    // a check that ran and failed.
    zolRC rc = ZOLRC_NOTFOUND;
    // dig is required even for the digest items, which do not use it. A null ctx is let through,
    // because the signature branch deals with it itself.
    if (sigtd == nullptr || sigtd->data == nullptr || sigtd->count == 0 || dig == nullptr) {
        out = _("Verify signature: BAD PARAMETERS\n");
    } else {
        switch (sigtd->tag) {
        case ZOLSIGTAG_DSA:
        case ZOLSIGTAG_RSA:
        case ZOLSIGTAG_PGP:
        case ZOLSIGTAG_GPG:
        case ZOLSIGTAG_PGP5:
            rc = verifySignature(keyring, sigtd, dig, ctx, out);
            break;
        case ZOLSIGTAG_SHA1:
            rc = verifySHA1(sigtd, ctx, out);
            break;
        case ZOLSIGTAG_MD5:
            rc = verifyMD5(sigtd, ctx, out);
            break;
        default:
            out = format(_("Signature: UNKNOWN (%d)\n"), sigtd->tag);
            break;
        }
    }
    giveMessage(msg, out);
    return rc;
}
