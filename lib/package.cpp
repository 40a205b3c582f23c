// Reading a package file up to its main header with the one check that
// the verify-skip flags leave, the fix-ups of the header read, and the
// merge of signature items into it.
#include "lib/package.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/hdrutil.h"
#include "lib/lead.h"
#include "lib/package_internal.h"
#include "lib/signature.h"
#include "lib/zolfi.h"
#include "lib/zoltd_owned.h"

using zolpkg::format;
using zolpkg::giveMessage;

namespace {

using zolpkg::RECORD_SIZE;
constexpr size_t PAYLOAD_CHUNK = 65536;
constexpr uint32_t MAX_MERGE_COUNT = 0xffffff;
constexpr uint32_t MAX_MERGE_TEXT = 16383;
constexpr size_t KEYID_RING_SIZE = 256;
// The header tag that item 1006 is merged under (no tag-table name).
constexpr zolTagVal MERGED_PGP5 = 263;
// Signature-header tags in this range keep their number in the header.
constexpr zolTagVal HEADERTAG_FIRST = 256;
constexpr zolTagVal HEADERTAG_LAST = 999;

using Text = zolpkg::Owned<char>;

struct HeaderDeleter {
    void operator()(Header h) const { headerFree(h); }
};
using HeaderPtr = std::unique_ptr<std::remove_pointer_t<Header>, HeaderDeleter>;

struct DigDeleter {
    void operator()(pgpDig d) const { pgpFreeDig(d); }
};
using DigPtr = std::unique_ptr<std::remove_pointer_t<pgpDig>, DigDeleter>;

struct LeadDeleter {
    void operator()(zolLead l) const { zolLeadFree(l); }
};

struct CtxOwner {
    zolDigestCtx ctx = nullptr;
    ~CtxOwner() { zolDigestFinal(ctx, nullptr, nullptr, 0); }
};

// Signature-header tags and the header tags they are merged under; 0
// means the tag is not merged at all.
zolTagVal mergedTag(zolTagVal sigtag) {
    switch (sigtag) {
    case ZOLSIGTAG_SIZE:
        return ZOLTAG_SIGSIZE;
    case ZOLSIGTAG_PGP:
        return ZOLTAG_SIGPGP;
    case ZOLSIGTAG_MD5:
        return ZOLTAG_SIGMD5;
    case ZOLSIGTAG_GPG:
        return ZOLTAG_SIGGPG;
    case ZOLSIGTAG_PGP5:
        return MERGED_PGP5;
    case ZOLSIGTAG_PAYLOADSIZE:
        return ZOLTAG_ARCHIVESIZE;
    default:
        return sigtag >= HEADERTAG_FIRST && sigtag <= HEADERTAG_LAST ? sigtag : 0;
    }
}

// The items that vouch for the package; merged only once verified, since
// the merged values become database keys and query answers.
bool isCheckItem(zolTagVal sigtag) {
    switch (sigtag) {
    case ZOLSIGTAG_DSA:
    case ZOLSIGTAG_RSA:
    case ZOLSIGTAG_SHA1:
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_MD5:
    case ZOLSIGTAG_GPG:
    case ZOLSIGTAG_PGP5:
        return true;
    default:
        return false;
    }
}

bool mergeable(const zoltd_s &td) {
    if (td.data == nullptr || td.type > ZOLTYPE_MAX || td.count > MAX_MERGE_COUNT)
        return false;
    switch (td.type) {
    case ZOLTYPE_NULL:
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING:
        return false;
    case ZOLTYPE_STRING:
    case ZOLTYPE_BIN:
        return td.count <= MAX_MERGE_TEXT;
    default:
        return td.count == 1;
    }
}

// verified: NULL merges every item; else check items only when listed.
void mergeSignatureTags(Header h, Header sigh, const std::unordered_set<zolTagVal> *verified) {
    if (h == nullptr || sigh == nullptr)
        return;
    HeaderIterator hi = headerInitIterator(sigh);
    zoltd_s td{};
    td.ix = -1;
    while (headerNext(hi, &td)) {
        zolTagVal to = mergedTag(td.tag);
        bool take = to != 0 && !headerHasTag(h, to) && mergeable(td) &&
                    (verified == nullptr || !isCheckItem(td.tag) || verified->count(td.tag));
        if (take) {
            zolTagVal from = td.tag;
            td.tag = to;
            headerPut(h, &td, HEADERPUT_DEFAULT);
            td.tag = from;
        }
        zoltdFreeData(&td);
    }
    headerFreeIterator(hi);
}

// The digest of the header magic and the header's immutable region, or
// NULL when the region cannot be had.
zolDigestCtx headerDigest(Header h, pgpHashAlgo algo) {
    TdPtr region = fetchOwned(h, ZOLTAG_HEADERIMMUTABLE, HEADERGET_DEFAULT);
    if (region == nullptr)
        return nullptr;
    zolDigestCtx ctx = zolDigestInit(algo, 0);
    zolDigestUpdate(ctx, header_magic, sizeof(header_magic));
    zolDigestUpdate(ctx, region->data, region->count);
    return ctx;
}

// Verifies an item quietly: true for OK.
bool quietlyVerified(zolKeyring keyring, zoltd td, zolDigestCtx ctx) {
    DigPtr dig(pgpNewDig());
    return zolVerifySignature(keyring, td, dig.get(), ctx, nullptr) == ZOLRC_OK;
}

// The verify-skip bit of each item of the choice, in the order tried.
struct Candidate {
    zolSigTag tag;
    zolVSFlags skip;
    bool payload;
};
constexpr std::array<Candidate, 6> candidates = {{
    {ZOLSIGTAG_DSA, ZOLVSF_NODSAHEADER, false},
    {ZOLSIGTAG_RSA, ZOLVSF_NORSAHEADER, false},
    {ZOLSIGTAG_GPG, ZOLVSF_NODSA, true},
    {ZOLSIGTAG_PGP, ZOLVSF_NORSA, true},
    {ZOLSIGTAG_SHA1, ZOLVSF_NOSHA1HEADER, false},
    {ZOLSIGTAG_MD5, ZOLVSF_NOMD5, true},
}};

bool isSignatureItem(zolTagVal tag) {
    return tag == ZOLSIGTAG_DSA || tag == ZOLSIGTAG_RSA || tag == ZOLSIGTAG_GPG ||
           tag == ZOLSIGTAG_PGP || tag == ZOLSIGTAG_PGP5;
}

std::array<uint32_t, KEYID_RING_SIZE> keyidRing;
size_t keyidCount = 0;
size_t keyidNext = 0;

} // namespace

int rememberKeyid(pgpDig dig) {
    if (dig == nullptr)
        return 0;
    uint32_t keyid = zolpkg::get32(dig->signature.signid + 4);
    if (keyid == 0)
        return 0;
    for (size_t i = 0; i < keyidCount; i++)
        if (keyidRing[i] == keyid)
            return 1;
    if (keyidCount < KEYID_RING_SIZE)
        keyidCount++;
    keyidRing[keyidNext] = keyid;
    keyidNext = (keyidNext + 1) % KEYID_RING_SIZE;
    return 0;
}

int headerCheckPayloadFormat(Header h) {
    const char *format = headerGetString(h, ZOLTAG_PAYLOADFORMAT);
    if (format == nullptr || strcmp(format, "cpio") == 0)
        return 0;
    Text nevra(headerGetAsString(h, ZOLTAG_NEVRA));
    const char *name = nevra ? nevra.get() : "";
    if (strcmp(format, "dzol") == 0)
        zolLog(ZOLLOG_ERR, _("%s is a Delta ZOL and cannot be directly installed\n"), name);
    else
        zolLog(ZOLLOG_ERR, _("Unsupported payload (%s) in package %s\n"), format, name);
    return ZOLRC_FAIL;
}

void headerMergeSignatureTags(Header h, Header sigh) { mergeSignatureTags(h, sigh, nullptr); }

Header headerBuildSignatureHeader(Header h, int noArchiveSize) {
    Header sigh = zolNewSignature();
    if (h == nullptr)
        return sigh;
    HeaderIterator hi = headerInitIterator(h);
    zoltd_s td{};
    td.ix = -1;
    while (headerNext(hi, &td)) {
        zolTagVal to = 0;
        switch (td.tag) {
        case ZOLTAG_SIGSIZE:
            to = ZOLSIGTAG_SIZE;
            break;
        case ZOLTAG_SIGPGP:
            to = ZOLSIGTAG_PGP;
            break;
        case ZOLTAG_SIGMD5:
            to = ZOLSIGTAG_MD5;
            break;
        case ZOLTAG_SIGGPG:
            to = ZOLSIGTAG_GPG;
            break;
        case MERGED_PGP5:
            to = ZOLSIGTAG_PGP5;
            break;
        case ZOLTAG_ARCHIVESIZE:
            to = noArchiveSize ? 0 : ZOLSIGTAG_PAYLOADSIZE;
            break;
        default:
            if (td.tag >= HEADERTAG_FIRST && td.tag <= HEADERTAG_LAST)
                to = td.tag;
            break;
        }
        if (to != 0 && td.data != nullptr && !headerHasTag(sigh, to)) {
            zolTagVal from = td.tag;
            td.tag = to;
            headerPut(sigh, &td, HEADERPUT_DEFAULT);
            td.tag = from;
        }
        zoltdFreeData(&td);
    }
    headerFreeIterator(hi);
    return sigh;
}

zolRC zolReadHeaderChecked(zolKeyring keyring, zolVSFlags vsflags, FD_t fd, Header *hdrp,
                           char **msg) {
    if (hdrp)
        *hdrp = nullptr;
    if (msg)
        *msg = nullptr;
    auto fail = [msg](const std::string &text) {
        if (msg) {
            zolFree(*msg);
            *msg = nullptr;
        }
        giveMessage(msg, text);
        return ZOLRC_FAIL;
    };
    unsigned char intro[16];
    ssize_t n = fd ? zolpkg::readFull(fd, intro, sizeof(intro)) : -1;
    if (n != static_cast<ssize_t>(sizeof(intro)))
        return fail(format(_("hdr size(%d): BAD, read returned %d\n"),
                           static_cast<int>(sizeof(intro)), static_cast<int>(n)));
    if (memcmp(intro, header_magic, sizeof(header_magic)) != 0)
        return fail(_("hdr magic: BAD\n"));
    uint32_t il = zolpkg::get32(intro + 8);
    uint32_t dl = zolpkg::get32(intro + 12);
    if (il > HEADER_MAX_IL)
        return fail(format(_("hdr tags: BAD, no. of tags(%d) out of range\n"),
                           static_cast<int>(il)));
    if (dl > HEADER_MAX_DL)
        return fail(format(_("hdr data: BAD, no. of bytes(%d) out of range\n"),
                           static_cast<int>(dl)));
    uint64_t body = RECORD_SIZE * uint64_t(il) + dl;
    uint64_t bloblen = 8 + body;
    zolpkg::Owned<unsigned char> blob(
        static_cast<unsigned char *>(zolMalloc(bloblen)));
    memcpy(blob.get(), intro + 8, 8);
    n = body ? zolpkg::readFull(fd, blob.get() + 8, body) : 0;
    if (n != static_cast<ssize_t>(body))
        return fail(format(_("hdr blob(%zd): BAD, read returned %d\n"), static_cast<ssize_t>(body),
                           static_cast<int>(n)));
    zolRC rc = headerCheckBlobWith(keyring, vsflags, blob.get(), bloblen, 1, msg);
    if (rc != ZOLRC_OK)
        return rc;
    Header h = headerLoad(blob.get(), bloblen);
    if (h == nullptr)
        return fail(_("hdr load: BAD\n"));
    blob.release();
    if (hdrp)
        *hdrp = h;
    else
        headerFree(h);
    return ZOLRC_OK;
}

namespace {

// Reads and checks the lead, then reads the signature header. ZOLRC_OK
// with the lead's package type and the signature header; otherwise the
// failure is logged here (a lead that is no package's is not).
zolRC readLeadAndSignature(FD_t fd, const char *fn, int *leadType, HeaderPtr &sigh) {
    std::unique_ptr<zolLead_s, LeadDeleter> lead(
        static_cast<zolLead>(zolCalloc(1, sizeof(zolLead_s))));
    zolRC rc = zolLeadRead(fd, lead.get());
    if (rc == ZOLRC_OK) {
        const char *why = nullptr;
        rc = zolLeadCheck(lead.get(), &why);
        if (rc == ZOLRC_FAIL)
            zolLog(ZOLLOG_ERR, "%s: %s\n", fn, why);
    }
    if (rc != ZOLRC_OK)
        return rc;
    *leadType = zolLeadType(lead.get());

    Header raw = nullptr;
    char *msgRaw = nullptr;
    rc = zolReadSignature(fd, &raw, lead->signature_type, &msgRaw);
    Text msg(msgRaw);
    sigh.reset(raw);
    if (rc != ZOLRC_OK) {
        zolLog(ZOLLOG_ERR, _("%s: zolReadSignature failed: %s"), fn, msg ? msg.get() : "\n");
        return rc;
    }
    if (sigh == nullptr) {
        zolLog(ZOLLOG_ERR, _("%s: No signature available\n"), fn);
        return ZOLRC_FAIL;
    }
    return ZOLRC_OK;
}

// The first item that the flags leave and the signature header carries.
const Candidate *chooseItem(Header sigh, zolVSFlags vsflags) {
    for (const Candidate &c : candidates) {
        if ((vsflags & c.skip) || (c.payload && (vsflags & ZOLVSF_NEEDPAYLOAD)))
            continue;
        if (headerHasTag(sigh, c.tag))
            return &c;
    }
    return nullptr;
}

// Reads the rest of the file, so that the attached digests see it all.
bool readPayload(FD_t fd, const char *fn) {
    std::vector<unsigned char> buf(PAYLOAD_CHUNK);
    ssize_t got;
    while ((got = Fread(buf.data(), 1, buf.size(), fd)) > 0) {
    }
    if (got < 0) {
        zolLog(ZOLLOG_ERR, _("%s: Fread failed: %s\n"), fn, Fstrerror(fd));
        return false;
    }
    return true;
}

// The level of a verdict: a missing or untrusted key warns once per key.
int verdictLevel(zolRC rc, pgpDig dig) {
    switch (rc) {
    case ZOLRC_OK:
        return ZOLLOG_DEBUG;
    case ZOLRC_NOTFOUND:
        return ZOLLOG_WARNING;
    case ZOLRC_NOTTRUSTED:
    case ZOLRC_NOKEY:
        return rememberKeyid(dig) ? ZOLLOG_DEBUG : ZOLLOG_WARNING;
    default:
        return ZOLLOG_ERR;
    }
}

void applyFixups(Header h, int leadType) {
    if (leadType == ZOL_LEAD_SOURCE && !headerHasTag(h, ZOLTAG_SOURCEZOL) &&
        !headerHasTag(h, ZOLTAG_SOURCEPACKAGE)) {
        uint32_t one = 1;
        headerPutUint32(h, ZOLTAG_SOURCEPACKAGE, &one, 1);
    }
    if (!headerHasTag(h, ZOLTAG_SOURCEPACKAGE) && !headerHasTag(h, ZOLTAG_SOURCEZOL))
        headerPutString(h, ZOLTAG_SOURCEZOL, "(none)");
    if (!headerHasTag(h, ZOLTAG_DIRNAMES))
        headerConvertLegacy(h, HEADERCONV_RETROFIT_V3);
}

} // namespace

zolRC zolReadPackageFileWith(zolKeyring keyring, zolVSFlags vsflags, FD_t fd, const char *fn,
                             Header *hdrp) {
    if (hdrp)
        *hdrp = nullptr;
    if (fn == nullptr)
        fn = "";

    int leadType = ZOL_LEAD_BINARY;
    HeaderPtr sigh;
    zolRC rc = readLeadAndSignature(fd, fn, &leadType, sigh);
    if (rc != ZOLRC_OK)
        return rc;

    const Candidate *chosen = chooseItem(sigh.get(), vsflags);
    TdPtr item;
    DigPtr dig(pgpNewDig());
    if (chosen) {
        item = fetchOwned(sigh.get(), chosen->tag, HEADERGET_DEFAULT);
        if (item == nullptr)
            return ZOLRC_FAIL;
        // A payload signature is parsed before anything is digested, so
        // that its own hash algorithm is the one attached.
        if (chosen->payload && isSignatureItem(chosen->tag)) {
            if (!zolpkg::parseSignature(static_cast<const uint8_t *>(item->data), item->count,
                                        dig.get(), "package"))
                return ZOLRC_FAIL;
            fdInitDigest(fd, dig->signature.hash_algo, 0);
        }
    }
    // The payload MD5 rides along with any payload check: it is cheap and
    // only a verified one is merged into the header.
    bool payloadRead = chosen && chosen->payload;
    bool md5Wanted =
        payloadRead && !(vsflags & ZOLVSF_NOMD5) && headerHasTag(sigh.get(), ZOLSIGTAG_MD5);
    if (md5Wanted)
        fdInitDigest(fd, PGPHASHALGO_MD5, 0);

    Header hRaw = nullptr;
    char *hmsgRaw = nullptr;
    rc = zolReadHeaderChecked(keyring, vsflags, fd, &hRaw, &hmsgRaw);
    Text hmsg(hmsgRaw);
    HeaderPtr h(hRaw);
    if (rc != ZOLRC_OK || h == nullptr) {
        zolLog(ZOLLOG_ERR, _("%s: headerRead failed: %s"), fn, hmsg ? hmsg.get() : "\n");
        return rc != ZOLRC_OK ? rc : ZOLRC_FAIL;
    }

    std::unordered_set<zolTagVal> verified;
    if (chosen) {
        CtxOwner ctx;
        switch (chosen->tag) {
        case ZOLSIGTAG_DSA:
        case ZOLSIGTAG_RSA:
            if (!zolpkg::parseSignature(static_cast<const uint8_t *>(item->data), item->count,
                                        dig.get(), "package"))
                return ZOLRC_FAIL;
            ctx.ctx = headerDigest(h.get(), dig->signature.hash_algo);
            break;
        case ZOLSIGTAG_SHA1:
            ctx.ctx = headerDigest(h.get(), PGPHASHALGO_SHA1);
            break;
        default:
            if (!readPayload(fd, fn))
                return ZOLRC_FAIL;
            ctx.ctx = zolDigestBundleDupCtx(fdGetDigestBundle(fd), chosen->tag == ZOLSIGTAG_MD5
                                                                       ? PGPHASHALGO_MD5
                                                                       : dig->signature.hash_algo);
            break;
        }
        char *vmsgRaw = nullptr;
        rc = zolVerifySignature(keyring, item.get(), dig.get(), ctx.ctx, &vmsgRaw);
        Text vmsg(vmsgRaw);
        zolLog(verdictLevel(rc, dig.get()), "%s: %s", fn, vmsg ? vmsg.get() : "\n");
        if (rc == ZOLRC_OK)
            verified.insert(chosen->tag);
    }
    if (rc == ZOLRC_FAIL || hdrp == nullptr)
        return rc;

    // The header digest is cheap: checked whenever it was not the chosen
    // item, so that only a matching one is merged.
    if (!verified.count(ZOLSIGTAG_SHA1) && !(vsflags & ZOLVSF_NOSHA1HEADER)) {
        if (TdPtr sha1 = fetchOwned(sigh.get(), ZOLSIGTAG_SHA1, HEADERGET_DEFAULT)) {
            CtxOwner ctx;
            ctx.ctx = headerDigest(h.get(), PGPHASHALGO_SHA1);
            if (quietlyVerified(keyring, sha1.get(), ctx.ctx))
                verified.insert(ZOLSIGTAG_SHA1);
        }
    }
    if (md5Wanted && !verified.count(ZOLSIGTAG_MD5)) {
        if (TdPtr md5 = fetchOwned(sigh.get(), ZOLSIGTAG_MD5, HEADERGET_DEFAULT)) {
            CtxOwner ctx;
            ctx.ctx = zolDigestBundleDupCtx(fdGetDigestBundle(fd), PGPHASHALGO_MD5);
            if (quietlyVerified(keyring, md5.get(), ctx.ctx))
                verified.insert(ZOLSIGTAG_MD5);
        }
    }

    applyFixups(h.get(), leadType);
    // A file list whose arrays do not line up is refused before anything
    // walks it (the fault is logged).
    if (!zolfiHeaderCheck(h.get()))
        return ZOLRC_FAIL;
    mergeSignatureTags(h.get(), sigh.get(), &verified);
    *hdrp = h.release();
    return rc;
}
