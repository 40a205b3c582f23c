// Reading a header's file list into a file-info set. Every per-file tag
// must have the right type and exactly one element per file, and every
// index into another array must lie inside it: a crafted package is
// refused here, so that no accessor can read outside an array later.
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/digest.h"
#include "core/zolhex.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/hdrutil.h"
#include "lib/zolfi_internal.h"
#include "lib/zoltd_owned.h"

namespace {

// Absent leaves the caller's vector as it was, and most callers accept it because the tag is
// optional. Bad means the tag exists with the wrong type or count, and its name is then in
// Loader::fault.
enum class Got { Absent, Ok, Bad };

// The longest digest the set keeps per file.
constexpr size_t kMaxDigestLen = 1024;

// Reads tags of one header and checks their shape. fc starts at 0 and must be set from the base
// names before any per-file fetch, since every such fetch compares its count with it.
struct Loader {
    Header h;
    uint32_t fc;
    bool checkOnly;              // shapes only: nothing enters the caches
    const char *fault = nullptr; // what was wrong, for the message

    // A tag of one of the given types and (when perFile) fc elements.
    Got fetch(zolTagVal tag, TdPtr &td, zolTagType t1, zolTagType t2, bool perFile) {
        // The caller's td owns the data, so pointers taken from td->data last only until that td
        // is reset or leaves scope. The helpers below therefore copy what they keep.
        td = fetchOwned(h, tag);
        if (!td)
            return Got::Absent;
        zolTagType t = zoltdType(td.get());
        if ((t != t1 && t != t2) || (perFile && zoltdCount(td.get()) != fc)) {
            fault = zolTagGetName(tag);
            return Got::Bad;
        }
        return Got::Ok;
    }

    // T must have the width of the tag type's elements, because the data is cast and not
    // converted: 32-bit integers for ZOLTYPE_INT32, uint16_t for ZOLTYPE_INT16.
    template <class T>
    Got numbers(zolTagVal tag, zolTagType type, std::vector<T> &out, bool perFile = true) {
        TdPtr td;
        Got g = fetch(tag, td, type, type, perFile);
        if (g == Got::Ok) {
            const T *p = static_cast<const T *>(td->data);
            out.assign(p, p + zoltdCount(td.get()));
        }
        return g;
    }

    Got strings(zolTagVal tag, std::vector<std::string> &out, bool perFile) {
        TdPtr td;
        Got g = fetch(tag, td, ZOLTYPE_STRING_ARRAY, ZOLTYPE_STRING_ARRAY, perFile);
        if (g == Got::Ok) {
            char **p = static_cast<char **>(td->data);
            out.assign(p, p + zoltdCount(td.get()));
        }
        return g;
    }

    // Strings turned into cache indexes.
    template <class Intern>
    Got cached(zolTagVal tag, std::vector<uint32_t> &out, Intern intern) {
        TdPtr td;
        Got g = fetch(tag, td, ZOLTYPE_STRING_ARRAY, ZOLTYPE_STRING_ARRAY, true);
        // With checkOnly a wrong type or count is still reported, but intern is not called and out
        // stays empty.
        if (g == Got::Ok && !checkOnly) {
            char **p = static_cast<char **>(td->data);
            out.resize(fc);
            for (uint32_t k = 0; k < fc; k++)
                out[k] = intern(p[k]);
        }
        return g;
    }
};

bool skip(zolfiFlags flags, zolfiFlags bit) { return (flags & bit) != 0; }

// Hard-link counts of every file at once: a package of many files would
// otherwise compare each file with all the others.
void countLinks(zolfi fi) {
    // Either tag may be absent or skipped by the flags; fnlink then stays empty. When present,
    // both hold fc elements.
    if (fi->finodes.empty() || fi->frdevs.empty())
        return;
    std::unordered_map<uint64_t, uint32_t> count;
    // The device number fills the low 16 bits and the inode number the 32 above, so two different
    // pairs never share a key. Inode 5 on device 3 gives 5 * 65536 + 3 = 327683.
    auto key = [&](int k) { return ((uint64_t)fi->finodes[(size_t)k] << 16) | fi->frdevs[(size_t)k]; };
    for (int k = 0; k < fi->fc; k++)
        count[key(k)]++;
    fi->fnlink.resize((size_t)fi->fc);
    // A second pass is needed because a count is final only after all files are seen: three files
    // with one key each get 3.
    for (int k = 0; k < fi->fc; k++)
        fi->fnlink[(size_t)k] = count[key(k)];
}

// Always returns false, so that a caller can log and leave in one statement.
bool refuse(Header h, const char *what) {
    char *nevra = headerGetNEVRAText(h, nullptr);
    zolLog(ZOLLOG_ERR, _("package %s has a malformed file list (%s)\n"), nevra ? nevra : "?", what);
    zolFree(nevra);
    return false;
}

} // namespace

// The base names fix the file count, the directory list is required with them, and the other file
// tags are optional. On a refusal fi keeps what was loaded up to then, so a false result means the
// set must not be used.
bool zolfiLoad(zolfi fi, Header h, zolfiFlags flags, bool checkOnly) {
    if (headerHasTag(h, ZOLTAG_LONGARCHIVESIZE))
        fi->archiveSize = headerGetNumber(h, ZOLTAG_LONGARCHIVESIZE);
    else
        flags |= ZOLFI_NOARCHIVESIZE;
    if (headerIsSource(h))
        flags |= ZOLFI_ISSOURCE;
    fi->flags = flags;

    Loader L{h, 0, checkOnly};
    TdPtr bases;
    // No per-file count check here: this tag's own count becomes fc.
    Got g = L.fetch(ZOLTAG_BASENAMES, bases, ZOLTYPE_STRING_ARRAY, ZOLTYPE_STRING_ARRAY, false);
    if (g == Got::Bad)
        return refuse(h, L.fault);
    // A package without files is valid: fc stays 0 and the vectors stay empty.
    if (g == Got::Absent || zoltdCount(bases.get()) == 0)
        return true;
    L.fc = zoltdCount(bases.get());
    char **bp = static_cast<char **>(bases->data);
    fi->bnl.assign(bp, bp + L.fc);
    bases.reset();
    fi->fc = (int)L.fc;

    // The directory list: names, and one index per file below their count.
    if (L.strings(ZOLTAG_DIRNAMES, fi->dnl, false) != Got::Ok)
        return refuse(h, zolTagGetName(ZOLTAG_DIRNAMES));
    // Absent is refused here too, and it does not set L.fault, so the tag is named directly.
    if (L.numbers(ZOLTAG_DIRINDEXES, ZOLTYPE_INT32, fi->dil) != Got::Ok)
        return refuse(h, zolTagGetName(ZOLTAG_DIRINDEXES));
    fi->dc = (int)fi->dnl.size();
    // The indexes are unsigned, so a stored -1 becomes 4294967295 and fails the same test. With
    // three directories only 0 to 2 pass.
    for (uint32_t d : fi->dil)
        if (d >= fi->dnl.size())
            return refuse(h, zolTagGetName(ZOLTAG_DIRINDEXES));
    size_t longestDir = 0, longestBase = 0;
    for (const std::string &d : fi->dnl)
        longestDir = std::max(longestDir, d.size());
    for (const std::string &b : fi->bnl)
        longestBase = std::max(longestBase, b.size());
    // The two longest parts may come from different files, so this is an upper bound: "/usr/bin/"
    // (9) and "ls" (2) give 12.
    fi->fnlen = longestDir + longestBase + 1;

    // Only Bad refuses the header; an absent optional tag leaves its vector empty. A tag skipped
    // by the flags is not fetched, so its shape is not checked either.
    auto bad = [&](Got got) { return got == Got::Bad; };
    auto global = [](zolfiGlobalCache which) {
        return [which](const char *s) { return zolfiGlobalIntern(which, s); };
    };

    if (!skip(flags, ZOLFI_NOFILELINKTOS) &&
        bad(L.cached(ZOLTAG_FILELINKTOS, fi->flinks, [fi](const char *s) { return fi->linkCache.intern(s); })))
        return refuse(h, L.fault);
    // Languages are not kept for installed headers.
    if (!skip(flags, ZOLFI_NOFILELANGS) && headerGetInstance(h) == 0 &&
        bad(L.cached(ZOLTAG_FILELANGS, fi->flangs, global(ZOLFI_CACHE_LANGS))))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILEFLAGS) && bad(L.numbers(ZOLTAG_FILEFLAGS, ZOLTYPE_INT32, fi->fflags)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILESIZES) && bad(L.numbers(ZOLTAG_FILESIZES, ZOLTYPE_INT32, fi->fsizes)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILEMTIMES) && bad(L.numbers(ZOLTAG_FILEMTIMES, ZOLTYPE_INT32, fi->fmtimes)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILEMODES) && bad(L.numbers(ZOLTAG_FILEMODES, ZOLTYPE_INT16, fi->fmodes)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILERDEVS) && bad(L.numbers(ZOLTAG_FILERDEVS, ZOLTYPE_INT16, fi->frdevs)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILEINODES) && bad(L.numbers(ZOLTAG_FILEINODES, ZOLTYPE_INT32, fi->finodes)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILEUSER) &&
        bad(L.cached(ZOLTAG_FILEUSERNAME, fi->fuser, global(ZOLFI_CACHE_OWNERS))))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILEGROUP) &&
        bad(L.cached(ZOLTAG_FILEGROUPNAME, fi->fgroup, global(ZOLFI_CACHE_OWNERS))))
        return refuse(h, L.fault);
    // Fetched by hand because two tag types are accepted, while numbers() takes one. Both are read
    // as signed bytes.
    if (!skip(flags, ZOLFI_NOFILESTATES)) {
        TdPtr td;
        Got s = L.fetch(ZOLTAG_FILESTATES, td, ZOLTYPE_CHAR, ZOLTYPE_INT8, true);
        if (s == Got::Bad)
            return refuse(h, L.fault);
        if (s == Got::Ok) {
            const int8_t *p = static_cast<const int8_t *>(td->data);
            fi->fstates.assign(p, p + L.fc);
        }
    }
    if (!skip(flags, ZOLFI_NOFILECOLORS) && bad(L.numbers(ZOLTAG_FILECOLORS, ZOLTYPE_INT32, fi->fcolors)))
        return refuse(h, L.fault);
    if (!skip(flags, ZOLFI_NOFILECAPS) && headerHasTag(h, ZOLTAG_FILECAPS)) {
        // Set by the tag's presence alone, so it is true with checkOnly even though fcaps stays
        // empty.
        fi->hasCaps = true;
        if (bad(L.cached(ZOLTAG_FILECAPS, fi->fcaps, [fi](const char *s) { return fi->capsCache.intern(s); })))
            return refuse(h, L.fault);
    }
    if (!skip(flags, ZOLFI_NOFILECLASS)) {
        if (bad(L.strings(ZOLTAG_CLASSDICT, fi->cdict, false)))
            return refuse(h, L.fault);
        if (bad(L.numbers(ZOLTAG_FILECLASS, ZOLTYPE_INT32, fi->fcdictx)))
            return refuse(h, L.fault);
        // These indexes are signed, so negatives are tested before the cast. If the dictionary is
        // absent, any class index is refused.
        for (int32_t c : fi->fcdictx)
            if (c < 0 || (size_t)c >= fi->cdict.size())
                return refuse(h, zolTagGetName(ZOLTAG_FILECLASS));
    }
    if (!skip(flags, ZOLFI_NOFILEDEPS)) {
        if (bad(L.numbers(ZOLTAG_DEPENDSDICT, ZOLTYPE_INT32, fi->ddict, false)))
            return refuse(h, L.fault);
        Got x = L.numbers(ZOLTAG_FILEDEPENDSX, ZOLTYPE_INT32, fi->fddictx);
        if (bad(x))
            return refuse(h, L.fault);
        Got n = L.numbers(ZOLTAG_FILEDEPENDSN, ZOLTYPE_INT32, fi->fddictn);
        if (bad(n))
            return refuse(h, L.fault);
        // Starts without counts (or the reverse) mean nothing.
        if (x != n) {
            // Bad has already returned, so one tag is absent here. Clearing both keeps the two
            // vectors equally long.
            fi->fddictx.clear();
            fi->fddictn.clear();
        }
    }
    if (!skip(flags, ZOLFI_NOFILEVERIFYFLAGS) &&
        bad(L.numbers(ZOLTAG_FILEVERIFYFLAGS, ZOLTYPE_INT32, fi->vflags)))
        return refuse(h, L.fault);

    pgpHashAlgo algo = PGPHASHALGO_MD5;
    if (headerHasTag(h, ZOLTAG_FILEDIGESTALGO)) {
        pgpHashAlgo stated = (pgpHashAlgo)headerGetNumber(h, ZOLTAG_FILEDIGESTALGO);
        // An algorithm with no known digest length is ignored and MD5 stays in force.
        if (zolDigestLength(stated) != 0)
            algo = stated;
    }
    fi->digestalgo = algo;
    fi->digestlen = zolDigestLength(algo);
    if (!skip(flags, ZOLFI_NOFILEDIGESTS)) {
        TdPtr td;
        Got d = L.fetch(ZOLTAG_FILEDIGESTS, td, ZOLTYPE_STRING_ARRAY, ZOLTYPE_STRING_ARRAY, true);
        if (d == Got::Bad)
            return refuse(h, L.fault);
        // With a length outside this range the digests are left out and hasDigests stays false,
        // but the header is not refused.
        if (d == Got::Ok && fi->digestlen > 0 && fi->digestlen <= kMaxDigestLen) {
            char **texts = static_cast<char **>(td->data);
            // The zero fill matters: digits are ORed in below, and a file with a short or empty
            // text keeps zeros in the rest of its slot.
            fi->digests.assign((size_t)L.fc * fi->digestlen, 0);
            for (uint32_t k = 0; k < L.fc; k++) {
                const char *t = texts[k];
                size_t len = strlen(t);
                // A longer text would write past the file's digest.
                if (len > 2 * fi->digestlen)
                    return refuse(h, zolTagGetName(ZOLTAG_FILEDIGESTS));
                unsigned char *out = fi->digests.data() + (size_t)k * fi->digestlen;
                // Two digits make a byte, high half first: "a7" gives 0xa0, then 0xa7. The length
                // check above keeps c / 2 below digestlen.
                for (size_t c = 0; c < len; c++)
                    out[c / 2] |= (unsigned char)(zolHexDigitOrZero(t[c]) << (c % 2 ? 0 : 4));
            }
            fi->hasDigests = true;
        }
    }
    // Must follow the loading of inode and device numbers, which it reads from fi.
    countLinks(fi);
    return true;
}
