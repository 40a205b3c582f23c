// Transaction elements: creation from a header (texts, relocations,
// dependency sets, file states and file information, colours), release
// and the accessors.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/zolio.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/hdrutil.h"
#include "lib/zolds.h"
#include "lib/zolfi.h"
#include "lib/zolps.h"
#include "lib/zoltd_owned.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"


namespace {

// Bytes of a package file outside its signature-header count: the lead
// and the space the count leaves out.
constexpr uint64_t kPackageSizeOverhead = 352;

// Letters that file dependency-dictionary entries carry in their top byte.
constexpr uint32_t kDictLetterShift = 24;
// The low 24 bits hold the index into the dependency set. An entry 0x50000003 splits into the
// letter 0x50 ('P') and index 3.
constexpr uint32_t kDictIndexMask = 0xffffff;

// Takes over a heap string: the text is copied into t and the buffer freed here, so the caller
// must not use it again. NULL marks the text as absent, which c() reports as NULL rather than "".
// The constness of the argument picks between this overload and the next one.
void setText(zolteText *t, char *owned) {
    if (owned) {
        t->s = owned;
        t->set = true;
        zolFree(owned);
    } else {
        t->s.clear();
        t->set = false;
    }
}

// Copies a string that stays with its owner; nothing is freed. NULL gives an unset text, while ""
// gives a set but empty one.
void setText(zolteText *t, const char *borrowed) {
    t->set = borrowed != nullptr;
    t->s = borrowed ? borrowed : "";
}

// A relocation path without its trailing slashes ("/" stays).
std::string stripSlashes(const char *path) {
    // "/usr//" becomes "/usr". The size test keeps the last character, so "//" becomes "/" and an
    // empty path stays empty.
    std::string s = path;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Fills the element's relocation list in three passes: collect the header's declared prefixes,
// check and normalise the caller's pairs, then sort them and store copies. The caller's array is
// not needed afterwards.
void copyRelocations(zolte te, Header h, const zolRelocation *relocs) {
    std::unordered_set<std::string> prefixes;
    // A header without prefixes leaves the set empty, so each pair that has a new path then raises
    // a problem below.
    if (TdPtr td = fetchOwned(h, ZOLTAG_PREFIXES)) {
        zoltdInit(td.get());
        while (const char *p = zoltdNextString(td.get()))
            prefixes.insert(p);
    }
    struct Pair {
        std::string oldPath, newPath;
        bool hasNew;
    };
    std::vector<Pair> pairs;
    // Only a pair with both paths NULL ends the array. A pair with just a new path is skipped and
    // the walk goes on.
    for (const zolRelocation *r = relocs; r->oldPath || r->newPath; r++) {
        // A pair without an old path names nothing to move.
        if (!r->oldPath)
            continue;
        Pair p{stripSlashes(r->oldPath), r->newPath ? stripSlashes(r->newPath) : "",
               r->newPath != nullptr};
        // Only a declared prefix can be relocated; an exclusion may name
        // any path.
        if (p.hasNew && !prefixes.count(p.oldPath)) {
            // The problem set is made on first need, so probs stays NULL when no pair is bad. A
            // bad pair is reported but not dropped: it still goes into the list below.
            if (!te->probs)
                te->probs = zolpsCreate();
            zolpsAppend(te->probs, ZOLPROB_BADRELOCATE, te->NEVRA.c(), te->key, p.oldPath.c_str(),
                        nullptr, nullptr, 0);
        }
        pairs.push_back(std::move(p));
    }
    // Pairs are ordered by the bytes of the old path. The sort is stable, so pairs with the same
    // old path keep the caller's order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        return strcmp(a.oldPath.c_str(), b.oldPath.c_str()) < 0;
    });
    // The three vectors run in parallel: index i is the same pair in each. relocHasNew keeps an
    // exclusion (no new path) apart from a new path that is an empty string.
    for (Pair &p : pairs) {
        te->relocOld.push_back(std::move(p.oldPath));
        te->relocNew.push_back(std::move(p.newPath));
        te->relocHasNew.push_back(p.hasNew);
    }
    // The views are made once the strings no longer move.
    for (size_t i = 0; i < te->relocOld.size(); i++)
        te->relocs.push_back({te->relocOld[i].data(),
                              te->relocHasNew[i] ? te->relocNew[i].data() : nullptr});
    // The closing pair is added even when no pair was kept, so relocs is empty only if this
    // function never ran. Readers take size() - 1 as the count.
    te->relocs.push_back({nullptr, nullptr});
}

} // namespace

// Builds the element's file information from h; install elements have
// their files relocated first (once: a relocated header keeps the
// original names).
void zolteBuildFI(zolts ts, zolte te, Header h) {
    // The old set is released before the tag test, so a header without files leaves the element
    // with no file information rather than a stale set.
    if (te->fi)
        te->fi = zolfiFree(te->fi);
    if (!headerHasTag(h, ZOLTAG_BASENAMES))
        return;
    zolfiFlags flags = ZOLFI_ERASE_SKIPS;
    if (te->type == TR_ADDED) {
        flags = ZOLFI_INSTALL_SKIPS;
        // Source packages are never relocated, and the original-names tag shows that this header
        // already was. Without the test, a rebuild from the same header would relocate its files
        // twice.
        if (!te->isSource && !headerHasTag(h, ZOLTAG_ORIGBASENAMES)) {
            // The closing pair is not counted: two pairs plus the end give size 3 and count 2.
            // Without relocations the call below still runs, with a null array and 0.
            int count = static_cast<int>(te->relocs.empty() ? 0 : te->relocs.size() - 1);
            zolfiRelocate(count ? te->relocs.data() : nullptr, count, te->fs, h);
        }
    }
    // This must follow the relocation, which works on h, because the set is built from that same
    // header.
    te->fi = zolfiNew(ts, h, ZOLTAG_BASENAMES, flags);
}

// Builds an element by copying what it needs out of h; the header itself is not kept. The order
// counts: the file states must exist before zolteBuildFI, which passes them to the relocation, and
// both the dependency sets and the file information must exist before zolteColorDS.
zolte zolteNew(zolts ts, Header h, zolElementType type, const void *key,
               const zolRelocation *relocs) {
    if (!h)
        return nullptr;
    auto te = std::make_unique<zolte_s>();
    te->type = type;

    setText(&te->name, headerGetString(h, ZOLTAG_NAME));
    setText(&te->version, headerGetString(h, ZOLTAG_VERSION));
    setText(&te->release, headerGetString(h, ZOLTAG_RELEASE));
    // The tag is tested first so that a missing epoch stays unset and zolteE returns NULL for it.
    setText(&te->epoch, headerHasTag(h, ZOLTAG_EPOCH) ? headerGetAsString(h, ZOLTAG_EPOCH)
                                                      : static_cast<char *>(nullptr));
    setText(&te->arch, headerGetString(h, ZOLTAG_ARCH));
    setText(&te->os, headerGetString(h, ZOLTAG_OS));
    // A package that names no architecture scores 0 without a table lookup; the same holds for the
    // operating system below.
    te->archScore = te->arch.set ? zolMachineScore(ZOL_MACHTABLE_INSTARCH, te->arch.c()) : 0;
    te->osScore = te->os.set ? zolMachineScore(ZOL_MACHTABLE_INSTOS, te->os.c()) : 0;
    te->isSource = headerIsSource(h) ? 1 : 0;
    setText(&te->NEVR, headerGetNEVRText(h, nullptr));
    setText(&te->NEVRA, headerGetNEVRAText(h, nullptr));
    // Only the pointer is stored, so what it points to stays the caller's to keep alive.
    te->key = key;

    if (relocs)
        copyRelocations(te.get(), h, relocs);

    te->dbInstance = headerGetInstance(h);
    te->thisds = zoldsThis(h, ZOLTAG_PROVIDENAME, ZOLSENSE_EQUAL);
    te->providesDS = zoldsNew(h, ZOLTAG_PROVIDENAME);
    te->requiresDS = zoldsNew(h, ZOLTAG_REQUIRENAME);
    te->conflictsDS = zoldsNew(h, ZOLTAG_CONFLICTNAME);
    te->obsoletesDS = zoldsNew(h, ZOLTAG_OBSOLETENAME);

    // The file count comes from the header's base names and stays 0 when there are none; the file
    // states are sized from it.
    uint32_t fc = 0;
    if (TdPtr bn = fetchOwned(h, ZOLTAG_BASENAMES))
        fc = zoltdCount(bn.get());
    te->fs = zolfsNew(fc, type);
    zolteBuildFI(ts, te.get(), h);

    // A scriptlet is noted only when both its tag and the matching PROG tag are present. The bits
    // let zolteHaveTransScript answer later without the header.
    if (headerHasTag(h, ZOLTAG_PRETRANS) && headerHasTag(h, ZOLTAG_PRETRANSPROG))
        te->transscripts |= ZOLTE_HAVE_PRETRANS;
    if (headerHasTag(h, ZOLTAG_POSTTRANS) && headerHasTag(h, ZOLTAG_POSTTRANSPROG))
        te->transscripts |= ZOLTE_HAVE_POSTTRANS;

    zolteColorDS(te.get(), ZOLTAG_PROVIDENAME);
    zolteColorDS(te.get(), ZOLTAG_REQUIRENAME);

    // Only install elements get a size; a stored count of 1000 gives 1352. Otherwise pkgFileSize
    // stays 0.
    if (type == TR_ADDED && headerHasTag(h, ZOLTAG_SIGSIZE))
        te->pkgFileSize = headerGetNumber(h, ZOLTAG_SIGSIZE) + kPackageSizeOverhead;
    return te.release();
}

// Also called by zoltsClean on elements that stay in the set. zoltsEmpty cleans first and frees
// afterwards, so this can run twice on one element; storing each result keeps the second run off
// the released sets.
void zolteCleanDS(zolte te) {
    if (!te)
        return;
    te->thisds = zoldsFree(te->thisds);
    te->providesDS = zoldsFree(te->providesDS);
    te->requiresDS = zoldsFree(te->requiresDS);
    te->conflictsDS = zoldsFree(te->conflictsDS);
    te->obsoletesDS = zoldsFree(te->obsoletesDS);
}

// Releases the element and what it owns, and returns NULL so that callers can clear their pointer
// in the same statement.
zolte zolteFree(zolte te) {
    if (!te)
        return nullptr;
    zolteCleanDS(te);
    if (te->fi)
        te->fi = zolfiFree(te->fi);
    // A stream that zolteFDHeader got from the callback is stored with fdOwned false and is only
    // forgotten here. One set through zolteSetFd carries a reference that must be given back.
    if (te->fd && te->fdOwned)
        fdFree(te->fd, "zolteFree");
    te->fd = nullptr;
    te->h = headerFree(te->h);
    te->fs = zolfsFree(te->fs);
    te->probs = zolpsFree(te->probs);
    zolteFreeTSI(te);
    // No element is left pointing at this one.
    zolteSetDependsOn(te, nullptr);
    // The back pointers are cleared directly. Calling zolteSetDependsOn on each would erase from
    // this same list while the loop walks it.
    for (zolte d : te->dependents)
        d->dependsOn = nullptr;
    std::unique_ptr<zolte_s> owner(te);
    return nullptr;
}

// Works in two passes: first each file's colour is gathered onto the dependencies its dictionary
// names, then the totals are written to the set and to the element. It does nothing without file
// information, or for a tag other than provides and requires.
void zolteColorDS(zolte te, zolTagVal tag) {
    if (!te || !te->fi)
        return;
    zolds ds = nullptr;
    char letter = 0;
    if (tag == ZOLTAG_PROVIDENAME) {
        ds = te->providesDS;
        letter = 'P';
    } else if (tag == ZOLTAG_REQUIRENAME) {
        ds = te->requiresDS;
        letter = 'R';
    } else {
        return;
    }
    int count = zoldsCount(ds);
    if (count <= 0)
        return;
    std::vector<uint32_t> colors(static_cast<size_t>(count), 0);
    // Counts start at -1 and get 1 added when stored: a dependency named by no file ends at 0, one
    // named by two files goes -1, 0, 1 and is stored as 2.
    std::vector<int32_t> refs(static_cast<size_t>(count), -1);

    zolfi fi = te->fi;
    zolfiInit(fi, 0);
    while (zolfiNext(fi) >= 0) {
        uint32_t fcolor = zolfiFColor(fi);
        const uint32_t *ddict = nullptr;
        int ndx = zolfiFDepends(fi, &ddict);
        for (int j = 0; ddict && j < ndx; j++) {
            uint32_t entry = ddict[j];
            // The dictionary is shared by both kinds of dependency, so entries with the other
            // letter are passed over.
            if ((entry >> kDictLetterShift) != static_cast<uint32_t>(letter))
                continue;
            uint32_t i = entry & kDictIndexMask;
            // An index from the header is checked against the set.
            if (i >= static_cast<uint32_t>(count))
                continue;
            // Colours are bits and are merged: files of colours 1 and 2 that name the same
            // dependency give it 3.
            colors[i] |= fcolor;
            refs[i]++;
        }
    }
    zoldsInit(ds);
    while (zoldsNext(ds) >= 0) {
        size_t i = static_cast<size_t>(zoldsIx(ds));
        // The element's colour is added to, not replaced, so it gathers bits from both the
        // provides and the requires calls in zolteNew.
        te->color |= colors[i];
        zoldsSetColor(ds, colors[i]);
        zoldsSetRefs(ds, refs[i] + 1);
    }
}

// --- accessors ---------------------------------------------------------------

zolElementType zolteType(zolte te) {
    return te ? te->type : -1;
}
const char *zolteN(zolte te) {
    return te ? te->name.c() : nullptr;
}
const char *zolteE(zolte te) {
    return te ? te->epoch.c() : nullptr;
}
const char *zolteV(zolte te) {
    return te ? te->version.c() : nullptr;
}
const char *zolteR(zolte te) {
    return te ? te->release.c() : nullptr;
}
const char *zolteA(zolte te) {
    return te ? te->arch.c() : nullptr;
}
const char *zolteO(zolte te) {
    return te ? te->os.c() : nullptr;
}
int zolteIsSource(zolte te) {
    return te ? te->isSource : 0;
}
uint32_t zolteColor(zolte te) {
    return te ? te->color : 0;
}
// Like the other setters built on std::exchange, this returns the previous value, so a caller can
// restore it.
uint32_t zolteSetColor(zolte te, uint32_t color) {
    return te ? std::exchange(te->color, color) : 0;
}
uint64_t zoltePkgFileSize(zolte te) {
    return te ? te->pkgFileSize : 0;
}
const char *zolteNEVR(zolte te) {
    return te ? te->NEVR.c() : nullptr;
}
const char *zolteNEVRA(zolte te) {
    return te ? te->NEVRA.c() : nullptr;
}
// Returns a pointer into the stored NEVR, valid only while the element lives. With name "foo" and
// NEVR "foo-1.0-2" the skip is 4 and the result "1.0-2"; a NEVR shorter than the skip gives "".
const char *zolteEVR(zolte te) {
    if (!te || !te->NEVR.set)
        return nullptr;
    // The NEVR begins with the name and its "-".
    size_t skip = te->name.s.size() + 1;
    return skip <= te->NEVR.s.size() ? te->NEVR.s.c_str() + skip : "";
}
const void *zolteKey(zolte te) {
    return te ? te->key : nullptr;
}
FD_t zolteFd(zolte te) {
    return te ? te->fd : nullptr;
}
uint32_t zolteDBInstance(zolte te) {
    return te ? te->dbInstance : 0;
}
// For an install element this value also steers zolteOpen: 0 reads the package file, anything else
// the database record.
void zolteSetDBInstance(zolte te, uint32_t instance) {
    if (te)
        te->dbInstance = instance;
}
zolte zolteDependsOn(zolte te) {
    return te ? te->dependsOn : nullptr;
}
// Keeps both directions in step: te leaves the old target's dependents list before it joins the
// new one. Setting the same target again therefore leaves one entry, not two. Writing dependsOn
// directly would break zolteMarkFailed and zolteFree, which rely on the lists.
void zolteSetDependsOn(zolte te, zolte dependsOn) {
    if (!te)
        return;
    // Each element knows the elements that depend on it, so that marking
    // a failure does not search the whole set.
    if (zolte old = te->dependsOn) {
        auto &d = old->dependents;
        d.erase(std::remove(d.begin(), d.end(), te), d.end());
    }
    te->dependsOn = dependsOn;
    if (dependsOn)
        dependsOn->dependents.push_back(te);
}
zolte zolteParent(zolte te) {
    return te ? te->parent : nullptr;
}
zolte zolteSetParent(zolte te, zolte parent) {
    return te ? std::exchange(te->parent, parent) : nullptr;
}

int zolteDegree(zolte te) {
    return te ? te->degree : 0;
}
int zolteSetDegree(zolte te, int degree) {
    return te ? std::exchange(te->degree, degree) : 0;
}
int zolteNpreds(zolte te) {
    return te ? te->npreds : 0;
}
int zolteSetNpreds(zolte te, int npreds) {
    return te ? std::exchange(te->npreds, npreds) : 0;
}
int zolteTree(zolte te) {
    return te ? te->tree : 0;
}
int zolteSetTree(zolte te, int ntree) {
    return te ? std::exchange(te->tree, ntree) : 0;
}
int zolteDepth(zolte te) {
    return te ? te->depth : 0;
}
int zolteSetDepth(zolte te, int ndepth) {
    return te ? std::exchange(te->depth, ndepth) : 0;
}
tsortInfo zolteTSI(zolte te) {
    return te ? te->tsi : nullptr;
}
void zolteNewTSI(zolte te) {
    if (!te)
        return;
    zolteFreeTSI(te);
    // The element holds the record by a raw pointer; zolteFreeTSI is what deletes it, here before
    // a replacement and again from zolteFree.
    te->tsi = std::make_unique<tsortInfo_s>().release();
}
void zolteFreeTSI(zolte te) {
    if (!te || !te->tsi)
        return;
    std::unique_ptr<tsortInfo_s> owner(te->tsi);
    te->tsi = nullptr;
}
zolps zoltePS(zolte te) {
    return te ? te->probs : nullptr;
}
zolfs zolteGetFileStates(zolte te) {
    return te ? te->fs : nullptr;
}
zolfi zolteFI(zolte te) {
    return te ? te->fi : nullptr;
}
int zolteFailed(zolte te) {
    return te ? te->failed : -1;
}
// The count leaves out the closing pair. An element made with an empty relocation array gives
// count 0 but a valid pointer to the end pair; NULL means no array was given.
const zolRelocation *zolteRelocations(zolte te, int *countp) {
    int count = te && !te->relocs.empty() ? static_cast<int>(te->relocs.size()) - 1 : 0;
    if (countp)
        *countp = count;
    return te && !te->relocs.empty() ? te->relocs.data() : nullptr;
}

zolds zolteDS(zolte te, zolTagVal tag) {
    if (!te)
        return nullptr;
    switch (tag) {
    case ZOLTAG_NAME:
        return te->thisds;
    case ZOLTAG_PROVIDENAME:
        return te->providesDS;
    case ZOLTAG_REQUIRENAME:
        return te->requiresDS;
    case ZOLTAG_CONFLICTNAME:
        return te->conflictsDS;
    case ZOLTAG_OBSOLETENAME:
        return te->obsoletesDS;
    default:
        return nullptr;
    }
}

// The caller gets its own reference and must release it with headerFree. NULL is the normal answer
// while the element is closed.
Header zolteHeader(zolte te) {
    return te && te->h ? headerLink(te->h) : nullptr;
}

int zolteSetHeader(zolte te, Header h) {
    if (!te)
        return 0;
    // The new header is linked before the old one is released, so passing the header already held
    // cannot drop its last reference.
    Header old = te->h;
    te->h = h ? headerLink(h) : nullptr;
    headerFree(old);
    return 0;
}

// Takes a reference of its own on fd and gives back the old one only if it was owned. zolteClose
// passes NULL to forget the callback's stream without freeing it.
int zolteSetFd(zolte te, FD_t fd) {
    if (!te)
        return 0;
    FD_t old = te->fd;
    bool oldOwned = te->fdOwned;
    te->fd = fd ? fdLink(fd, "zolteSetFd") : nullptr;
    te->fdOwned = fd != nullptr;
    if (old && oldOwned)
        fdFree(old, "zolteSetFd");
    return 0;
}

int zolteSetFI(zolte te, zolfi fi) {
    if (!te)
        return 0;
    // As in zolteSetHeader, the new set is linked before the old one is freed, so that setting the
    // same one again works.
    zolfi old = te->fi;
    te->fi = fi ? zolfiLink(fi, "zolteSetFI") : nullptr;
    if (old)
        zolfiFree(old);
    return 0;
}

int zolteHaveTransScript(zolte te, zolTagVal tag) {
    if (!te)
        return 0;
    if (tag == ZOLTAG_PRETRANS)
        return (te->transscripts & ZOLTE_HAVE_PRETRANS) ? 1 : 0;
    if (tag == ZOLTAG_POSTTRANS)
        return (te->transscripts & ZOLTE_HAVE_POSTTRANS) ? 1 : 0;
    return 0;
}
