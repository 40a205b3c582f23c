// Problem sets: appending, the iterator, marking problems a caller has
// accepted, and printing each distinct problem once.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/zolmem.h"
#include "core/zolrefcount.h"
#include "lib/zolps.h"
#include "lib/zolps_internal.h"

struct zolps_s {
    std::vector<zolProblem> probs;
    int alloced = 0;
    zol::RefCount nrefs{1};
};

struct zolpsi_s {
    zolps ps = nullptr;
    int ix = -1;
};

namespace {

constexpr int kFirstSlots = 2;

int count(const zolps ps) { return ps ? (int)ps->probs.size() : 0; }

bool sameStr(const char *a, const char *b) {
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

// Duplicate detection for printing. Two problems are the same when type
// and number agree and each of package, alternative and text agrees
// wherever both have it; a missing field matches anything. Every problem
// is entered under the eight ways of leaving fields out of its key, and a
// later problem looks itself up with the fields it lacks left out and,
// for each field it has, either its value or "absent": a handful of hash
// look-ups per problem instead of a comparison with every earlier one.
class SeenProblems {
public:
    bool seen(const zolProblem p) const {
        Fields f = fields(p);
        unsigned concrete = 0;
        for (unsigned i = 0; i < kFields; i++)
            if (f[i])
                concrete |= 1u << i;
        // Each concrete field may match a value or an absence.
        for (unsigned choice = concrete;; choice = (choice - 1) & concrete) {
            Fields probe = f;
            for (unsigned i = 0; i < kFields; i++)
                if ((concrete & (1u << i)) && !(choice & (1u << i)))
                    probe[i] = nullptr;
            if (keys_.count(key(p, concrete, probe)))
                return true;
            if (choice == 0)
                break;
        }
        return false;
    }

    void add(const zolProblem p) {
        Fields f = fields(p);
        for (unsigned mask = 0; mask < (1u << kFields); mask++)
            keys_.insert(key(p, mask, f));
    }

private:
    static constexpr unsigned kFields = 3;
    using Fields = std::array<const char *, kFields>;

    static Fields fields(const zolProblem p) {
        return {zolProblemGetPkgNEVR(p), zolProblemGetAltNEVR(p), zolProblemGetStr(p)};
    }

    static void putRaw(std::string &k, const void *v, size_t n) {
        k.append(static_cast<const char *>(v), n);
    }

    // Type, number, which fields take part, then each taking part as
    // "absent" or its length and bytes.
    static std::string key(const zolProblem p, unsigned mask, const Fields &f) {
        std::string k;
        int type = zolProblemGetType(p);
        uint64_t number = zolProblemGetNumber(p);
        putRaw(k, &type, sizeof(type));
        putRaw(k, &number, sizeof(number));
        k.push_back((char)mask);
        for (unsigned i = 0; i < kFields; i++) {
            if (!(mask & (1u << i)))
                continue;
            if (!f[i]) {
                k.push_back('\0');
                continue;
            }
            k.push_back('\1');
            uint64_t n = strlen(f[i]);
            putRaw(k, &n, sizeof(n));
            k.append(f[i], (size_t)n);
        }
        return k;
    }

    std::unordered_set<std::string> keys_;
};

} // namespace

zolps zolpsCreate() { return std::make_unique<zolps_s>().release(); }

zolps zolpsLink(zolps ps) {
    if (ps)
        ps->nrefs.link(ps, nullptr, false, nullptr);
    return ps;
}

zolps zolpsUnlink(zolps ps) {
    if (ps && ps->nrefs.count() > 1)
        ps->nrefs.unlink(ps, nullptr, false, nullptr);
    return nullptr;
}

zolps zolpsFree(zolps ps) {
    if (!ps)
        return nullptr;
    if (ps->nrefs.unlink(ps, nullptr, false, nullptr) > 0)
        return nullptr;
    for (zolProblem p : ps->probs)
        zolProblemFree(p);
    delete ps;
    return nullptr;
}

int zolpsNumProblems(const zolps ps) { return count(ps); }

int zolpsSlots(const zolps ps) { return ps ? ps->alloced : 0; }

int zolpsAppendProblem(zolps ps, zolProblem prob) {
    if (!ps || !prob)
        return -1;
    if ((int)ps->probs.size() == ps->alloced) {
        ps->alloced = ps->alloced ? ps->alloced * 2 : kFirstSlots;
        ps->probs.reserve((size_t)ps->alloced);
    }
    ps->probs.push_back(zolProblemLink(prob));
    return (int)ps->probs.size() - 1;
}

void zolpsAppend(zolps ps, zolProblemType type, const char *pkgNEVR, const void *key,
                 const char *dn, const char *bn, const char *altNEVR, uint64_t number) {
    if (!ps)
        return;
    zolProblem p = zolProblemCreate(type, pkgNEVR, key, dn, bn, altNEVR, number);
    zolpsAppendProblem(ps, p);
    zolProblemFree(p);
}

int zolpsTrim(zolps ps, const zolps filter) {
    int n = count(ps);
    if (n == 0)
        return 0;
    if (!filter)
        return 1;
    int nf = count(filter);
    int t = 0;
    bool gotProblems = false;
    for (int f = 0; f < nf; f++) {
        zolProblem fp = filter->probs[(size_t)f];
        if (!zolProblemIsIgnored(fp))
            continue;
        while (t < n) {
            zolProblem tp = ps->probs[(size_t)t];
            if (zolProblemGetType(fp) == zolProblemGetType(tp) &&
                zolProblemKey(fp) == zolProblemKey(tp) &&
                sameStr(zolProblemGetStr(fp), zolProblemGetStr(tp)))
                break;
            t++;
            gotProblems = true;
        }
        if (t == n)
            break;
        zolProblemSetIgnored(ps->probs[(size_t)t], zolProblemIsIgnored(fp));
        t++;
    }
    if (t < n)
        gotProblems = true;
    return gotProblems ? 1 : 0;
}

void zolpsPrint(FILE *fp, const zolps ps) {
    if (count(ps) == 0)
        return;
    if (!fp)
        fp = stderr;
    SeenProblems seen;
    for (zolProblem p : ps->probs) {
        bool skip = zolProblemIsIgnored(p) || seen.seen(p);
        seen.add(p);
        if (skip)
            continue;
        char *msg = zolProblemString(p);
        fprintf(fp, "\t%s\n", msg);
        zolFree(msg);
    }
}

zolpsi zolpsInitIterator(zolps ps) {
    if (!ps)
        return nullptr;
    auto psi = std::make_unique<zolpsi_s>();
    psi->ps = zolpsLink(ps);
    return psi.release();
}

int zolpsNextIterator(zolpsi psi) {
    if (!psi)
        return -1;
    if (++psi->ix < count(psi->ps))
        return psi->ix;
    psi->ix = -1;
    return -1;
}

zolProblem zolpsGetProblem(const zolpsi psi) {
    if (!psi || psi->ix < 0 || psi->ix >= count(psi->ps))
        return nullptr;
    return psi->ps->probs[(size_t)psi->ix];
}

zolpsi zolpsFreeIterator(zolpsi psi) {
    if (!psi)
        return nullptr;
    zolpsFree(psi->ps);
    delete psi;
    return nullptr;
}
