// The check of a header blob: its records, its immutable region, and the
// digest or signature stored after the region.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zolhex.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/package.h"
#include "lib/package_internal.h"
#include "lib/signature.h"

using zolpkg::format;
using zolpkg::giveMessage;
using zolpkg::Owned;
using zolpkg::recordText;
using zolpkg::RECORD_SIZE;
using zolpkg::REGION_TRAILER_COUNT;

namespace {

// Checks a header blob in stages that build on each other: the size and the two counts, the first
// record, the region trailer it points at, the remaining records, and last the digest or signature
// stored behind the region. The checked records are kept in recs, from which one Item is chosen;
// its bytes go to zolVerifySignature together with a digest context fed from the region. Faults in
// the layout leave through one lambda that sets the message, while a rejected signature packet is
// logged by parseSignature. When no item is chosen, the check ends with the sanity message.
constexpr size_t SHA1_HEX_DIGITS = 40;
// The OpenPGP signature versions that can be verified.
constexpr uint8_t PGP_SIG_V3 = 3;
constexpr uint8_t PGP_SIG_V4 = 4;

// N_ only marks the text for translation; the lookup happens through _() at each use.
const char *const sanityOk = N_("Header sanity check: OK\n");

// The digest or signature item chosen among the dribbles.
struct Item {
    // pos is the index of the record, so 0 is a valid choice and only a negative value means that
    // nothing was chosen.
    headerEntryInfo_s info{};
    int pos = -1;
    bool chosen() const { return pos >= 0; }
};

// Lets a return after pgpNewDig, such as the one for an unverifiable packet, release the dig.
struct DigDeleter {
    void operator()(pgpDig d) const { pgpFreeDig(d); }
};
using DigPtr = std::unique_ptr<std::remove_pointer_t<pgpDig>, DigDeleter>;

} // namespace

namespace zolpkg {

// Parses one signature packet into dig; logs and gives false when it does
// not parse or is of a version that cannot be verified.
bool parseSignature(const uint8_t *pkt, size_t len, pgpDig dig, const char *what) {
    // The version is tested only after a successful parse, as && stops at the first failure.
    if (pgpPrtPkts(pkt, len, dig, 0) == 0 &&
        (dig->signature.version == PGP_SIG_V3 || dig->signature.version == PGP_SIG_V4))
        return true;
    zolLog(ZOLLOG_ERR, _("skipping %s with unverifiable V%u signature\n"), what,
           static_cast<unsigned>(dig->signature.version));
    return false;
}

} // namespace zolpkg

zolRC headerCheckBlobWith(zolKeyring keyring, zolVSFlags vsflags, const void *uh, size_t uc,
                          int requireRegion, char **msg) {
    // Cleared first, so that the path which only logs its failure leaves a null pointer and not a
    // stale one.
    if (msg)
        *msg = nullptr;
    auto fail = [msg](const std::string &text) {
        giveMessage(msg, text);
        return ZOLRC_FAIL;
    };
    // A uc of 0 means that the length is not known and skips the size tests; 1 to 7 bytes cannot
    // hold the two 4-byte counts read next.
    if (uh == nullptr || (uc != 0 && uc < 8))
        return fail(format(_("blob size(%d): BAD, 8 + 16 * il(%d) + dl(%d)\n"),
                           static_cast<int>(uc), 0, 0));
    const auto *blob = static_cast<const unsigned char *>(uh);
    uint32_t il = zolpkg::get32(blob);
    uint32_t dl = zolpkg::get32(blob + 4);
    // Summed in 64 bits, since 16 times a large il does not fit in 32. With il 2 and dl 32 the
    // blob must have 8 + 32 + 32 = 72 bytes.
    uint64_t want = 8 + RECORD_SIZE * uint64_t(il) + dl;
    if (uc != 0 && uc != want)
        return fail(format(_("blob size(%d): BAD, 8 + 16 * il(%d) + dl(%d)\n"),
                           static_cast<int>(uc), static_cast<int>(il), static_cast<int>(dl)));
    // Without a length the counts are all there is; hold them to what a
    // header can be at all before any record is touched.
    if (il > HEADER_MAX_IL)
        return fail(format(_("hdr tags: BAD, no. of tags(%d) out of range\n"),
                           static_cast<int>(il)));
    if (dl > HEADER_MAX_DL)
        return fail(format(_("hdr data: BAD, no. of bytes(%d) out of range\n"),
                           static_cast<int>(dl)));

    // The records follow the two counts and the data store follows the last record: with il 2,
    // data is blob + 40.
    const unsigned char *pe = blob + 8;
    const unsigned char *data = pe + RECORD_SIZE * il;
    const char *noRegion = _("hdr region: BAD, no immutable region\n");

    headerEntryInfo_s r0{};
    if (il == 0)
        return requireRegion ? fail(noRegion) : (giveMessage(msg, _(sanityOk)), ZOLRC_OK);
    if (headerCheckEntries(1, dl, pe, &r0, 0) >= 0)
        return fail(recordText(_("tag[%d]: BAD, tag %d type %d offset %d count %d\n"), 0, r0));
    if (!(r0.tag == ZOLTAG_HEADERIMMUTABLE && r0.type == ZOLTYPE_BIN &&
          r0.count == REGION_TRAILER_COUNT)) {
        if (requireRegion)
            return fail(noRegion);
        giveMessage(msg, _(sanityOk));
        return ZOLRC_OK;
    }

    // The cast turns a negative offset into a huge one, which the next test refuses: -1 becomes
    // 4294967295. The 16 bytes at roff must lie wholly in the data store, as they are read as a
    // record next.
    uint64_t roff = static_cast<uint32_t>(r0.offset);
    if (!(roff < dl && roff + RECORD_SIZE <= dl))
        return fail(recordText(_("region offset: BAD, tag %d type %d offset %d count %d\n"), r0));
    // The region's data ends in a trailer that has the form of an index record. Its offset gives
    // the size of the region's records: a span of 48 means ril = 3.
    headerEntryInfo_s t{};
    if (headerCheckEntries(1, dl, data + roff, &t, 1) >= 0 || t.tag != ZOLTAG_HEADERIMMUTABLE ||
        t.type != ZOLTYPE_BIN || t.count != REGION_TRAILER_COUNT)
        return fail(recordText(_("region trailer: BAD, tag %d type %d offset %d count %d\n"), t));
    int64_t span = t.offset; // 16 * ril once negated
    int64_t ril = span / static_cast<int64_t>(RECORD_SIZE);
    // A span that is no whole number of records is refused too: 40 gives ril 2 with a remainder of
    // 8.
    if (span % static_cast<int64_t>(RECORD_SIZE) != 0 || ril > il)
        return fail(format(_("region size: BAD, ril(%d) > il(%d)\n"), static_cast<int>(ril),
                           static_cast<int>(il)));
    if (ril < 1)
        return fail(format(_("region size: BAD, ril(%d) < 1\n"), static_cast<int>(ril)));
    // Records after the region are covered by no digest: a package header
    // carrying them could have had anything appended after signing.
    if (requireRegion && ril != il)
        return fail(format(_("region size: BAD, ril(%d) != il(%d)\n"), static_cast<int>(ril),
                           static_cast<int>(il)));

    std::vector<headerEntryInfo_s> recs(il);
    recs[0] = r0;
    if (il > 1) {
        // The check starts at the second record, so the index it returns is one short: bad 0 is
        // reported as tag[1].
        int bad = headerCheckEntries(il - 1, dl, pe + RECORD_SIZE, recs.data() + 1, 0);
        if (bad >= 0)
            return fail(recordText(_("tag[%d]: BAD, tag %d type %d offset %d count %d\n"), bad + 1,
                                   recs[static_cast<size_t>(bad) + 1]));
    }

    Item item;
    // Only records behind the region are candidates. With requireRegion set, ril equals il here
    // and the loop does not run.
    for (uint32_t i = static_cast<uint32_t>(ril); i < il; i++) {
        const headerEntryInfo_s &e = recs[i];
        // An item's bytes must lie wholly inside the data store.
        bool inside = uint64_t(static_cast<uint32_t>(e.offset)) + e.count <= dl;
        switch (e.tag) {
        case ZOLSIGTAG_RSA:
            // A check switched off by its flag leaves the switch before the type and range tests,
            // so its record cannot fail the blob here.
            if (vsflags & ZOLVSF_NORSAHEADER)
                break;
            if (e.type != ZOLTYPE_BIN)
                return fail(_("hdr RSA: BAD, not binary\n"));
            if (!inside)
                return fail(recordText(_("tag[%d]: BAD, tag %d type %d offset %d count %d\n"),
                                       static_cast<int>(i), e));
            item = {e, static_cast<int>(i)};
            break;
        case ZOLSIGTAG_SHA1: {
            if (vsflags & ZOLVSF_NOSHA1HEADER)
                break;
            uint64_t off = static_cast<uint32_t>(e.offset);
            // The string needs 40 digits and its terminator inside the store: at offset 10, dl
            // must be at least 51. This has to hold before data is read.
            bool good = e.type == ZOLTYPE_STRING && off + SHA1_HEX_DIGITS + 1 <= dl &&
                        data[off + SHA1_HEX_DIGITS] == '\0';
            for (size_t k = 0; good && k < SHA1_HEX_DIGITS; k++)
                good = zolHexDigit(static_cast<char>(data[off + k])) >= 0;
            if (!good)
                return fail(_("hdr SHA1: BAD, not hex\n"));
            // A digest never displaces an item already chosen, whereas RSA and DSA overwrite it.
            // SHA1 then RSA gives RSA, and RSA then DSA gives DSA.
            if (!item.chosen())
                item = {e, static_cast<int>(i)};
            break;
        }
        case ZOLSIGTAG_DSA:
            if (vsflags & ZOLVSF_NODSAHEADER)
                break;
            if (e.type != ZOLTYPE_BIN)
                return fail(_("hdr DSA: BAD, not binary\n"));
            if (!inside)
                return fail(recordText(_("tag[%d]: BAD, tag %d type %d offset %d count %d\n"),
                                       static_cast<int>(i), e));
            item = {e, static_cast<int>(i)};
            break;
        default:
            break;
        }
    }
    if (!item.chosen()) {
        giveMessage(msg, _(sanityOk));
        return ZOLRC_OK;
    }

    DigPtr dig(pgpNewDig());
    uint64_t ioff = static_cast<uint32_t>(item.info.offset);
    size_t ilen = item.info.tag == ZOLSIGTAG_SHA1 ? SHA1_HEX_DIGITS + 1 : item.info.count;
    // td.data points into this copy, so it must live until zolVerifySignature has returned.
    std::vector<uint8_t> copy(data + ioff, data + ioff + ilen);
    pgpHashAlgo algo = PGPHASHALGO_SHA1;
    if (item.info.tag != ZOLSIGTAG_SHA1) {
        if (!zolpkg::parseSignature(copy.data(), copy.size(), dig.get(), "header"))
            return ZOLRC_FAIL;
        // A signature names its own hash; the SHA1 item keeps the default set above.
        algo = dig->signature.hash_algo;
    }

    zoltd_s td{};
    td.tag = item.info.tag;
    td.type = static_cast<zolTagType>(item.info.type);
    // A string counts as one element, a binary item by its bytes.
    td.count = item.info.tag == ZOLSIGTAG_SHA1 ? 1 : item.info.count;
    td.data = copy.data();

    // The hashed data runs through the trailer: a trailer at 100 gives rdl 116. The counts hashed
    // are ril and rdl, not the blob's il and dl, because records and data behind the region are
    // left out.
    uint64_t rdl = roff + RECORD_SIZE;
    unsigned char counts[8];
    zolpkg::put32(counts, static_cast<uint32_t>(ril));
    zolpkg::put32(counts + 4, static_cast<uint32_t>(rdl));
    zolDigestCtx ctx = zolDigestInit(algo, 0);
    zolDigestUpdate(ctx, header_magic, sizeof(header_magic));
    zolDigestUpdate(ctx, counts, sizeof(counts));
    zolDigestUpdate(ctx, pe, RECORD_SIZE * static_cast<uint64_t>(ril));
    zolDigestUpdate(ctx, data, rdl);
    zolRC rc = zolVerifySignature(keyring, &td, dig.get(), ctx, msg);
    // The context is still finished here after the verification, with no output asked for.
    zolDigestFinal(ctx, nullptr, nullptr, 0);
    return rc;
}

zolRC headerCheckBlob(zolKeyring keyring, zolVSFlags vsflags, const void *uh, size_t uc,
                      char **msg) {
    // Passing 0 lets records follow the region, which is where the digest or signature is looked
    // for.
    return headerCheckBlobWith(keyring, vsflags, uh, uc, 0, msg);
}
