// Re-signing package files: adding, replacing and deleting signatures.
// The package file stays untouched until the complete new file is on disk
// next to it; then a rename puts it in place.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "lib/header.h"
#include "lib/lead.h"
#include "lib/sigmodes.h"
#include "lib/sigmodes_internal.h"
#include "lib/signature.h"
#include "lib/signing.h"
#include "lib/zoltd_owned.h"
#include "platform/zolsys.h"

using zolsig::FdHolder;

namespace {

// Digest items made again from the new file, in this order.
constexpr int32_t DIGEST_ITEMS[] = {ZOLSIGTAG_SIZE, ZOLSIGTAG_MD5, ZOLSIGTAG_SHA1};
// Obsolete items that re-signing drops.
constexpr int32_t OBSOLETE_ITEMS[] = {ZOLSIGTAG_BADSHA1_1, ZOLSIGTAG_BADSHA1_2};
// Items that deleting signatures removes.
constexpr int32_t SIGNATURE_ITEMS[] = {ZOLSIGTAG_GPG, ZOLSIGTAG_DSA, ZOLSIGTAG_PGP5,
                                       ZOLSIGTAG_PGP, ZOLSIGTAG_RSA};
constexpr size_t KEYID_SIZE = 8;
constexpr const char NEW_FILE_SUFFIX[] = ".XXXXXX";
constexpr mode_t MODE_BITS = 07777;

struct HeaderOwner {
    Header h = nullptr;
    ~HeaderOwner() { headerFree(h); }
};

// A named file that is removed unless it was given away.
struct NamedFile {
    std::string name;
    ~NamedFile() {
        if (!name.empty())
            deferredUnlink(name.c_str());
    }
};

// The signer's key id of a signature item, all zero when it is absent or
// does not parse.
std::vector<uint8_t> signerKeyId(Header sigh, int32_t tag) {
    std::vector<uint8_t> id(KEYID_SIZE, 0);
    TdPtr td = fetchOwned(sigh, tag, HEADERGET_DEFAULT);
    if (!td || td->type != ZOLTYPE_BIN || !td->data || td->count == 0)
        return id;
    pgpDig dig = pgpNewDig();
    if (pgpPrtPkts(static_cast<const uint8_t *>(td->data), td->count, dig, 0) == 0 &&
        dig->signature.tag == PGPTAG_SIGNATURE)
        memcpy(id.data(), dig->signature.signid, KEYID_SIZE);
    pgpFreeDig(dig);
    return id;
}

bool allZero(const std::vector<uint8_t> &id) {
    for (uint8_t b : id)
        if (b)
            return false;
    return true;
}

// The items a new signature of kind replaces besides its own.
std::vector<int32_t> supersededBy(int32_t kind) {
    switch (kind) {
    case ZOLSIGTAG_PGP:
        return {ZOLSIGTAG_RSA};
    case ZOLSIGTAG_GPG:
        return {ZOLSIGTAG_DSA, ZOLSIGTAG_RSA};
    case ZOLSIGTAG_PGP5:
        return {ZOLSIGTAG_RSA};
    case ZOLSIGTAG_DSA:
        return {ZOLSIGTAG_GPG};
    case ZOLSIGTAG_RSA:
        return {ZOLSIGTAG_PGP};
    default:
        return {};
    }
}

// The kind a signing run stored its main item under: the configured kind
// turned to the key's algorithm.
int32_t storedKind(Header made, int32_t kind) {
    static constexpr int32_t PAYLOAD_KINDS[] = {ZOLSIGTAG_PGP, ZOLSIGTAG_GPG, ZOLSIGTAG_PGP5};
    static constexpr int32_t HEADER_KINDS[] = {ZOLSIGTAG_DSA, ZOLSIGTAG_RSA};
    bool header = kind == ZOLSIGTAG_DSA || kind == ZOLSIGTAG_RSA;
    if (header) {
        for (int32_t t : HEADER_KINDS)
            if (headerHasTag(made, t))
                return t;
    } else {
        for (int32_t t : PAYLOAD_KINDS)
            if (headerHasTag(made, t))
                return t;
    }
    return kind;
}

// A signature header made of the entries of its region only (entries
// added after it are dropped), or the header itself without a region.
Header regionOnly(Header sigh) {
    if (!headerHasTag(sigh, ZOLTAG_HEADERSIGNATURES))
        return headerLink(sigh);
    TdPtr region = fetchOwned(sigh, ZOLTAG_HEADERSIGNATURES, HEADERGET_DEFAULT);
    if (!region || !region->data)
        return nullptr;
    Header image = headerCopyLoad(region->data, region->count);
    if (!image)
        return nullptr;
    Header fresh = headerNew();
    HeaderIterator hi = headerInitIterator(image);
    zoltd_s td{};
    while (headerNext(hi, &td)) {
        if (td.data && td.count)
            headerPut(fresh, &td, HEADERPUT_DEFAULT);
        zoltdFreeData(&td);
    }
    headerFreeIterator(hi);
    headerFree(image);
    return fresh;
}

// Moves every entry of from into to, replacing entries of the same tag.
void moveItems(Header from, Header to) {
    HeaderIterator hi = headerInitIterator(from);
    zoltd_s td{};
    while (headerNext(hi, &td)) {
        headerDel(to, td.tag);
        headerPut(to, &td, HEADERPUT_DEFAULT);
        zoltdFreeData(&td);
    }
    headerFreeIterator(hi);
}

std::string keyIdText(const std::vector<uint8_t> &id) {
    char *hex = pgpHexStr(id.data() + KEYID_SIZE / 2, KEYID_SIZE / 2);
    std::string s = hex ? hex : "";
    zolFree(hex);
    return s;
}

enum class Outcome { DONE, SKIPPED, FAILED };

// Writes lead, signature header and the rest to a new file next to the
// package, then renames it over the package.
bool replacePackage(const char *file, zolLead_s *lead, Header sigh, const std::string &rest,
                    mode_t mode) {
    std::string templ = std::string(file) + NEW_FILE_SUFFIX;
    std::vector<char> tbuf(templ.begin(), templ.end());
    tbuf.push_back('\0');
    FdHolder out;
    out.fd = zolMkTemp(tbuf.data());
    if (!out.fd || Ferror(out.fd)) {
        zolLog(ZOLLOG_ERR, "%s", _("zolMkTemp failed\n"));
        return false;
    }
    NamedFile fresh;
    fresh.name = tbuf.data();
    if (writeLead(out.fd, lead) != ZOLRC_OK) {
        zolLog(ZOLLOG_ERR, _("%s: writeLead failed: %s\n"), fresh.name.c_str(), Fstrerror(out.fd));
        return false;
    }
    if (zolWriteSignature(out.fd, sigh) != 0) {
        zolLog(ZOLLOG_ERR, _("%s: zolWriteSignature failed: %s\n"), fresh.name.c_str(),
               Fstrerror(out.fd));
        return false;
    }
    FdHolder in;
    if (zolsig::copyData(in, rest.c_str(), out, fresh.name.c_str()) != 0)
        return false;
    in.close();
    // The new file takes the package's mode and reaches the disk before it
    // takes the package's name, so no crash leaves a short package behind.
    int fdno = Fileno(out.fd);
    if (fdno < 0 || fchmod(fdno, mode & MODE_BITS) != 0 || fsync(fdno) != 0) {
        zolLog(ZOLLOG_ERR, _("%s: Fwrite failed: %s\n"), fresh.name.c_str(), strerror(errno));
        return false;
    }
    if (out.close() != 0) {
        zolLog(ZOLLOG_ERR, _("%s: Fwrite failed: %s\n"), fresh.name.c_str(), strerror(errno));
        return false;
    }
    if (deferredRename(fresh.name.c_str(), file) != 0) {
        zolLog(ZOLLOG_ERR, _("%s: rename failed: %s\n"), file, strerror(errno));
        return false;
    }
    fresh.name.clear();
    return true;
}

Outcome resignOne(const char *file, char mode, const char *passPhrase) {
    fprintf(stdout, "%s:\n", file);
    fflush(stdout);

    FdHolder in;
    if (zolsig::openStep(in, file, false) != 0)
        return Outcome::FAILED;
    zolLead_s lead{};
    if (zolLeadRead(in.fd, &lead) != ZOLRC_OK)
        return Outcome::FAILED;
    const char *why = nullptr;
    if (zolLeadCheck(&lead, &why) != ZOLRC_OK) {
        zolLog(ZOLLOG_ERR, "%s: %s\n", file, why ? why : "");
        return Outcome::FAILED;
    }
    HeaderOwner sig;
    char *msg = nullptr;
    zolRC rc = zolReadSignature(in.fd, &sig.h, lead.signature_type, &msg);
    if (rc != ZOLRC_OK) {
        zolLog(ZOLLOG_ERR, _("%s: zolReadSignature failed: %s"), file, msg ? msg : "\n");
        zolFree(msg);
        return Outcome::FAILED;
    }
    zolFree(msg);
    if (!sig.h) {
        zolLog(ZOLLOG_ERR, _("%s: No signature available\n"), file);
        return Outcome::FAILED;
    }
    struct stat st;
    if (zolsysStat(file, &st) != 0) {
        zolLog(ZOLLOG_ERR, _("%s: open failed: %s\n"), file, strerror(errno));
        return Outcome::FAILED;
    }

    // The main header and the payload, copied aside: every item is made
    // over them.
    NamedFile rest;
    {
        char *fn = nullptr;
        FdHolder tmp;
        tmp.fd = zolMkTempFile(nullptr, &fn);
        if (fn) {
            rest.name = fn;
            zolFree(fn);
        }
        if (!tmp.fd || Ferror(tmp.fd)) {
            zolLog(ZOLLOG_ERR, "%s", _("zolMkTemp failed\n"));
            return Outcome::FAILED;
        }
        if (zolsig::copyStep(in, file, tmp, rest.name.c_str()) != 0)
            return Outcome::FAILED;
    }

    Header region = regionOnly(sig.h);
    if (!region)
        return Outcome::FAILED;
    headerFree(sig.h);
    sig.h = region;

    for (int32_t tag : OBSOLETE_ITEMS)
        headerDel(sig.h, tag);
    for (int32_t tag : DIGEST_ITEMS) {
        headerDel(sig.h, tag);
        if (zolAddSignature(sig.h, rest.name.c_str(), tag, nullptr) != 0)
            return Outcome::FAILED;
    }

    if (mode == 'D') {
        for (int32_t tag : SIGNATURE_ITEMS)
            headerDel(sig.h, tag);
    } else {
        int32_t kind = zolLookupSignatureType(ZOLLOOKUPSIG_QUERY);
        if (kind != 0) {
            // Signed aside first: the key's algorithm decides which items
            // the new signature replaces and whose key id is compared.
            HeaderOwner made;
            made.h = zolNewSignature();
            if (zolAddSignature(made.h, rest.name.c_str(), kind, passPhrase) != 0)
                return Outcome::FAILED;
            int32_t stored = storedKind(made.h, kind);
            std::vector<uint8_t> oldId = signerKeyId(sig.h, stored);
            std::vector<uint8_t> newId = signerKeyId(made.h, stored);
            if (!allZero(oldId) && oldId == newId) {
                zolLog(ZOLLOG_WARNING, _("%s: was already signed by key ID %s, skipping\n"), file,
                       keyIdText(oldId).c_str());
                return Outcome::SKIPPED;
            }
            for (int32_t tag : supersededBy(stored))
                headerDel(sig.h, tag);
            headerDel(sig.h, stored);
            moveItems(made.h, sig.h);
        }
    }

    sig.h = headerReload(sig.h, ZOLTAG_HEADERSIGNATURES);
    if (!sig.h) {
        zolLog(ZOLLOG_ERR, _("%s: zolWriteSignature failed: %s\n"), file, _("headerReload failed"));
        return Outcome::FAILED;
    }
    return replacePackage(file, &lead, sig.h, rest.name, st.st_mode) ? Outcome::DONE
                                                                       : Outcome::FAILED;
}

} // namespace

int zolResign(zolts_s *, zolQueryArgs *qva, const char **argv) {
    if (!argv)
        return 0;
    char mode = qva ? qva->mode : 'A';
    const char *passPhrase = qva ? qva->passPhrase : nullptr;
    for (const char **f = argv; *f; f++) {
        if (resignOne(*f, mode, passPhrase) == Outcome::FAILED)
            return -1;
    }
    return 0;
}
