// Problem sets: appending, the iterator, marking problems a caller has
// accepted, and printing each distinct problem once.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
// wherever both have it; a missing field matches anything. A problem that
// has the fields C looks for an earlier one in an index keyed by the
// fields C only (values, or "absent" for an earlier problem that lacks
// one): a few hash look-ups per problem instead of a comparison with
// every earlier one. Each of the eight possible C gets its index when a
// problem first needs it, from the problems seen so far, and is kept up to
// date from then on. Candidates found by hash are confirmed with
// sameProblem, so a collision can never hide a problem from the user.
class SeenProblems {
public:
    bool seen(const zolProblem p) {
        Fields f = fields(p);
        unsigned concrete = f.present;
        Index &ix = index(concrete);
        // Each concrete field may match a value or an absence.
        for (unsigned choice = concrete;; choice = (choice - 1) & concrete) {
            auto it = ix.find(key(f, concrete, choice));
            if (it != ix.end())
                for (zolProblem q : it->second)
                    if (sameProblem(p, q))
                        return true;
            if (choice == 0)
                break;
        }
        return false;
    }

    void add(const zolProblem p) {
        list_.push_back(p);
        Fields f = fields(p);
        for (unsigned mask = 0; mask < kMasks; mask++)
            if (active_[mask])
                insert(indexes_[mask], mask, f, p);
    }

private:
    static constexpr unsigned kFields = 3;
    static constexpr unsigned kMasks = 1u << kFields;
    struct Fields {
        int type;
        uint64_t number;
        std::array<const char *, kFields> text;
        std::array<size_t, kFields> hash;
        unsigned present;
    };
    using Index = std::unordered_map<size_t, std::vector<zolProblem>>;

    static Fields fields(const zolProblem p) {
        Fields f{zolProblemGetType(p), zolProblemGetNumber(p),
                 {zolProblemGetPkgNEVR(p), zolProblemGetAltNEVR(p), zolProblemGetStr(p)}, {}, 0};
        for (unsigned i = 0; i < kFields; i++) {
            if (!f.text[i])
                continue;
            f.hash[i] = std::hash<std::string_view>()(f.text[i]);
            f.present |= 1u << i;
        }
        return f;
    }

    static size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

    // The hash of type, number and, of the fields in mask, which are
    // present (present) and their values.
    static size_t key(const Fields &f, unsigned mask, unsigned present) {
        size_t h = mix(std::hash<int>()(f.type), std::hash<uint64_t>()(f.number));
        h = mix(h, mask | (present << kFields));
        for (unsigned i = 0; i < kFields; i++)
            if (present & (1u << i))
                h = mix(h, f.hash[i]);
        return h;
    }

    static bool sameKey(const Fields &a, const Fields &b, unsigned mask) {
        if (a.type != b.type || a.number != b.number || (a.present & mask) != (b.present & mask))
            return false;
        for (unsigned i = 0; i < kFields; i++)
            if ((mask & a.present & (1u << i)) && strcmp(a.text[i], b.text[i]) != 0)
                return false;
        return true;
    }

    // One problem per distinct key is enough to answer look-ups.
    static void insert(Index &ix, unsigned mask, const Fields &f, zolProblem p) {
        std::vector<zolProblem> &b = ix[key(f, mask, f.present & mask)];
        for (zolProblem q : b)
            if (sameKey(fields(q), f, mask))
                return;
        b.push_back(p);
    }

    Index &index(unsigned mask) {
        if (!active_[mask]) {
            active_[mask] = true;
            indexes_[mask].reserve(list_.size());
            for (zolProblem q : list_)
                insert(indexes_[mask], mask, fields(q), q);
        }
        return indexes_[mask];
    }

    std::vector<zolProblem> list_;
    std::array<bool, kMasks> active_{};
    std::array<Index, kMasks> indexes_;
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
