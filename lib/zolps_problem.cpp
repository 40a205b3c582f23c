// One problem: what it is about, its message, and the comparison that
// keeps a problem reported twice from being printed twice.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "core/zolrefcount.h"
#include "lib/zolps.h"

// Holds one problem as a type, optional texts and a number, and turns it into a translated
// message. zolProblemCreate fills the record, and afterwards only the ignored mark and the
// reference count change. What the number means depends on the type: zolProblemString reads it as
// bytes or inodes short, or, for dependency problems, takes zero to mean that the package is
// installed. sameProblem compares two records by type, number and texts, leaving out the key and
// the ignored mark.
struct zolProblem_s {
    // No value means the caller passed NULL, which differs from an empty string: sameText lets a
    // missing text match anything.
    std::optional<std::string> pkgNEVR;
    std::optional<std::string> altNEVR;
    // Borrowed: it is stored and handed back as given, so the caller looks after what it points
    // to.
    const void *key = nullptr;
    zolProblemType type = 0;
    int ignored = 0;
    std::optional<std::string> str;
    uint64_t number = 0;
    // Starts at one, the reference that zolProblemCreate hands to its caller.
    zol::RefCount nrefs{1};
};

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;

std::optional<std::string> optCopy(const char *s) {
    // A std::string must not be built from NULL, so NULL becomes an optional without a value.
    if (!s)
        return std::nullopt;
    return std::string(s);
}

// The pointer belongs to the problem and is valid until the last reference is dropped.
const char *optText(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

// A dependency text starts with its kind letter and a blank ("R foo"); the
// messages show what follows. A shorter text is shown as it is rather than
// read past its end.
const char *afterKind(const char *dnevr) {
    // Counts at most two characters and stops at the terminator: "R foo" yields "foo", and an
    // empty text stays empty.
    size_t n = strnlen(dnevr, 2);
    return dnevr + n;
}

// Rounds up without overflowing for sizes near 2^64.
uint64_t divUp(uint64_t n, uint64_t unit) { return n / unit + (n % unit != 0); }

// A missing text matches every text, so matching is not transitive: "foo" and "bar" both match a
// missing text but not each other.
bool sameText(const std::optional<std::string> &a, const std::optional<std::string> &b) {
    return !a || !b || *a == *b;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy, taken before ap is
    // read.
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminator, so the buffer gets one extra byte, cut off again
        // afterwards. A formatting error gives a negative n and an empty result.
        out.resize((size_t)n + 1);
        vsnprintf(out.data(), out.size(), fmt, aq);
        out.resize((size_t)n);
    }
    va_end(aq);
    return out;
}

} // namespace

zolProblem zolProblemCreate(zolProblemType type, const char *pkgNEVR, const void *key,
                            const char *dn, const char *bn, const char *altNEVR, uint64_t number) {
    auto p = std::make_unique<zolProblem_s>();
    p->type = type;
    p->pkgNEVR = optCopy(pkgNEVR);
    p->altNEVR = optCopy(altNEVR);
    p->key = key;
    p->number = number;
    // With both parts NULL, str keeps no value and the message falls back to "different".
    if (dn || bn) {
        std::string s = dn ? dn : "";
        s += bn ? bn : "";
        p->str = std::move(s);
    }
    return p.release();
}

zolProblem zolProblemLink(zolProblem prob) {
    if (prob)
        prob->nrefs.link(prob, nullptr, false, nullptr);
    return prob;
}

zolProblem zolProblemUnlink(zolProblem prob) {
    // The last reference is left alone here, because dropping it without deleting would leak the
    // problem; only zolProblemFree destroys it.
    if (prob && prob->nrefs.count() > 1)
        prob->nrefs.unlink(prob, nullptr, false, nullptr);
    return nullptr;
}

zolProblem zolProblemFree(zolProblem prob) {
    if (!prob)
        return nullptr;
    // unlink reports the references that remain, so the problem is deleted when none are left.
    if (prob->nrefs.unlink(prob, nullptr, false, nullptr) <= 0)
        delete prob;
    return nullptr;
}

char *zolProblemString(const zolProblem prob) {
    if (!prob)
        return nullptr;
    const char *pkg = prob->pkgNEVR ? prob->pkgNEVR->c_str() : "?pkgNEVR?";
    const char *alt = prob->altNEVR ? prob->altNEVR->c_str() : "? ?altNEVR?";
    const char *str = prob->str ? prob->str->c_str() : "different";
    const char *installed = prob->number == 0 ? _("(installed) ") : "";
    std::string s;
    switch (prob->type) {
    case ZOLPROB_BADARCH:
        s = format(_("package %s is intended for a %s architecture"), pkg, str);
        break;
    case ZOLPROB_BADOS:
        s = format(_("package %s is intended for a %s operating system"), pkg, str);
        break;
    case ZOLPROB_PKG_INSTALLED:
        s = format(_("package %s is already installed"), pkg);
        break;
    case ZOLPROB_BADRELOCATE:
        s = format(_("path %s in package %s is not relocatable"), str, pkg);
        break;
    case ZOLPROB_REQUIRES:
        s = format(_("%s is needed by %s%s"), afterKind(alt), installed, pkg);
        break;
    case ZOLPROB_CONFLICT:
        s = format(_("%s conflicts with %s%s"), afterKind(alt), installed, pkg);
        break;
    case ZOLPROB_NEW_FILE_CONFLICT:
        s = format(_("file %s conflicts between attempted installs of %s and %s"), str, pkg, alt);
        break;
    case ZOLPROB_FILE_CONFLICT:
        s = format(_("file %s from install of %s conflicts with file from package %s"), str, pkg, alt);
        break;
    case ZOLPROB_OLDPACKAGE:
        s = format(_("package %s (which is newer than %s) is already installed"), alt, pkg);
        break;
    case ZOLPROB_DISKSPACE: {
        // Above one MiB the shortage is shown in MiB, else in KiB; either
        // rounded up, so that a shortage never reads as zero.
        bool mega = prob->number > kMiB;
        // Exactly 1048576 bytes still shows as 1024KB, while one byte more shows as 2MB.
        unsigned long long size = divUp(prob->number, mega ? kMiB : kKiB);
        s = format(_("installing package %s needs %llu%cB on the %s filesystem"), pkg, size,
                   mega ? 'M' : 'K', str);
        break;
    }
    case ZOLPROB_DISKNODES:
        s = format(_("installing package %s needs %llu inodes on the %s filesystem"), pkg,
                   (unsigned long long)prob->number, str);
        break;
    default:
        s = format(_("unknown error %d encountered while manipulating package %s"), prob->type, pkg);
        break;
    }
    // The text has to outlive the local string, so the caller gets an allocated copy.
    return zolStrdup(s.c_str());
}

const char *zolProblemGetPkgNEVR(const zolProblem prob) { return prob ? optText(prob->pkgNEVR) : nullptr; }
const char *zolProblemGetAltNEVR(const zolProblem prob) { return prob ? optText(prob->altNEVR) : nullptr; }
const void *zolProblemKey(const zolProblem prob) { return prob ? prob->key : nullptr; }
// NULL gives -1 because 0 is a real type, ZOLPROB_BADARCH.
zolProblemType zolProblemGetType(const zolProblem prob) { return prob ? prob->type : -1; }
const char *zolProblemGetStr(const zolProblem prob) { return prob ? optText(prob->str) : nullptr; }
uint64_t zolProblemGetNumber(const zolProblem prob) { return prob ? prob->number : 0; }
int zolProblemIsIgnored(const zolProblem prob) { return prob ? prob->ignored : 0; }

int zolProblemSetIgnored(zolProblem prob, int ignored) {
    if (!prob)
        return 0;
    // The previous mark is returned, so a caller can put it back later.
    int old = prob->ignored;
    prob->ignored = ignored;
    return old;
}

int sameProblem(const zolProblem a, const zolProblem b) {
    if (!a || !b)
        return 0;
    // The number counts too: two disk shortages on one filesystem that differ in size are
    // different problems.
    if (a->type != b->type || a->number != b->number)
        return 0;
    return sameText(a->pkgNEVR, b->pkgNEVR) && sameText(a->altNEVR, b->altNEVR) &&
           sameText(a->str, b->str);
}
