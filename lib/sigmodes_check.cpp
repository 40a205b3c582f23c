// Checking the digests and signatures of one package file (-K): every
// item of the signature header is verified against the bytes that follow
// it, and one result line says what passed.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "lib/header.h"
#include "lib/lead.h"
#include "lib/sigmodes.h"
#include "lib/signature.h"
#include "lib/zolflags.h"
#include "lib/zoltd_owned.h"

int _print_pkts = 0;

namespace {

constexpr size_t READ_BLOCK = 32768;
constexpr size_t KEYID_SIZE = 8;

// The result line shows a verdict by letter case: capitals for an item that did not pass, small
// letters for one that did.
struct Names {
    const char *failed;
    const char *good;
};

Names signatureNames(int32_t tag) {
    switch (tag) {
    case ZOLSIGTAG_DSA:
        return {"(SHA1) DSA", "(sha1) dsa"};
    case ZOLSIGTAG_RSA:
        return {"RSA", "rsa"};
    case ZOLSIGTAG_SHA1:
        return {"SHA1", "sha1"};
    case ZOLSIGTAG_SIZE:
        return {"SIZE", "size"};
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_PGP5:
        return {"(MD5) PGP", "(md5) pgp"};
    case ZOLSIGTAG_MD5:
        return {"MD5", "md5"};
    case ZOLSIGTAG_GPG:
        return {"GPG", "gpg"};
    default:
        return {"?UnknownSigatureType?", "???"};
    }
}

bool verbose() { return zollogSetMask(0) > ZOLLOG_MASK_DEFAULT; }
bool debugging() { return (zollogSetMask(0) & ZOLLOG_MASK(ZOLLOG_DEBUG)) != 0; }

// Everything one check gathers while reading the file, freed together on every way out. fd and fn
// belong to the caller and are not closed or freed here.
struct Check {
    const char *fn;
    zolDigestBundle payload = zolDigestBundleNew();
    zolDigestBundle header = zolDigestBundleNew();
    pgpDig dig = pgpNewDig();
    Header sigh = nullptr;
    Header h = nullptr;
    FD_t fd;
    std::string text, missing, untrusted;
    bool failed = false;

    Check(FD_t f, const char *name) : fn(name), fd(f) {}
    ~Check() {
        // The descriptor outlives this object, so it must let go of the payload bundle before that
        // is freed.
        fdSetDigestBundle(fd, nullptr);
        zolDigestBundleFree(payload);
        zolDigestBundleFree(header);
        pgpFreeDig(dig);
        headerFree(sigh);
        headerFree(h);
    }
};

// Reads the first two parts in file order and leaves fd at the main header, where readRest goes
// on.
bool readLeadAndSignature(Check &c) {
    zolLead_s lead{};
    if (zolLeadRead(c.fd, &lead) != ZOLRC_OK)
        return false;
    const char *why = nullptr;
    if (zolLeadCheck(&lead, &why) != ZOLRC_OK) {
        zolLog(ZOLLOG_ERR, "%s: %s\n", c.fn, why ? why : "");
        return false;
    }
    char *msg = nullptr;
    zolRC rc = zolReadSignature(c.fd, &c.sigh, lead.signature_type, &msg);
    if (rc != ZOLRC_OK) {
        // The format has no line end of its own, so a missing message is replaced by one.
        zolLog(ZOLLOG_ERR, _("%s: zolReadSignature failed: %s"), c.fn, msg ? msg : "\n");
        zolFree(msg);
        return false;
    }
    zolFree(msg);
    // Reading can succeed and still yield no signature header; the later steps need one.
    if (!c.sigh) {
        zolLog(ZOLLOG_ERR, _("%s: No signature available\n"), c.fn);
        return false;
    }
    return true;
}

// The hash algorithm a signature item was made with, 0 when it does not
// parse.
int hashAlgoOf(Header sigh, int32_t tag) {
    TdPtr td = fetchOwned(sigh, tag, HEADERGET_DEFAULT);
    if (!td || !td->data || td->type != ZOLTYPE_BIN)
        return 0;
    // A scratch parse of its own, so c.dig is left for checkItem.
    pgpDig dig = pgpNewDig();
    int algo = 0;
    if (pgpPrtPkts(static_cast<const uint8_t *>(td->data), td->count, dig, 0) == 0)
        algo = dig->signature.hash_algo;
    pgpFreeDig(dig);
    return algo;
}

// Prepares the bundles for what the signature header holds. Every
// signature present gets its own hash algorithm digested: items made with
// different algorithms each verify.
void prepareDigests(Check &c, bool signatures) {
    // Must run before readRest: the bytes pass through the bundles once, and an algorithm added
    // afterwards would have missed them.
    if (signatures) {
        for (int32_t t :
             {ZOLSIGTAG_DSA, ZOLSIGTAG_RSA, ZOLSIGTAG_GPG, ZOLSIGTAG_PGP, ZOLSIGTAG_PGP5}) {
            int algo = headerHasTag(c.sigh, t) ? hashAlgoOf(c.sigh, t) : 0;
            if (algo) {
                // Added to both bundles without regard to which part the item signs; checkItem
                // picks the right one later.
                zolDigestBundleAdd(c.payload, static_cast<pgpHashAlgo>(algo), 0);
                zolDigestBundleAdd(c.header, static_cast<pgpHashAlgo>(algo), 0);
            }
        }
    }
    // Not tied to the signatures flag, because the MD5 item is checked as a digest even when
    // signatures are not asked for.
    if (headerHasTag(c.sigh, ZOLSIGTAG_PGP) || headerHasTag(c.sigh, ZOLSIGTAG_PGP5) ||
        headerHasTag(c.sigh, ZOLSIGTAG_MD5))
        zolDigestBundleAdd(c.payload, PGPHASHALGO_MD5, 0);
    if (headerHasTag(c.sigh, ZOLSIGTAG_GPG))
        zolDigestBundleAdd(c.payload, PGPHASHALGO_SHA1, 0);
    zolDigestBundleAdd(c.header, PGPHASHALGO_SHA1, 0);
}

// Reads the main header and the payload through the payload bundle.
bool readRest(Check &c) {
    // Attached after the lead and signature header were read and before the main header, so the
    // payload digests cover the main header and all that follows it.
    fdSetDigestBundle(c.fd, c.payload);
    c.h = headerRead(c.fd, 1);
    if (!c.h) {
        zolLog(ZOLLOG_ERR, _("%s: headerRead failed\n"), c.fn);
        return false;
    }
    if (headerHasTag(c.h, ZOLTAG_HEADERIMMUTABLE)) {
        TdPtr region = fetchOwned(c.h, ZOLTAG_HEADERIMMUTABLE, HEADERGET_DEFAULT);
        if (!region || !region->data) {
            zolLog(ZOLLOG_ERR, _("%s: Immutable header region could not be read. Corrupted package?\n"),
                   c.fn);
            return false;
        }
        // The header digests take the magic bytes first and then the region; another order would
        // give another digest. Without an immutable region, nothing is fed to this bundle.
        zolDigestBundleUpdate(c.header, header_magic, sizeof header_magic);
        zolDigestBundleUpdate(c.header, region->data, region->count);
    }
    // The bytes read are thrown away: reading through fd is what feeds the payload bundle, so the
    // loop has to go on to the end of the file.
    std::vector<char> buf(READ_BLOCK);
    for (;;) {
        ssize_t n = Fread(buf.data(), 1, buf.size(), c.fd);
        if (n < 0 || Ferror(c.fd)) {
            zolLog(ZOLLOG_ERR, _("%s: Fread failed: %s\n"), c.fn, Fstrerror(c.fd));
            return false;
        }
        if (n == 0)
            break;
    }
    return true;
}

std::string keyIdOf(const pgpDig dig) {
    // Takes the last 4 of the 8 id bytes, which print as 8 hex digits.
    char *hex = pgpHexStr(dig->signature.signid + KEYID_SIZE / 2, KEYID_SIZE / 2);
    std::string s = hex ? hex : "";
    zolFree(hex);
    return s;
}

void formatResult(Check &c, int32_t tag, zolRC rc, const char *msg) {
    // Verbose output uses the verifier's own message and returns early, so the key lists stay
    // empty in that mode.
    if (verbose()) {
        c.text += "    ";
        c.text += msg ? msg : "";
        return;
    }
    Names names = signatureNames(tag);
    const char *name = rc == ZOLRC_OK ? names.good : names.failed;
    bool payloadSig = tag == ZOLSIGTAG_PGP || tag == ZOLSIGTAG_GPG || tag == ZOLSIGTAG_PGP5;
    if (payloadSig && (rc == ZOLRC_NOKEY || rc == ZOLRC_NOTTRUSTED)) {
        // The key id comes from the parsed signature, whatever language
        // the verdict was written in.
        std::string &list = rc == ZOLRC_NOKEY ? c.missing : c.untrusted;
        // Each entry starts with a space, so entries can be joined as they are: a GPG item without
        // its key adds " GPG#89abcdef" when the id ends in those digits.
        list += " ";
        list += name;
        list += "#";
        list += keyIdOf(c.dig);
    }
    const std::string &chosen = rc == ZOLRC_NOKEY ? c.missing : c.untrusted;
    if (!chosen.empty()) {
        c.text += "(";
        c.text += name;
        c.text += ") ";
    } else {
        c.text += name;
        c.text += " ";
    }
}

// Verifies one item. False when the check must end without a result line.
bool checkItem(Check &c, zolKeyring keyring, zoltd td, bool digests, bool signatures) {
    // c.dig is shared by all items; clearing it keeps the key id and version of one item from
    // showing up in the next.
    pgpCleanDig(c.dig);
    zolDigestCtx ctx = nullptr;
    switch (td->tag) {
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_GPG:
    case ZOLSIGTAG_PGP5:
    case ZOLSIGTAG_DSA:
    case ZOLSIGTAG_RSA: {
        if (!signatures)
            return true;
        int printing = _print_pkts && debugging();
        // The type is tested before the data is parsed, and the version is read after a successful
        // parse. An item that does not parse, or is neither version 3 nor 4, ends the check of the
        // whole package.
        if (td->type != ZOLTYPE_BIN ||
            pgpPrtPkts(static_cast<const uint8_t *>(td->data), td->count, c.dig, printing) != 0 ||
            (c.dig->signature.version != 3 && c.dig->signature.version != 4)) {
            zolLog(ZOLLOG_ERR, _("skipping package %s with unverifiable V%u signature\n"), c.fn,
                   static_cast<unsigned>(c.dig->signature.version));
            return false;
        }
        // DSA and RSA items sign the header alone; the other three sign the main header and
        // payload together.
        bool header = td->tag == ZOLSIGTAG_DSA || td->tag == ZOLSIGTAG_RSA;
        // A duplicate is used because verifying may finish a context, and another item with the
        // same algorithm still needs the bundle's running one.
        ctx = zolDigestBundleDupCtx(header ? c.header : c.payload,
                                    static_cast<pgpHashAlgo>(c.dig->signature.hash_algo));
        break;
    }
    case ZOLSIGTAG_SHA1:
        if (!digests)
            return true;
        ctx = zolDigestBundleDupCtx(c.header, PGPHASHALGO_SHA1);
        break;
    case ZOLSIGTAG_MD5:
        if (!digests)
            return true;
        ctx = zolDigestBundleDupCtx(c.payload, PGPHASHALGO_MD5);
        break;
    // Items of other kinds, such as the size, are passed over and leave no mark on the result
    // line.
    default:
        return true;
    }
    char *msg = nullptr;
    zolRC rc = zolVerifySignature(keyring, td, c.dig, ctx, &msg);
    // Ends the duplicate without asking for a digest; the bundle's own context is untouched.
    zolDigestFinal(ctx, nullptr, nullptr, 0);
    formatResult(c, td->tag, rc, msg);
    zolFree(msg);
    // A missing or untrusted key counts as a failure too, not just a wrong digest.
    if (rc != ZOLRC_OK)
        c.failed = true;
    return true;
}

// The items of the signature header in tag order.
std::vector<TdPtr> itemsInTagOrder(Header sigh) {
    std::vector<TdPtr> items;
    HeaderIterator hi = headerInitIterator(sigh);
    for (;;) {
        // A fresh container for each item, since the list keeps it. The last one, which headerNext
        // did not fill, frees itself.
        TdPtr td(zoltdNew());
        if (!headerNext(hi, td.get()))
            break;
        items.push_back(std::move(td));
    }
    headerFreeIterator(hi);
    // A stable sort leaves items with equal tags in the order the header gave them.
    std::stable_sort(items.begin(), items.end(),
                     [](const TdPtr &a, const TdPtr &b) { return a->tag < b->tag; });
    return items;
}

} // namespace

int zolVerifySignatures(zolKeyring keyring, int flags, FD_t fd, const char *fn) {
    if (!fd || !fn)
        return 1;
    bool digests = (flags & ZOLVERIFY_DIGEST) != 0;
    bool signatures = (flags & ZOLVERIFY_SIGNATURE) != 0;
    Check c(fd, fn);
    if (!readLeadAndSignature(c))
        return 1;
    // The order is fixed: the signature header says which digests are needed, they must be set up
    // before the rest is read, and items can be checked once all the bytes have gone through.
    prepareDigests(c, signatures);
    if (!readRest(c))
        return 1;

    c.text = std::string(fn) + ":" + (verbose() ? "\n" : " ");
    for (const TdPtr &td : itemsInTagOrder(c.sigh)) {
        // An item without data cannot be verified, so it is left out and does not count as failed.
        if (!td->data || td->count == 0)
            continue;
        // Returns without logging the text gathered so far; checkItem has already logged why.
        if (!checkItem(c, keyring, td.get(), digests, signatures))
            return 1;
    }

    if (verbose()) {
        zolLog(ZOLLOG_NOTICE, "%s", c.text.c_str());
    } else {
        // A passing SHA1 item alone gives "name: sha1 OK". A GPG item without its key gives "name:
        // (GPG) NOT OK (MISSING KEYS: GPG#89abcdef) ".
        std::string line = c.text + (c.failed ? _("NOT OK") : _("OK"));
        if (!c.missing.empty())
            line += std::string(_(" (MISSING KEYS:")) + c.missing + _(") ");
        if (!c.untrusted.empty())
            line += std::string(_(" (UNTRUSTED KEYS:")) + c.untrusted + _(")");
        zolLog(ZOLLOG_NOTICE, "%s\n", line.c_str());
    }
    return c.failed ? 1 : 0;
}
