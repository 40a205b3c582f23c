// The erase driver ("-e"): each operand is a package label looked up in
// the database; its matches become erase elements of one transaction.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/install.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/hdrformat.h"
#include "lib/install.h"
#include "lib/zoldb.h"
#include "lib/zoltag.h"

namespace {

// Turns each operand of an erase command into the installed headers it matches and queues those
// headers in the transaction set. Flags and the progress callback go onto the set first, then the
// operands are looked up one at a time, and zolCheckOrderRun acts on the filled set if the failure
// count is still 0. The two releaser types tie headers and C strings to unique_ptr, so the early
// continues in the loop need no cleanup.
struct HeaderRelease {
    void operator()(headerToken_s *h) const { headerFree(h); }
};
using HeaderRef = std::unique_ptr<headerToken_s, HeaderRelease>;

struct TextRelease {
    void operator()(char *s) const { zolFree(s); }
};
using Text = std::unique_ptr<char, TextRelease>;

// The listing format of ambiguous names, with its newline.
Text listingFormat() {
    Text fmt(zolExpand("%{?_query_all_fmt}\n", nullptr));
    // When the macro is undefined the expansion is the newline alone, length 1, so the built-in
    // format takes over; a one-character format gives length 2 and is kept.
    if (!fmt || strlen(fmt.get()) < 2)
        fmt.reset(zolStrdup("%{nvra}\n"));
    return fmt;
}

// Every installed header matching the label, in one walk of the index.
std::vector<HeaderRef> lookUp(zolts ts, const char *label) {
    std::vector<HeaderRef> found;
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLDBI_LABEL, label, 0);
    Header h;
    // The extra reference keeps each header usable after the iterator is freed; the caller needs
    // the whole match count before it may queue one.
    while (mi && (h = zoldbNextIterator(mi)) != nullptr)
        found.emplace_back(headerLink(h));
    zoldbFreeIterator(mi);
    return found;
}

} // namespace

int zolRunErase(zolts ts, zolInstallArgs *ia, const char **argv) {
    if (!argv || !*argv)
        return 0;
    zoltsSetVSFlags(ts, zolcliInstallVSFlags(ia));
    ia->transFlags |= ZOLTRANS_FLAG_NOSUGGEST;
    zoltsSetFlags(ts, static_cast<zoltransFlags>(ia->transFlags));
    zoltsSetNotifyCallback(ts, showProgress,
                           reinterpret_cast<void *>(static_cast<intptr_t>(zolcliNotifyFlags(ia))));
    Text fmt = listingFormat();
    if (!(ia->transFlags & ZOLTRANS_FLAG_TEST))
        zolInstallEnsureDB(ts);

    int failures = 0;
    int packages = 0;
    for (const char **arg = argv; *arg; arg++) {
        std::vector<HeaderRef> matches = lookUp(ts, *arg);
        if (matches.empty()) {
            zolLog(ZOLLOG_ERR, _("package %s is not installed\n"), *arg);
            failures++;
            continue;
        }
        if (matches.size() > 1 && !(ia->installFlags & ZOLINSTALL_ALLMATCHES)) {
            zolLog(ZOLLOG_ERR, _("\"%s\" specifies multiple packages:\n"), *arg);
            failures++;
            for (const HeaderRef &h : matches) {
                const char *err = nullptr;
                Text line(headerFormat(h.get(), fmt.get(), &err));
                zolLog(ZOLLOG_NOTICE, "  %s", line ? line.get() : "\n");
            }
            continue;
        }
        for (const HeaderRef &h : matches) {
            if (zoltsAddEraseElement(ts, h.get(), -1) == 0)
                packages++;
        }
    }

    int rc = failures;
    // One bad operand stops the whole erase: with "a b" and b not installed, a is queued, failures
    // is 1, the run is skipped and 1 is returned.
    if (failures == 0)
        rc = zolCheckOrderRun(ts, ia, packages);
    zoltsEmpty(ts);
    return rc;
}
