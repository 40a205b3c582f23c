// Dependency decisions: EVR parsing, the overlap of two version ranges,
// the searches of sorted sets, merging, and matching a header's provides.
#include <cstring>
#include <string>

#include "lib/zolds.h"
#include "lib/zolds_internal.h"
#include "lib/zolvercmp.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An epoch is a run of digits: positive when any digit is not 0 (no
// number is made of it, so a huge epoch cannot overflow).
bool positiveEpoch(const char *e) {
    for (; *e; e++)
        if (*e != '0')
            return true;
    return false;
}

bool nonEmpty(const char *s) { return s && *s; }

// Orders two flag words without the overflow a subtraction would risk.
int compareFlags(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Whether the current entry has a version range: comparison bits and a
// non-empty EVR, in a set that has both arrays.
bool hasRange(const zolds ds) {
    if (!ds->EVR || !ds->Flags)
        return false;
    if (!(ds->flagsAt(ds->i) & ZOLSENSE_SENSEMASK))
        return false;
    return nonEmpty(ds->evrAt(ds->i));
}

// ods's current entry against ds's entry j, in the order of a set sorted
// by (name, EVR, flags).
int compareEntry(const zolds ods, const zolds ds, int j) {
    int c = strcmp(ods->N[(size_t)ods->i].c_str(), ds->N[(size_t)j].c_str());
    if (c == 0 && ods->EVR && ds->EVR)
        c = strcmp(ods->evrAt(ods->i), ds->evrAt(j));
    if (c == 0 && ods->Flags && ds->Flags)
        c = compareFlags(ods->flagsAt(ods->i), ds->flagsAt(j));
    return c;
}

// A target made from ods's first entry, with the packed arrays a merge
// keeps: a source without EVRs or flags contributes empty EVRs and no
// sense, so the target always has both.
zolds firstEntryCopy(const zolds ods) {
    zolds ds = zoldsCreateOf(ods->kind);
    ds->N.push_back(ods->N[0]);
    ds->EVR.emplace(1, ods->EVR ? (*ods->EVR)[0] : std::string());
    ds->Flags.emplace(1, ods->flagsAt(0));
    ds->i = ods->i;
    ds->l = ods->l;
    ds->u = ods->u;
    ds->nopromote = ods->nopromote;
    return ds;
}

} // namespace

void parseEVR(char *evr, const char **ep, const char **vp, const char **rp) {
    const char *epoch = nullptr;
    const char *version;
    const char *release = nullptr;
    char *s = evr;
    while (isDigit(*s))
        s++;
    char *se = strrchr(s, '-');
    if (*s == ':') {
        epoch = evr;
        *s++ = '\0';
        version = s;
        if (*epoch == '\0')
            epoch = "0";
    } else {
        version = evr;
    }
    if (se) {
        *se++ = '\0';
        release = se;
    }
    if (ep)
        *ep = epoch;
    if (vp)
        *vp = version;
    if (rp)
        *rp = release;
}

int zoldsCompare(const zolds A, const zolds B) {
    if (!A || !B || !A->valid() || !B->valid())
        return 0;
    if (A->N[(size_t)A->i] != B->N[(size_t)B->i])
        return 0;
    // An unversioned side overlaps every version of the same name.
    if (!hasRange(A) || !hasRange(B))
        return 1;

    std::string aEVR = A->evrAt(A->i), bEVR = B->evrAt(B->i);
    const char *aE, *aV, *aR, *bE, *bV, *bR;
    parseEVR(aEVR.data(), &aE, &aV, &aR);
    parseEVR(bEVR.data(), &bE, &bV, &bR);

    int sense = 0;
    if (nonEmpty(aE) && nonEmpty(bE))
        sense = zolVersionCompare(aE, bE);
    else if (nonEmpty(aE) && positiveEpoch(aE))
        sense = B->nopromote ? 1 : 0; // else A's epoch is assumed for B
    else if (nonEmpty(bE) && positiveEpoch(bE))
        sense = -1;
    if (sense == 0) {
        sense = zolVersionCompare(aV, bV);
        if (sense == 0 && nonEmpty(aR) && nonEmpty(bR))
            sense = zolVersionCompare(aR, bR);
    }

    uint32_t aF = A->flagsAt(A->i), bF = B->flagsAt(B->i);
    if (sense < 0)
        return (aF & ZOLSENSE_GREATER) || (bF & ZOLSENSE_LESS) ? 1 : 0;
    if (sense > 0)
        return (aF & ZOLSENSE_LESS) || (bF & ZOLSENSE_GREATER) ? 1 : 0;
    for (uint32_t sign : {ZOLSENSE_EQUAL, ZOLSENSE_LESS, ZOLSENSE_GREATER})
        if ((aF & sign) && (bF & sign))
            return 1;
    return 0;
}

int zoldsFind(zolds ds, const zolds ods) {
    if (!ds || !ods || !ods->valid())
        return -1;
    int l = 0, u = ds->count();
    while (l < u) {
        int probe = l + (u - l) / 2;
        zoldsMoveTo(ds, probe);
        int c = compareEntry(ods, ds, probe);
        if (c < 0) {
            u = probe;
        } else if (c > 0) {
            l = probe + 1;
        } else {
            ds->l = l;
            ds->u = u;
            return probe;
        }
    }
    ds->l = l;
    ds->u = u;
    return -1;
}

int zoldsSearch(zolds ds, const zolds ods) {
    if (!ds || !ods || !ods->valid())
        return -1;
    const std::string &name = ods->N[(size_t)ods->i];
    int l = 0, u = ds->count();
    bool hit = false;
    while (l < u) {
        int probe = l + (u - l) / 2;
        int c = name.compare(ds->N[(size_t)probe]);
        if (c < 0) {
            u = probe;
        } else if (c > 0) {
            l = probe + 1;
        } else {
            // Widen to the run of entries with this name.
            l = probe;
            while (l > 0 && ds->N[(size_t)l - 1] == name)
                l--;
            u = probe + 1;
            while (u < ds->count() && ds->N[(size_t)u] == name)
                u++;
            hit = true;
            break;
        }
    }
    if (!hit)
        return -1;
    ds->l = l;
    ds->u = u;
    int save = ds->i;
    for (int j = l; j < u; j++) {
        zoldsMoveTo(ds, j);
        if (zoldsCompare(ods, ds))
            return j;
    }
    zoldsMoveTo(ds, save);
    return -1;
}

int zoldsMerge(zolds *dsp, zolds ods) {
    if (!dsp || !ods)
        return -1;
    if (ods->count() == 0)
        return 0;
    if (!*dsp)
        *dsp = firstEntryCopy(ods);
    zolds ds = *dsp;

    int save = ods->i;
    zoldsInit(ods);
    while (zoldsNext(ods) >= 0) {
        if (zoldsFind(ds, ods) >= 0)
            continue;
        size_t at = (size_t)ds->u;
        int old = ds->count();
        ds->N.insert(ds->N.begin() + (ptrdiff_t)at, ods->N[(size_t)ods->i]);
        ds->EVR->insert(ds->EVR->begin() + (ptrdiff_t)at, ods->EVR ? ods->evrAt(ods->i) : "");
        ds->Flags->insert(ds->Flags->begin() + (ptrdiff_t)at, ods->flagsAt(ods->i));
        // Colours and file references do not survive a merge; a target
        // that had them (one made by zoldsNew) keeps them aligned.
        if (!ds->Color.empty())
            ds->Color.insert(ds->Color.begin() + (ptrdiff_t)at, 0);
        if (!ds->Refs.empty())
            ds->Refs.insert(ds->Refs.begin() + (ptrdiff_t)at, 0);
        zoldsMoveTo(ds, old);
    }
    zoldsMoveTo(ods, save);
    return 0;
}

int zoldsAnyMatchesDep(const Header h, const zolds req, int nopromote) {
    if (!req || !req->valid())
        return 0;
    if (!hasRange(req))
        return 1;
    zolds provides = zoldsNew(h, ZOLTAG_PROVIDENAME);
    if (!provides)
        return 0;
    int result = 0;
    if (!provides->EVR) {
        result = 1;
    } else {
        if (nopromote)
            zoldsSetNoPromote(provides, nopromote);
        const std::string &name = req->N[(size_t)req->i];
        zoldsInit(provides);
        while (zoldsNext(provides) >= 0) {
            if (provides->N[(size_t)provides->i] != name)
                continue;
            if (zoldsCompare(provides, req)) {
                result = 1;
                break;
            }
        }
    }
    zoldsFree(provides);
    return result;
}

int zoldsNVRMatchesDep(const Header h, const zolds req, int nopromote) {
    if (!req || !req->valid())
        return 0;
    if (!hasRange(req))
        return 1;
    zolds pkg = zoldsThis(h, ZOLTAG_PROVIDENAME, ZOLSENSE_EQUAL);
    if (!pkg)
        return 0;
    if (nopromote)
        zoldsSetNoPromote(pkg, nopromote);
    int result = zoldsCompare(pkg, req);
    zoldsFree(pkg);
    return result;
}
