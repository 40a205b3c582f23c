// Dependency sets: reading one kind from a header, the one-entry sets,
// reference counting, stepping and the dependency texts.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/hdrutil.h"
#include "lib/zolds.h"
#include "lib/zolds_internal.h"
#include "lib/zoltd_owned.h"

// Turns the dependency arrays of a package header into a counted set that callers step through one
// entry at a time. zoldsNew has readKind fetch and check the three arrays of a kind before it
// makes a set, then copies them in, so the set does not lean on the fetched data. The accessors
// read the entry at the index i and answer NULL or 0 while i is outside the set, so a set from
// zoldsNew, which starts at -1, needs zoldsNext or zoldsSetIx first. The text of the current entry
// is cached in the set and must be dropped whenever i changes.
int _zolds_debug = 0;
int _zolds_nopromote = 1;

namespace {

const char kLinkTrace[] = "--> ds %p ++ %d %s\n";
const char kUnlinkTrace[] = "--> ds %p -- %d %s\n";

// Requirements on the library's own features are recognised by this
// prefix even when the package did not mark them.
const char kZollibPrefix[] = "zollib(";

// The letter begins the cached text of an entry, and zoldsProblem tells a conflict from a
// requirement by the 'C' found there. zoldsHeaderCheck goes through the kinds in this order, which
// decides which malformed kind is logged when a header has several.
const zoldsKind kKinds[] = {
    {ZOLTAG_PROVIDENAME, "Provides", ZOLTAG_PROVIDEVERSION, ZOLTAG_PROVIDEFLAGS, 'P'},
    {ZOLTAG_REQUIRENAME, "Requires", ZOLTAG_REQUIREVERSION, ZOLTAG_REQUIREFLAGS, 'R'},
    {ZOLTAG_CONFLICTNAME, "Conflicts", ZOLTAG_CONFLICTVERSION, ZOLTAG_CONFLICTFLAGS, 'C'},
    {ZOLTAG_TRIGGERNAME, "Trigger", ZOLTAG_TRIGGERVERSION, ZOLTAG_TRIGGERFLAGS, 'T'},
    {ZOLTAG_OBSOLETENAME, "Obsoletes", ZOLTAG_OBSOLETEVERSION, ZOLTAG_OBSOLETEFLAGS, 'O'},
};

// Needs a non-null td already known to hold a string array, because the data pointer is cast
// without a test here; readKind makes that check.
std::vector<std::string> stringsOf(const TdPtr &td) {
    std::vector<std::string> out;
    uint32_t n = zoltdCount(td.get());
    out.reserve(n);
    char **a = static_cast<char **>(td->data);
    for (uint32_t j = 0; j < n; j++)
        out.emplace_back(a[j]);
    return out;
}

enum class KindState { Absent, Good, Malformed };

// The arrays of one kind, checked: names, EVRs and flags must be string
// arrays, string arrays and 32-bit numbers, and the EVRs and flags (when
// present) must number exactly as many as the names. A header is data
// from outside; one that lies about its counts is refused, never read
// past an array's end.
struct KindArrays {
    TdPtr names, evrs, flags;
};

// The types are tested before the data is used, since the callers cast it on the strength of Good.
// Three names with two EVRs give Malformed, while three names with no EVR array at all give Good.
KindState readKind(Header h, const zoldsKind *k, KindArrays &a) {
    a.names = fetchOwned(h, k->tagN);
    if (!a.names)
        return KindState::Absent;
    if (zoltdType(a.names.get()) != ZOLTYPE_STRING_ARRAY)
        return KindState::Malformed;
    uint32_t n = zoltdCount(a.names.get());
    // An empty name array counts as no entries of the kind, so it is not logged and does not make
    // zoldsHeaderCheck refuse the header.
    if (n == 0)
        return KindState::Absent;
    a.evrs = fetchOwned(h, k->tagEVR);
    a.flags = fetchOwned(h, k->tagF);
    if (a.evrs && (zoltdType(a.evrs.get()) != ZOLTYPE_STRING_ARRAY || zoltdCount(a.evrs.get()) != n))
        return KindState::Malformed;
    if (a.flags && (zoltdType(a.flags.get()) != ZOLTYPE_INT32 || zoltdCount(a.flags.get()) != n))
        return KindState::Malformed;
    return KindState::Good;
}

void logMalformed(Header h, const zoldsKind *k) {
    char *nevra = headerGetNEVRAText(h, nullptr);
    zolLog(ZOLLOG_ERR, _("package %s has malformed %s dependencies\n"), nevra ? nevra : "?pkgNEVR?",
           k->type);
    zolFree(nevra);
}

void traceMade(zolds ds) {
    if (_zolds_debug)
        fprintf(stderr, "*** ds %p\t%s[%d]\n", (void *)ds, ds->kind->type, ds->count());
}

// Needs a valid index, as N is read unchecked. With the prefix "R", the name foo, the flags
// GREATER and EQUAL and the EVR 1.0 the pieces join to "R foo >= 1.0". The signs are always added
// in the order <, >, =.
std::string dnevrText(const char *pfx, const zolds ds) {
    std::string t;
    if (pfx) {
        t = pfx;
        t += ' ';
    }
    t += ds->N[(size_t)ds->i];
    uint32_t f = ds->flagsAt(ds->i);
    if (f & ZOLSENSE_SENSEMASK) {
        if (!t.empty())
            t += ' ';
        if (f & ZOLSENSE_LESS)
            t += '<';
        if (f & ZOLSENSE_GREATER)
            t += '>';
        if (f & ZOLSENSE_EQUAL)
            t += '=';
    }
    const char *evr = ds->evrAt(ds->i);
    // The EVR is tested apart from the sense bits, so an entry that has an EVR but no comparison
    // still shows it, as in "R foo 1.0".
    if (evr && *evr) {
        if (!t.empty())
            t += ' ';
        t += evr;
    }
    return t;
}

} // namespace

const zoldsKind *zoldsKindOf(zolTagVal tagN) {
    for (const zoldsKind &k : kKinds)
        if (k.tagN == tagN)
            return &k;
    return nullptr;
}

// The set holds one cached text, which belongs to the old index. Code that writes i without
// resetting DNEVR would make zoldsDNEVR return the text of another entry.
void zoldsMoveTo(zolds ds, int ix) {
    ds->i = ix;
    ds->DNEVR.reset();
}

// The count starts at 0 and the link raises it to 1, so the first reference is traced like later
// ones. The arrays are still empty and the index is -1; the caller fills them.
zolds zoldsCreateOf(const zoldsKind *kind) {
    auto ds = std::make_unique<zolds_s>();
    ds->kind = kind;
    ds->nopromote = _zolds_nopromote;
    return zoldsLink(ds.release(), kind->type);
}

zolds zoldsNew(Header h, zolTagVal tagN) {
    const zoldsKind *k = zoldsKindOf(tagN);
    if (!h || !k)
        return nullptr;
    KindArrays a;
    KindState st = readKind(h, k, a);
    if (st == KindState::Malformed)
        logMalformed(h, k);
    // Nothing has been created yet at this point, so a refused or absent kind leaves no set to
    // free.
    if (st != KindState::Good)
        return nullptr;

    zolds ds = zoldsCreateOf(k);
    ds->N = stringsOf(a.names);
    // Without an EVR array the member stays unset rather than becoming a list of empty texts.
    // zoldsCompare then treats the entries as unversioned, and they overlap every version of the
    // same name.
    if (a.evrs)
        ds->EVR = stringsOf(a.evrs);
    if (a.flags) {
        const uint32_t *f = static_cast<const uint32_t *>(a.flags->data);
        // Reading count() numbers from f stays inside the array only because readKind required as
        // many flags as names.
        ds->Flags.emplace(f, f + ds->count());
    }
    if (tagN == ZOLTAG_REQUIRENAME && ds->Flags) {
        for (int j = 0; j < ds->count(); j++) {
            uint32_t &f = (*ds->Flags)[(size_t)j];
            // The first 7 characters of the name are compared, the length of the prefix without
            // its ending zero. A shorter name simply differs.
            if (!(f & ZOLSENSE_ZOLLIB) && ds->N[(size_t)j].compare(0, sizeof(kZollibPrefix) - 1, kZollibPrefix) == 0)
                f |= ZOLSENSE_ZOLLIB;
        }
    }
    ds->BT = (int32_t)headerGetNumber(h, ZOLTAG_BUILDTIME);
    // Allocated here so that colours and reference counts can be stored per entry. Sets from
    // zoldsSingle leave both arrays empty, and their setters then store nothing.
    ds->Color.assign((size_t)ds->count(), 0);
    ds->Refs.assign((size_t)ds->count(), 0);
    traceMade(ds);
    return ds;
}

// Absent kinds pass, so a header with no dependencies at all gives 1. The check stops at the first
// malformed kind.
int zoldsHeaderCheck(Header h) {
    if (!h)
        return 0;
    for (const zoldsKind &k : kKinds) {
        KindArrays a;
        if (readKind(h, &k, a) == KindState::Malformed) {
            logMalformed(h, &k);
            return 0;
        }
    }
    return 1;
}

zolds zoldsSingle(zolTagVal tagN, const char *N, const char *EVR, zolsenseFlags flags) {
    const zoldsKind *k = zoldsKindOf(tagN);
    if (!k || !N)
        return nullptr;
    zolds ds = zoldsCreateOf(k);
    ds->N.emplace_back(N);
    // A missing EVR is kept as "", which zoldsCompare regards as no version range, whatever the
    // flags say.
    ds->EVR.emplace(1, EVR ? EVR : "");
    ds->Flags.emplace(1, flags);
    ds->BT = (int32_t)time(nullptr);
    // The only entry is current at once, so the set can be compared or shown without a call of
    // zoldsNext.
    ds->i = 0;
    return ds;
}

zolds zoldsThis(Header h, zolTagVal tagN, zolsenseFlags flags) {
    if (!h || !zoldsKindOf(tagN))
        return nullptr;
    const char *name = headerGetString(h, ZOLTAG_NAME);
    if (!name)
        return nullptr;
    char *evr = headerGetEVRText(h, nullptr);
    zolds ds = zoldsSingle(tagN, name, evr, flags);
    // zoldsSingle has copied the text, so it can be freed here.
    zolFree(evr);
    return ds;
}

zolds zoldsLink(zolds ds, const char *msg) {
    if (ds)
        ds->nrefs.link(ds, msg, _zolds_debug != 0, kLinkTrace);
    return ds;
}

zolds zoldsUnlink(zolds ds, const char *msg) {
    // The last reference is dropped by zoldsFree only, which frees the set.
    if (ds && ds->nrefs.count() > 1)
        ds->nrefs.unlink(ds, msg, _zolds_debug != 0, kUnlinkTrace);
    return nullptr;
}

// With two references this drops one and the set lives on for the other holder; with one it
// deletes the set. The NULL result lets a caller overwrite its handle in the same statement.
zolds zoldsFree(zolds ds) {
    if (!ds)
        return nullptr;
    if (ds->nrefs.count() > 1)
        return zoldsUnlink(ds, ds->kind->type);
    traceMade(ds);
    delete ds;
    return nullptr;
}

int zoldsCount(const zolds ds) { return ds ? ds->count() : 0; }
int zoldsIx(const zolds ds) { return ds ? ds->i : -1; }

// The result -1 is ambiguous: it stands for a NULL set, but also for a set that was before its
// first entry.
int zoldsSetIx(zolds ds, int ix) {
    if (!ds)
        return -1;
    int old = ds->i;
    zoldsMoveTo(ds, ix);
    return old;
}

zolds zoldsInit(zolds ds) {
    if (ds)
        zoldsMoveTo(ds, -1);
    return ds;
}

// In a set of two entries successive calls give 0, 1 and -1, and the call after that gives 0
// again, because the end puts the index back before the first entry.
int zoldsNext(zolds ds) {
    if (!ds)
        return -1;
    // An index set out of range (zoldsSetIx does not check) ends the walk.
    if (ds->i >= -1 && ds->i < ds->count() - 1) {
        ds->i++;
        ds->DNEVR.reset();
        if (_zolds_debug)
            fprintf(stderr, "*** ds %p\t%s[%d]: %s\n", (void *)ds, ds->kind ? ds->kind->type : "?Type?",
                    ds->i, ds->DNEVR ? ds->DNEVR->c_str() : "?DNEVR?");
        return ds->i;
    }
    zoldsMoveTo(ds, -1);
    return -1;
}

const char *zoldsN(const zolds ds) { return ds && ds->valid() ? ds->N[(size_t)ds->i].c_str() : nullptr; }
const char *zoldsEVR(const zolds ds) { return ds && ds->valid() ? ds->evrAt(ds->i) : nullptr; }
zolsenseFlags zoldsFlags(const zolds ds) { return ds && ds->valid() ? ds->flagsAt(ds->i) : 0; }
const char *zoldsType(const zolds ds) { return ds ? ds->kind->type : nullptr; }
zolTagVal zoldsTagN(const zolds ds) { return ds ? ds->kind->tagN : 0; }
int32_t zoldsBT(const zolds ds) { return ds ? ds->BT : 0; }

// The text belongs to the set. Moving the index or freeing the set ends its life, so a caller that
// needs it longer must copy it or use zoldsNewDNEVR.
const char *zoldsDNEVR(const zolds ds) {
    if (!ds || !ds->valid())
        return nullptr;
    if (!ds->DNEVR) {
        char pfx[2] = {ds->kind->letter, '\0'};
        ds->DNEVR = dnevrText(pfx, ds);
    }
    return ds->DNEVR->c_str();
}

// Built afresh and not cached, since the cached text carries the kind letter and not the caller's
// prefix. A NULL prefix gives the entry alone, as in "foo >= 1.0".
char *zoldsNewDNEVR(const char *dspfx, const zolds ds) {
    if (!ds || !ds->valid())
        return nullptr;
    return zolStrdup(dnevrText(dspfx, ds).c_str());
}

uint32_t zoldsColor(const zolds ds) {
    return ds && ds->valid() && !ds->Color.empty() ? ds->Color[(size_t)ds->i] : 0;
}

// A result of 0 may be the old colour or mean that nothing was stored, so it does not prove
// success.
uint32_t zoldsSetColor(const zolds ds, uint32_t color) {
    if (!ds || !ds->valid() || ds->Color.empty())
        return 0;
    uint32_t old = ds->Color[(size_t)ds->i];
    ds->Color[(size_t)ds->i] = color;
    return old;
}

int32_t zoldsRefs(const zolds ds) {
    return ds && ds->valid() && !ds->Refs.empty() ? ds->Refs[(size_t)ds->i] : 0;
}

int32_t zoldsSetRefs(const zolds ds, int32_t refs) {
    if (!ds || !ds->valid() || ds->Refs.empty())
        return 0;
    int32_t old = ds->Refs[(size_t)ds->i];
    ds->Refs[(size_t)ds->i] = refs;
    return old;
}

int zoldsNoPromote(const zolds ds) { return ds ? ds->nopromote : 0; }

// zoldsCompare reads this from its second set when only the first has a positive epoch. For
// "1:2.0" against "2.0" a non-zero value makes the first newer; with 0 the epochs are taken as
// equal and the versions decide.
int zoldsSetNoPromote(zolds ds, int nopromote) {
    if (!ds)
        return 0;
    int old = ds->nopromote;
    ds->nopromote = nopromote;
    return old;
}
