// Conversion of header file lists between the old form (one full path per
// file) and the compressed form (directory names, base names and one
// directory index per file), and the retrofit of old-layout headers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/hdrutil.h"
#include "lib/zoltd.h"
#include "lib/zoltd_owned.h"

namespace {

// The numeric owner and group lists of old headers, and their single
// default prefix; these tags have no names any more.
constexpr zolTagVal kOldFileUids = 1031;
constexpr zolTagVal kOldFileGids = 1032;
constexpr zolTagVal kOldDefaultPrefix = 1056;
constexpr uint32_t kSenseEqual = 8;

void expandFileList(Header h) {
    if (!headerHasTag(h, ZOLTAG_OLDFILENAMES)) {
        TdPtr names = fetchOwned(h, ZOLTAG_FILENAMES, HEADERGET_EXT);
        if (!names || zoltdCount(names.get()) == 0)
            return;
        // The compressed list goes only once the old one is in: full paths
        // can be too long for one header entry where the compressed form
        // was not.
        if (!zoltdSetTag(names.get(), ZOLTAG_OLDFILENAMES) || !headerPut(h, names.get(), HEADERPUT_DEFAULT))
            return;
    }
    headerDel(h, ZOLTAG_DIRNAMES);
    headerDel(h, ZOLTAG_BASENAMES);
    headerDel(h, ZOLTAG_DIRINDEXES);
}

void compressFileList(Header h) {
    if (headerHasTag(h, ZOLTAG_DIRNAMES)) {
        headerDel(h, ZOLTAG_OLDFILENAMES);
        return;
    }
    TdPtr old = fetchOwned(h, ZOLTAG_OLDFILENAMES, HEADERGET_MINMEM);
    if (!old || zoltdType(old.get()) != ZOLTYPE_STRING_ARRAY || zoltdCount(old.get()) == 0)
        return;
    uint32_t n = zoltdCount(old.get());
    char **names = static_cast<char **>(old->data);

    std::vector<std::string> dirs;
    std::vector<const char *> bases(n);
    std::vector<uint32_t> indexes(n, 0);
    if (names[0][0] != '/') {
        // Relative names (source packages): one empty directory.
        dirs.emplace_back("");
        for (uint32_t i = 0; i < n; i++)
            bases[i] = names[i];
    } else {
        for (uint32_t i = 0; i < n; i++) {
            const char *slash = strrchr(names[i], '/');
            // A name without any "/" among absolute ones: no directory part.
            std::string dir = slash ? std::string(names[i], (size_t)(slash - names[i] + 1)) : "";
            bases[i] = slash ? slash + 1 : names[i];
            // Package file lists are sorted, so the directories collected so
            // far are in ascending order.
            auto it = std::lower_bound(dirs.begin(), dirs.end(), dir);
            if (it != dirs.end() && *it == dir) {
                indexes[i] = (uint32_t)(it - dirs.begin());
            } else {
                dirs.push_back(dir);
                indexes[i] = (uint32_t)(dirs.size() - 1);
            }
        }
    }
    std::vector<const char *> dirPtrs;
    for (const std::string &d : dirs)
        dirPtrs.push_back(d.c_str());
    // The old list goes only once all three compressed tags are in (one
    // index per name can be too large for one header entry); otherwise
    // the header keeps the list it had.
    bool hadIndexes = headerHasTag(h, ZOLTAG_DIRINDEXES), hadBases = headerHasTag(h, ZOLTAG_BASENAMES);
    bool put = headerPutUint32(h, ZOLTAG_DIRINDEXES, indexes.data(), n) &&
               headerPutStringArray(h, ZOLTAG_BASENAMES, bases.data(), n) &&
               headerPutStringArray(h, ZOLTAG_DIRNAMES, dirPtrs.data(), (uint32_t)dirPtrs.size());
    old.reset();
    if (!put) {
        if (!hadIndexes)
            headerDel(h, ZOLTAG_DIRINDEXES);
        if (!hadBases)
            headerDel(h, ZOLTAG_BASENAMES);
        headerDel(h, ZOLTAG_DIRNAMES); // absent before: see above
        return;
    }
    headerDel(h, ZOLTAG_OLDFILENAMES);
}

// Whether the provides already hold name = evr.
bool providesSelf(Header h, const char *name, const char *evr) {
    TdPtr pn = fetchOwned(h, ZOLTAG_PROVIDENAME, HEADERGET_MINMEM);
    TdPtr pv = fetchOwned(h, ZOLTAG_PROVIDEVERSION, HEADERGET_MINMEM);
    TdPtr pf = fetchOwned(h, ZOLTAG_PROVIDEFLAGS, HEADERGET_MINMEM);
    if (!pn || !pv || !pf || zoltdType(pn.get()) != ZOLTYPE_STRING_ARRAY ||
        zoltdType(pv.get()) != ZOLTYPE_STRING_ARRAY || zoltdType(pf.get()) != ZOLTYPE_INT32)
        return false;
    uint32_t n = std::min({zoltdCount(pn.get()), zoltdCount(pv.get()), zoltdCount(pf.get())});
    char **names = static_cast<char **>(pn->data);
    char **versions = static_cast<char **>(pv->data);
    uint32_t *flags = static_cast<uint32_t *>(pf->data);
    for (uint32_t i = 0; i < n; i++)
        if (flags[i] == kSenseEqual && strcmp(names[i], name) == 0 && strcmp(versions[i], evr) == 0)
            return true;
    return false;
}

void retrofit(Header h) {
    if (headerHasTag(h, ZOLTAG_FILEUSERNAME))
        headerDel(h, kOldFileUids);
    if (headerHasTag(h, ZOLTAG_FILEGROUPNAME))
        headerDel(h, kOldFileGids);

    if (const char *prefix = headerGetString(h, kOldDefaultPrefix)) {
        std::string p = prefix;
        while (!p.empty() && p.back() == '/')
            p.pop_back();
        headerPutString(h, ZOLTAG_PREFIXES, p.c_str());
    }

    compressFileList(h);
    if (headerIsSource(h))
        return;

    const char *name = headerGetString(h, ZOLTAG_NAME);
    char *evr = headerGetAsString(h, ZOLTAG_EVR);
    if (!name || !evr) {
        zolFree(evr);
        return;
    }
    std::string self = name;
    if (headerHasTag(h, ZOLTAG_PROVIDENAME)) {
        if (headerHasTag(h, ZOLTAG_PROVIDEVERSION)) {
            if (providesSelf(h, self.c_str(), evr)) {
                zolFree(evr);
                return;
            }
        } else {
            // Old provides without versions: give each an empty version and
            // no flags, so that the three arrays line up.
            TdPtr pn = fetchOwned(h, ZOLTAG_PROVIDENAME, HEADERGET_MINMEM);
            uint32_t n = pn ? zoltdCount(pn.get()) : 0;
            if (n) {
                std::vector<const char *> empty(n, "");
                std::vector<uint32_t> zero(n, 0);
                headerPutStringArray(h, ZOLTAG_PROVIDEVERSION, empty.data(), n);
                headerPutUint32(h, ZOLTAG_PROVIDEFLAGS, zero.data(), n);
            }
        }
    }
    uint32_t flags = kSenseEqual;
    const char *selfName = self.c_str();
    const char *selfEvr = evr;
    headerPutStringArray(h, ZOLTAG_PROVIDENAME, &selfName, 1);
    headerPutStringArray(h, ZOLTAG_PROVIDEVERSION, &selfEvr, 1);
    headerPutUint32(h, ZOLTAG_PROVIDEFLAGS, &flags, 1);
    zolFree(evr);
}

} // namespace

int headerConvertLegacy(Header h, int op) {
    if (!h)
        return 0;
    switch (op) {
    case HEADERCONV_EXPANDFILELIST:
        expandFileList(h);
        return 1;
    case HEADERCONV_COMPRESSFILELIST:
        compressFileList(h);
        return 1;
    case HEADERCONV_RETROFIT_V3:
        retrofit(h);
        return 1;
    default:
        return 0;
    }
}
