// The virtual-tag table and the functions that compute its values from a
// header. Every count and index read from the header is checked before it
// is used: a crafted package must give no value, never a read out of
// bounds.
#include "lib/tagext.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/formats_internal.h"
#include "lib/tagext_internal.h"
#include "lib/zoltag.h"
#include "lib/zoltd_owned.h"

namespace {

// A path list larger than this is refused: no real package comes near it,
// and a crafted one (one long directory name shared by a million files)
// must not make the program allocate terabytes.
constexpr uint64_t kMaxFileNamesBytes = 256u << 20;

bool hasType(const TdPtr &td, int type) { return td && zoltdType(td.get()) == type; }

void setValue(zoltd td, int type, uint32_t count, void *data, uint32_t flags) {
    td->type = (zolTagType)type;
    td->count = count;
    td->data = data;
    td->flags = flags;
}

// A value owned as one block.
int setOwned(zoltd td, int type, uint32_t count, void *data) {
    setValue(td, type, count, data, ZOLTD_ALLOCED);
    return 1;
}

int setOwnedUint32(zoltd td, uint32_t v) {
    uint32_t *p = static_cast<uint32_t *>(zolMalloc(sizeof(v)));
    *p = v;
    return setOwned(td, ZOLTYPE_INT32, 1, p);
}

// A STRING_ARRAY whose pointer array and strings are allocated one by one.
int setOwnedStrings(zoltd td, const std::vector<std::string> &strings) {
    if (strings.empty())
        return 0;
    char **arr = static_cast<char **>(zolMalloc(strings.size() * sizeof(char *)));
    for (size_t i = 0; i < strings.size(); i++)
        arr[i] = qfStrdup(strings[i]);
    setValue(td, ZOLTYPE_STRING_ARRAY, (uint32_t)strings.size(), arr, ZOLTD_ALLOCED | ZOLTD_PTRALLOCED);
    return 1;
}

const char *stringAt(const TdPtr &td, uint32_t i) {
    return static_cast<char **>(td->data)[i];
}

uint32_t uint32At(const TdPtr &td, uint32_t i) {
    return static_cast<uint32_t *>(td->data)[i];
}

// Full paths from base names, directory names and directory indexes, in one
// allocation: the pointer array followed by the texts.
int fileNames(Header h, zoltd td, int32_t baseTag, int32_t dirTag, int32_t indexTag) {
    TdPtr bases = fetchOwned(h, baseTag);
    if (!hasType(bases, ZOLTYPE_STRING_ARRAY) || zoltdCount(bases.get()) == 0)
        return 0;
    TdPtr dirs = fetchOwned(h, dirTag);
    TdPtr idx = fetchOwned(h, indexTag);
    if (!hasType(dirs, ZOLTYPE_STRING_ARRAY) || !hasType(idx, ZOLTYPE_INT32))
        return 0;
    uint32_t n = zoltdCount(bases.get());
    uint32_t ndirs = zoltdCount(dirs.get());
    if (zoltdCount(idx.get()) != n)
        return 0;

    uint64_t size = (uint64_t)n * sizeof(char *);
    std::vector<size_t> dirLen(ndirs, (size_t)-1);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t d = uint32At(idx, i);
        if (d >= ndirs)
            return 0;
        if (dirLen[d] == (size_t)-1)
            dirLen[d] = strlen(stringAt(dirs, d));
        size += (uint64_t)dirLen[d] + strlen(stringAt(bases, i)) + 1;
        if (size > kMaxFileNamesBytes)
            return 0;
    }

    char *block = static_cast<char *>(zolMalloc((size_t)size));
    char **paths = reinterpret_cast<char **>(block);
    char *t = block + (size_t)n * sizeof(char *);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t d = uint32At(idx, i);
        const char *base = stringAt(bases, i);
        size_t blen = strlen(base);
        paths[i] = t;
        memcpy(t, stringAt(dirs, d), dirLen[d]);
        t += dirLen[d];
        memcpy(t, base, blen + 1);
        t += blen + 1;
    }
    return setOwned(td, ZOLTYPE_STRING_ARRAY, n, block);
}

int fileNamesTag(Header h, zoltd td, headerGetFlags) {
    return fileNames(h, td, ZOLTAG_BASENAMES, ZOLTAG_DIRNAMES, ZOLTAG_DIRINDEXES);
}

int origFileNamesTag(Header h, zoltd td, headerGetFlags) {
    return fileNames(h, td, ZOLTAG_ORIGBASENAMES, ZOLTAG_ORIGDIRNAMES, ZOLTAG_ORIGDIRINDEXES);
}

// Values built from file-info sets, dependency sets and the file-system
// table. Those belong to the transaction engine, which does not exist yet:
// until it does, these tags have no value.
int noValueYet(Header, zoltd, headerGetFlags) { return 0; }

// Tag 1058: the first installation prefix.
int instPrefixTag(Header h, zoltd td, headerGetFlags) {
    if (headerHasTag(h, 1058))
        return headerGet(h, 1058, td, HEADERGET_ALLOC);
    TdPtr pfx = fetchOwned(h, ZOLTAG_INSTPREFIXES);
    if (!hasType(pfx, ZOLTYPE_STRING_ARRAY) || zoltdCount(pfx.get()) == 0)
        return 0;
    return setOwned(td, ZOLTYPE_STRING, 1, qfStrdup(stringAt(pfx, 0)));
}

// The trigger arrays with their types and counts checked: names, indexes,
// flags (and versions when asked) must line up one per trigger.
struct Triggers {
    TdPtr names, index, flags, versions, scripts;
    uint32_t count = 0, nscripts = 0;
};

bool readTriggers(Header h, Triggers &t, bool needNames) {
    if (needNames) {
        t.names = fetchOwned(h, ZOLTAG_TRIGGERNAME);
        if (!hasType(t.names, ZOLTYPE_STRING_ARRAY))
            return false;
        t.versions = fetchOwned(h, ZOLTAG_TRIGGERVERSION);
        if (!hasType(t.versions, ZOLTYPE_STRING_ARRAY))
            return false;
    }
    t.index = fetchOwned(h, ZOLTAG_TRIGGERINDEX);
    t.flags = fetchOwned(h, ZOLTAG_TRIGGERFLAGS);
    t.scripts = fetchOwned(h, ZOLTAG_TRIGGERSCRIPTS);
    if (!hasType(t.index, ZOLTYPE_INT32) || !hasType(t.flags, ZOLTYPE_INT32) ||
        !hasType(t.scripts, ZOLTYPE_STRING_ARRAY))
        return false;
    t.count = zoltdCount(t.index.get());
    t.nscripts = zoltdCount(t.scripts.get());
    if (zoltdCount(t.flags.get()) != t.count)
        return false;
    if (needNames && (zoltdCount(t.names.get()) != t.count || zoltdCount(t.versions.get()) != t.count))
        return false;
    return true;
}

// The positions of the triggers of each script, in trigger order, in one
// pass: a crafted header with a million triggers and a million scripts must
// not take a million squared steps. Triggers that name no script are left
// out.
std::vector<std::vector<uint32_t>> triggersByScript(const Triggers &t) {
    std::vector<std::vector<uint32_t>> by(t.nscripts);
    for (uint32_t i = 0; i < t.count; i++) {
        uint32_t s = uint32At(t.index, i);
        if (s < t.nscripts)
            by[s].push_back(i);
    }
    return by;
}

int triggerCondsTag(Header h, zoltd td, headerGetFlags) {
    if (!headerHasTag(h, ZOLTAG_TRIGGERNAME))
        return 0;
    Triggers t;
    if (!readTriggers(h, t, true))
        return 0;
    std::vector<std::vector<uint32_t>> by = triggersByScript(t);
    std::vector<std::string> conds(t.nscripts);
    for (uint32_t s = 0; s < t.nscripts; s++) {
        std::string &c = conds[s];
        for (uint32_t i : by[s]) {
            if (!c.empty())
                c += ", ";
            uint32_t fl = uint32At(t.flags, i);
            c += stringAt(t.names, i);
            if (fl & 0xf) {
                c += " ";
                c += qfDepflagsText(fl);
                c += " ";
                c += stringAt(t.versions, i);
            }
        }
    }
    return setOwnedStrings(td, conds);
}

int triggerTypeTag(Header h, zoltd td, headerGetFlags) {
    if (!headerHasTag(h, ZOLTAG_TRIGGERINDEX))
        return 0;
    Triggers t;
    if (!readTriggers(h, t, false))
        return 0;
    // The first trigger of each script decides its kind.
    std::vector<std::string> kinds(t.nscripts);
    std::vector<bool> seen(t.nscripts, false);
    for (uint32_t i = 0; i < t.count; i++) {
        uint32_t s = uint32At(t.index, i);
        if (s < t.nscripts && !seen[s]) {
            seen[s] = true;
            kinds[s] = qfTriggerTypeText(uint32At(t.flags, i));
        }
    }
    return setOwnedStrings(td, kinds);
}

// A 64-bit size: the stored 64-bit tag, or the 32-bit one widened without
// sign.
int longSize(Header h, zoltd td, int32_t tag64, int32_t tag32) {
    if (headerHasTag(h, tag64))
        return headerGet(h, tag64, td, HEADERGET_ALLOC);
    TdPtr small = fetchOwned(h, tag32);
    if (!hasType(small, ZOLTYPE_INT32) || zoltdCount(small.get()) == 0)
        return 0;
    uint32_t n = zoltdCount(small.get());
    uint64_t *wide = static_cast<uint64_t *>(zolMalloc((size_t)n * sizeof(uint64_t)));
    for (uint32_t i = 0; i < n; i++)
        wide[i] = uint32At(small, i);
    return setOwned(td, ZOLTYPE_INT64, n, wide);
}

int longFileSizesTag(Header h, zoltd td, headerGetFlags) {
    return longSize(h, td, ZOLTAG_LONGFILESIZES, ZOLTAG_FILESIZES);
}
int longArchiveSizeTag(Header h, zoltd td, headerGetFlags) {
    return longSize(h, td, ZOLTAG_LONGARCHIVESIZE, ZOLTAG_ARCHIVESIZE);
}
int longSizeTag(Header h, zoltd td, headerGetFlags) {
    return longSize(h, td, ZOLTAG_LONGSIZE, ZOLTAG_SIZE);
}
int longSigSizeTag(Header h, zoltd td, headerGetFlags) {
    return longSize(h, td, ZOLTAG_LONGSIGSIZE, ZOLTAG_SIGSIZE);
}

int dbInstanceTag(Header h, zoltd td, headerGetFlags) {
    return setOwnedUint32(td, headerGetInstance(h));
}

int evrTag(Header h, zoltd td, headerGetFlags) {
    return headerGetNEVRA(h, td, NEVRA_EPOCH | NEVRA_VERSION | NEVRA_RELEASE);
}
int nvrTag(Header h, zoltd td, headerGetFlags) {
    return headerGetNEVRA(h, td, NEVRA_NAME | NEVRA_VERSION | NEVRA_RELEASE);
}
int nevrTag(Header h, zoltd td, headerGetFlags) {
    return headerGetNEVRA(h, td, NEVRA_NAME | NEVRA_EPOCH | NEVRA_VERSION | NEVRA_RELEASE);
}
int nvraTag(Header h, zoltd td, headerGetFlags) {
    return headerGetNEVRA(h, td, NEVRA_NAME | NEVRA_VERSION | NEVRA_RELEASE | NEVRA_ARCH);
}
int nevraTag(Header h, zoltd td, headerGetFlags) {
    return headerGetNEVRA(h, td, NEVRA_NAME | NEVRA_EPOCH | NEVRA_VERSION | NEVRA_RELEASE | NEVRA_ARCH);
}

int headerColorTag(Header h, zoltd td, headerGetFlags) {
    uint32_t color = 0;
    TdPtr colors = fetchOwned(h, ZOLTAG_FILECOLORS);
    if (colors && zoltdClass(colors.get()) == ZOLTAG_CLASS_NUMERIC) {
        zoltdInit(colors.get());
        while (zoltdNext(colors.get()) >= 0)
            color |= (uint32_t)zoltdGetNumber(colors.get());
    }
    return setOwnedUint32(td, color & 0xf);
}

int verboseTag(Header, zoltd td, headerGetFlags) {
    static uint32_t one = 1;
    if (zollogSetMask(0) < 64)
        return 0;
    setValue(td, ZOLTYPE_INT32, 1, &one, 0);
    return 1;
}

int epochNumTag(Header h, zoltd td, headerGetFlags) {
    zolTagVal tag = td->tag;
    if (headerGet(h, ZOLTAG_EPOCH, td, HEADERGET_ALLOC)) {
        td->tag = tag;
        return 1;
    }
    td->tag = tag;
    return setOwnedUint32(td, 0);
}

} // namespace

const headerTagExtension headerTagExtensions[] = {
    {ZOLTAG_GROUP, qfI18nStringTag},
    {ZOLTAG_DESCRIPTION, qfI18nStringTag},
    {ZOLTAG_SUMMARY, qfI18nStringTag},
    {ZOLTAG_FILECLASS, qfFileClassTag},
    {ZOLTAG_FILENAMES, fileNamesTag},
    {ZOLTAG_ORIGFILENAMES, origFileNamesTag},
    {ZOLTAG_FILEPROVIDE, qfFileProvideTag},
    {ZOLTAG_FILEREQUIRE, qfFileRequireTag},
    {ZOLTAG_FSNAMES, qfFsNamesTag},
    {ZOLTAG_FSSIZES, qfFsSizesTag},
    {1058, instPrefixTag},
    {ZOLTAG_TRIGGERCONDS, triggerCondsTag},
    {ZOLTAG_TRIGGERTYPE, triggerTypeTag},
    {ZOLTAG_LONGFILESIZES, longFileSizesTag},
    {ZOLTAG_LONGARCHIVESIZE, longArchiveSizeTag},
    {ZOLTAG_LONGSIZE, longSizeTag},
    {ZOLTAG_LONGSIGSIZE, longSigSizeTag},
    {ZOLTAG_DBINSTANCE, dbInstanceTag},
    {ZOLTAG_EVR, evrTag},
    {ZOLTAG_NVR, nvrTag},
    {ZOLTAG_NEVR, nevrTag},
    {ZOLTAG_NVRA, nvraTag},
    {ZOLTAG_NEVRA, nevraTag},
    {ZOLTAG_HEADERCOLOR, headerColorTag},
    {ZOLTAG_VERBOSE, verboseTag},
    {ZOLTAG_EPOCHNUM, epochNumTag},
    {0, nullptr},
};

headerTagTagFunction headerFindTagExtension(zolTagVal tag) {
    for (const headerTagExtension *e = headerTagExtensions; e->func; e++)
        if (e->tag == tag)
            return e->func;
    return nullptr;
}

int headerGetNEVRA(Header h, zoltd td, uint32_t parts) {
    std::string s;
    const char *name = headerGetString(h, ZOLTAG_NAME);
    const char *version = headerGetString(h, ZOLTAG_VERSION);
    const char *release = headerGetString(h, ZOLTAG_RELEASE);
    const char *arch = headerGetString(h, ZOLTAG_ARCH);
    if ((parts & NEVRA_NAME) && name) {
        s += name;
        s += "-";
    }
    if ((parts & NEVRA_EPOCH) && headerHasTag(h, ZOLTAG_EPOCH)) {
        char *epoch = headerGetAsString(h, ZOLTAG_EPOCH);
        if (epoch) {
            s += epoch;
            s += ":";
            zolFree(epoch);
        }
    }
    if ((parts & NEVRA_VERSION) && version) {
        s += version;
        s += "-";
    }
    if ((parts & NEVRA_RELEASE) && release)
        s += release;
    if (parts & NEVRA_ARCH) {
        if (!arch && !headerHasTag(h, ZOLTAG_SOURCEZOL))
            arch = "src";
        if (arch) {
            s += ".";
            s += arch;
        }
    }
    setValue(td, ZOLTYPE_STRING, 1, qfStrdup(s), ZOLTD_ALLOCED);
    return 1;
}
