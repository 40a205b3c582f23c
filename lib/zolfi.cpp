// File-info sets: creation, reference counting, release, the cursor and
// the per-file accessors.
#include "lib/zolfi.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/zolmem.h"
#include "lib/zolfi_internal.h"

// Holds the file list of one package as parallel arrays loaded from its header, and hands out the
// values of one file at a time. zolfiNew has zolfiLoad fill the arrays, and the set then lives
// until zolfiFree drops its last reference. The cursor has two parts, i for the file and j for the
// directory, and moving to a file also moves j to that file's directory. Most values have an
// accessor that takes an index and checks it, and a second one that passes i to the first. User,
// group and language texts are stored as numbers into caches shared by the whole process, which a
// lock guards.
int _zolfi_debug = 0;

namespace {

const char kLinkTrace[] = "--> fi %p ++ %d %s\n";
// File colours use the low four bits.
constexpr uint32_t kColorMask = 0xf;
const char kUnlinkTrace[] = "--> fi %p -- %d %s\n";

// The process-wide caches, with a lock: the stage threads may build sets.
struct GlobalCaches {
    std::mutex lock;
    zolfiStringCache langs, owners;
    // Anything other than the language cache selects the owners cache, which user and group names
    // share.
    zolfiStringCache &of(zolfiGlobalCache which) { return which == ZOLFI_CACHE_LANGS ? langs : owners; }
};

GlobalCaches &globalCaches() {
    // Built on first use, and the language makes that initialisation happen once even when several
    // threads arrive together.
    static GlobalCaches caches;
    return caches;
}

// Also rejects a NULL set, so accessors can test the set and the index in one call. An index of
// -1, the cursor before the first file, fails here too.
bool inRange(const zolfi fi, int n) { return fi && n >= 0 && n < fi->fc; }

// Gives the default when an array is empty or too short, so optional header data needs no test of
// its own in the accessors.
template <class V> auto at(const V &v, size_t n, typename V::value_type dflt) {
    return n < v.size() ? v[n] : dflt;
}

// The state machine is released first, while the header and the arrays still exist. The set itself
// is deleted last, when owned goes out of scope.
void releaseAll(zolfi fi) {
    if (fi->fsm && fi->fsmRelease)
        fi->fsmRelease(fi->fsm);
    if (fi->h)
        headerFree(fi->h);
    std::unique_ptr<zolfi_s> owned(fi);
}

} // namespace

// Equal texts share one number. Starting from an empty cache, "root", "bin" and "root" give 0, 1
// and 0. Numbers are positions in texts_, so nothing may be removed or reordered there.
uint32_t zolfiStringCache::intern(std::string_view s) {
    auto it = index_.find(s);
    if (it != index_.end())
        return it->second;
    const std::string &kept = texts_.emplace_back(s);
    uint32_t ix = (uint32_t)(texts_.size() - 1);
    // The key is a view of the kept copy, not of the caller's s, which may vanish after the call.
    // The strings in texts_ must therefore stay where they are as more are added.
    index_.emplace(std::string_view(kept), ix);
    return ix;
}

const char *zolfiStringCache::text(uint32_t ix) const {
    return ix < texts_.size() ? texts_[ix].c_str() : nullptr;
}

// Search and insertion happen under one lock; otherwise two threads could both miss the same text
// and add it twice.
uint32_t zolfiGlobalIntern(zolfiGlobalCache which, std::string_view s) {
    GlobalCaches &c = globalCaches();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.of(which).intern(s);
}

// The lock ends on return but the pointer is used afterwards, so this too depends on the cached
// strings staying in place.
const char *zolfiGlobalText(zolfiGlobalCache which, uint32_t ix) {
    GlobalCaches &c = globalCaches();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.of(which).text(ix);
}

// --- creation and release ---------------------------------------------------

zolfi zolfiNew(zolts, Header h, zolTagVal tagN, zolfiFlags flags) {
    // The name tag is the only one accepted; another tag gives NULL before anything is allocated.
    if (!h || tagN != ZOLTAG_BASENAMES)
        return nullptr;
    auto fi = std::make_unique<zolfi_s>();
    if (!zolfiLoad(fi.get(), h, flags))
        return nullptr;
    // The header is linked only after the load has succeeded, so the failure return above has no
    // header reference to give back. Without the flag, zolfiHeader returns NULL.
    if (flags & ZOLFI_KEEPHEADER)
        fi->h = headerLink(h);
    zolfi set = fi.release();
    // The set's one reference, traced like every later one.
    set->nrefs = zol::RefCount(0);
    zolfiLink(set, "zolfiNew");
    if (_zolfi_debug)
        fprintf(stderr, "*** fi %p\t[%d]\n", (void *)set, set->fc);
    return set;
}

int zolfiHeaderCheck(Header h) {
    if (!h)
        return 0;
    // A record on the stack is enough for a trial load. It is never linked or handed out, and its
    // arrays go when the function returns.
    zolfi_s probe;
    return zolfiLoad(&probe, h, ZOLFI_NONE, true) ? 1 : 0;
}

zolfi zolfiLink(zolfi fi, const char *msg) {
    if (fi)
        fi->nrefs.link(fi, msg, _zolfi_debug != 0, kLinkTrace);
    return fi;
}

// Drops a reference without releasing the set, even when it was the last one; zolfiFree is the
// call that also frees.
zolfi zolfiUnlink(zolfi fi, const char *msg) {
    if (fi)
        fi->nrefs.unlink(fi, msg, _zolfi_debug != 0, kUnlinkTrace);
    return nullptr;
}

zolfi zolfiFree(zolfi fi) {
    if (!fi)
        return nullptr;
    // Other holders remain, so only the count goes down, for example from 2 to 1, and the contents
    // are left alone.
    if (fi->nrefs.count() > 1)
        return zolfiUnlink(fi, "zolfiFree");
    if (_zolfi_debug)
        fprintf(stderr, "*** fi %p\t[%d]\n", (void *)fi, fi->fc);
    // The last reference is dropped through the same call as the others, so the trace shows the
    // count reaching its end before the memory goes.
    fi->nrefs.unlink(fi, "zolfiFree", _zolfi_debug != 0, kUnlinkTrace);
    releaseAll(fi);
    return nullptr;
}

// --- cursor -----------------------------------------------------------------

int zolfiFC(zolfi fi) { return fi ? fi->fc : 0; }
int zolfiDC(zolfi fi) { return fi ? fi->dc : 0; }
int zolfiIndex(zolfi fi) { return fi ? fi->i : -1; }
int zolfiDX(zolfi fi) { return fi ? fi->j : -1; }

// An index out of range leaves the cursor alone and gives -1, but so does a successful call made
// while the cursor was before the first file.
int zolfiSetIndex(zolfi fi, int n) {
    if (!inRange(fi, n))
        return -1;
    int old = fi->i;
    fi->i = n;
    // Keeps the directory in step with the file, so that zolfiDN answers for the file that zolfiBN
    // names.
    fi->j = (int)fi->dil[(size_t)n];
    return old;
}

// Moves only the directory part of the cursor. zolfiDN then no longer belongs to the current file
// until the next zolfiSetIndex or zolfiNext.
int zolfiSetDX(zolfi fi, int dx) {
    if (!fi || dx < 0 || dx >= fi->dc)
        return -1;
    int old = fi->j;
    fi->j = dx;
    return old;
}

zolfi zolfiInit(zolfi fi, int n) {
    if (fi && n >= 0 && n < fi->fc) {
        // One before n, because zolfiNext steps first and reads afterwards: zolfiInit(fi, 0) sets
        // -1 and the next step gives 0. Until that step the directory part is -1 and zolfiDN gives
        // NULL. An n out of range changes nothing, so a walk of an empty set relies on the cursor
        // already being at its start.
        fi->i = n - 1;
        fi->j = -1;
    }
    return fi;
}

int zolfiNext(zolfi fi) {
    if (!fi)
        return -1;
    // The second test guards against an index below -1, which would otherwise become a negative
    // subscript.
    if (fi->i + 1 < fi->fc && fi->i + 1 >= 0) {
        fi->i++;
        fi->j = (int)fi->dil[(size_t)fi->i];
        if (_zolfi_debug)
            fprintf(stderr, "*** fi %p\t[%d] %s%s\n", (void *)fi, fi->i, fi->dnl[(size_t)fi->j].c_str(),
                    fi->bnl[(size_t)fi->i].c_str());
        return fi->i;
    }
    // Back before the first file, so the next call starts a new walk. The directory part keeps its
    // last value.
    fi->i = -1;
    return -1;
}

// The directory walk uses j alone and works like the file walk. Calling zolfiNext inside it
// overwrites j and so upsets the directory loop.
zolfi zolfiInitD(zolfi fi, int dx) {
    if (fi && dx >= 0 && dx < fi->dc)
        fi->j = dx - 1;
    return fi;
}

int zolfiNextD(zolfi fi) {
    if (!fi)
        return -1;
    if (fi->j + 1 < fi->dc && fi->j + 1 >= 0) {
        fi->j++;
        return fi->j;
    }
    fi->j = -1;
    return -1;
}

// --- per-file values --------------------------------------------------------

const char *zolfiBNIndex(zolfi fi, int n) { return inRange(fi, n) ? fi->bnl[(size_t)n].c_str() : nullptr; }
const char *zolfiBN(zolfi fi) { return fi ? zolfiBNIndex(fi, fi->i) : nullptr; }

// Takes a directory number, not a file number; zolfiDIIndex gives the one that belongs to a file.
const char *zolfiDNIndex(zolfi fi, int dx) {
    return fi && dx >= 0 && dx < fi->dc ? fi->dnl[(size_t)dx].c_str() : nullptr;
}
const char *zolfiDN(zolfi fi) { return fi ? zolfiDNIndex(fi, fi->j) : nullptr; }

int zolfiDIIndex(zolfi fi, int n) { return inRange(fi, n) ? (int)fi->dil[(size_t)n] : -1; }

const char *zolfiFNIndex(zolfi fi, int n) {
    if (!inRange(fi, n))
        return "";
    // The path is put together in a buffer that the set owns, so each call overwrites the previous
    // result. A caller that needs two paths at once must copy the first. An index out of range
    // gives "" and not NULL, and leaves the buffer as it was.
    fi->fn.reserve(fi->fnlen);
    // No separator is added, so the directory name must already end in one: "/usr/bin/" and "ls"
    // give "/usr/bin/ls".
    fi->fn = fi->dnl[fi->dil[(size_t)n]];
    fi->fn += fi->bnl[(size_t)n];
    return fi->fn.c_str();
}
const char *zolfiFN(zolfi fi) { return fi ? zolfiFNIndex(fi, fi->i) : ""; }

zolfileAttrs zolfiFFlagsIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->fflags, (size_t)n, 0) : 0; }
zolfileAttrs zolfiFFlags(zolfi fi) { return fi ? zolfiFFlagsIndex(fi, fi->i) : 0; }

uint32_t zolfiVFlagsIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->vflags, (size_t)n, 0) : 0; }
uint32_t zolfiFVflags(zolfi fi) { return fi ? zolfiVFlagsIndex(fi, fi->i) : 0; }

uint16_t zolfiFModeIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->fmodes, (size_t)n, 0) : 0; }
uint16_t zolfiFMode(zolfi fi) { return fi ? zolfiFModeIndex(fi, fi->i) : 0; }

// A set without recorded states reports every file as missing, the same answer as for an index out
// of range.
zolfileState zolfiFStateIndex(zolfi fi, int n) {
    return inRange(fi, n) && !fi->fstates.empty() ? fi->fstates[(size_t)n] : ZOLFILE_STATE_MISSING;
}
zolfileState zolfiFState(zolfi fi) { return fi ? zolfiFStateIndex(fi, fi->i) : ZOLFILE_STATE_MISSING; }

// Link targets are numbers into a cache of this set, not a shared one, so the text lives no longer
// than the set and no lock is taken.
const char *zolfiFLinkIndex(zolfi fi, int n) {
    return inRange(fi, n) && !fi->flinks.empty() ? fi->linkCache.text(fi->flinks[(size_t)n]) : nullptr;
}
const char *zolfiFLink(zolfi fi) { return fi ? zolfiFLinkIndex(fi, fi->i) : nullptr; }

uint32_t zolfiFSizeIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->fsizes, (size_t)n, 0) : 0; }
uint32_t zolfiFSize(zolfi fi) { return fi ? zolfiFSizeIndex(fi, fi->i) : 0; }

uint16_t zolfiFRdevIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->frdevs, (size_t)n, 0) : 0; }
uint16_t zolfiFRdev(zolfi fi) { return fi ? zolfiFRdevIndex(fi, fi->i) : 0; }

uint32_t zolfiFInodeIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->finodes, (size_t)n, 0) : 0; }
uint32_t zolfiFInode(zolfi fi) { return fi ? zolfiFInodeIndex(fi, fi->i) : 0; }

uint32_t zolfiFMtimeIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->fmtimes, (size_t)n, 0) : 0; }
uint32_t zolfiFMtime(zolfi fi) { return fi ? zolfiFMtimeIndex(fi, fi->i) : 0; }

const char *zolfiFUserIndex(zolfi fi, int n) {
    return inRange(fi, n) && !fi->fuser.empty() ? zolfiGlobalText(ZOLFI_CACHE_OWNERS, fi->fuser[(size_t)n])
                                                : nullptr;
}
const char *zolfiFUser(zolfi fi) { return fi ? zolfiFUserIndex(fi, fi->i) : nullptr; }

// Group names are looked up in the same cache as user names, so fuser and fgroup numbers come from
// one series.
const char *zolfiFGroupIndex(zolfi fi, int n) {
    return inRange(fi, n) && !fi->fgroup.empty() ? zolfiGlobalText(ZOLFI_CACHE_OWNERS, fi->fgroup[(size_t)n])
                                                 : nullptr;
}
const char *zolfiFGroup(zolfi fi) { return fi ? zolfiFGroupIndex(fi, fi->i) : nullptr; }

const char *zolfiFLangsIndex(zolfi fi, int n) {
    return inRange(fi, n) && !fi->flangs.empty() ? zolfiGlobalText(ZOLFI_CACHE_LANGS, fi->flangs[(size_t)n])
                                                 : nullptr;
}
const char *zolfiFLangs(zolfi fi) { return fi ? zolfiFLangsIndex(fi, fi->i) : nullptr; }

// The array holds, per file, a position in the class dictionary, so files of the same class share
// one text.
const char *zolfiFClassIndex(zolfi fi, int n) {
    if (!inRange(fi, n) || fi->fcdictx.empty())
        return nullptr;
    // Checked against the dictionary when the set was made.
    return fi->cdict[(size_t)fi->fcdictx[(size_t)n]].c_str();
}
const char *zolfiFClass(zolfi fi) { return fi ? zolfiFClassIndex(fi, fi->i) : nullptr; }

uint32_t zolfiFColorIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->fcolors, (size_t)n, 0) & kColorMask : 0; }
uint32_t zolfiFColor(zolfi fi) { return fi ? zolfiFColorIndex(fi, fi->i) : 0; }

const char *zolfiFCapsIndex(zolfi fi, int n) {
    // When the set has no capabilities at all the answer is "", even for an index out of range.
    // NULL is left for a NULL set, or for a bad index or absent array in a set that has them.
    if (fi && !fi->hasCaps)
        return "";
    return inRange(fi, n) && !fi->fcaps.empty() ? fi->capsCache.text(fi->fcaps[(size_t)n]) : nullptr;
}
const char *zolfiFCaps(zolfi fi) { return fi ? zolfiFCapsIndex(fi, fi->i) : nullptr; }

int zolfiFDependsIndex(zolfi fi, int n, const uint32_t **fddictp) {
    // Cleared before any test, so on each return of 0 the caller finds NULL and not an old
    // pointer.
    if (fddictp)
        *fddictp = nullptr;
    if (!inRange(fi, n) || fi->fddictn.empty())
        return 0;
    // Both numbers are held in 64 bits, so the sum below cannot wrap round and slip past the size
    // test. With 4 dictionary entries, start 2 and count 2 pass since 4 is not above 4, while
    // start 3 and count 2 reach 5 and give 0.
    int64_t count = fi->fddictn[(size_t)n];
    int64_t start = fi->fddictx[(size_t)n];
    // A range from the header that leaves the dictionary gives nothing.
    if (count <= 0 || start < 0 || start + count > (int64_t)fi->ddict.size())
        return 0;
    if (fddictp)
        *fddictp = fi->ddict.data() + start;
    return (int)count;
}
int zolfiFDepends(zolfi fi, const uint32_t **fddictp) {
    if (!fi) {
        if (fddictp)
            *fddictp = nullptr;
        return 0;
    }
    return zolfiFDependsIndex(fi, fi->i, fddictp);
}

uint32_t zolfiFNlinkIndex(zolfi fi, int n) { return inRange(fi, n) ? at(fi->fnlink, (size_t)n, 0) : 0; }
uint32_t zolfiFNlink(zolfi fi) { return fi ? zolfiFNlinkIndex(fi, fi->i) : 0; }

const unsigned char *zolfiFDigestIndex(zolfi fi, int n, pgpHashAlgo *algop, size_t *lenp) {
    // On this return the caller's algop and lenp are not written, so they must not be read after a
    // NULL result.
    if (!inRange(fi, n) || !fi->hasDigests)
        return nullptr;
    if (algop)
        *algop = fi->digestalgo;
    if (lenp)
        *lenp = fi->digestlen;
    // The digests lie end to end, all of one length, so with 16-byte digests that of file 3 starts
    // at byte 48. The bytes are binary and have no ending zero; the length has to come from lenp.
    return fi->digests.data() + (size_t)n * fi->digestlen;
}
const unsigned char *zolfiFDigest(zolfi fi, pgpHashAlgo *algop, size_t *lenp) {
    return fi ? zolfiFDigestIndex(fi, fi->i, algop, lenp) : nullptr;
}

char *zolfiFDigestHex(zolfi fi, pgpHashAlgo *algop) {
    size_t len = 0;
    const unsigned char *d = zolfiFDigest(fi, algop, &len);
    if (!d)
        return nullptr;
    static const char digits[] = "0123456789abcdef";
    // Two characters for each byte and one for the ending zero, so 16 bytes need 33. The caller
    // owns the text.
    char *hex = static_cast<char *>(zolMalloc(2 * len + 1));
    for (size_t k = 0; k < len; k++) {
        // The high half comes first: the byte 0xa7 is written as "a7".
        hex[2 * k] = digits[d[k] >> 4];
        hex[2 * k + 1] = digits[d[k] & 0xf];
    }
    hex[2 * len] = '\0';
    return hex;
}

// Gives NULL for a set with another algorithm, so callers that expect 16 bytes never receive a
// digest of a different length.
const unsigned char *zolfiFMD5(zolfi fi) {
    if (!fi || fi->digestalgo != PGPHASHALGO_MD5)
        return nullptr;
    return zolfiFDigest(fi, nullptr, nullptr);
}

uint32_t zolfiFReplacedSize(zolfi fi) {
    return fi && inRange(fi, fi->i) ? at(fi->replacedSizes, (size_t)fi->i, 0) : 0;
}

const uint32_t *zolfiSetReplacedSize(zolfi fi, uint32_t size) {
    if (!fi || !inRange(fi, fi->i))
        return nullptr;
    // The array is made at the first store, with 0 for the files not set yet; before that
    // zolfiFReplacedSize answers 0 through its default.
    if (fi->replacedSizes.empty())
        fi->replacedSizes.assign((size_t)fi->fc, 0);
    fi->replacedSizes[(size_t)fi->i] = size;
    // The result is the start of the whole array, not the entry just written, so it must be
    // indexed by file number.
    return fi->replacedSizes.data();
}

// --- the whole set ----------------------------------------------------------

uint32_t zolfiColor(zolfi fi) {
    // Joins the colours of all files bit by bit, so a set with files of colours 1 and 2 gives 3.
    // The mask is applied once at the end, which has the same effect as masking each colour.
    uint32_t color = 0;
    if (fi)
        for (uint32_t c : fi->fcolors)
            color |= c;
    return color & kColorMask;
}

// A NULL set answers MD5, so this result alone does not show that there are digests.
pgpHashAlgo zolfiDigestAlgo(zolfi fi) { return fi ? fi->digestalgo : PGPHASHALGO_MD5; }
zolfiFlags zolfiGetFlags(zolfi fi) { return fi ? fi->flags : 0; }
uint64_t zolfiArchiveSize(zolfi fi) { return fi ? fi->archiveSize : 0; }
// Passes out the set's own pointer without adding a reference; a caller that keeps it beyond the
// set must link it.
Header zolfiHeader(zolfi fi) { return fi ? fi->h : nullptr; }
