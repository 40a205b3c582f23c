// Triggers: the scripts one package holds for the installation or erasure
// of another, found through the trigger conditions of the holder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zolmem.h"
#include "lib/psm_internal.h"
#include "lib/script.h"
#include "lib/zoldb.h"
#include "lib/zolds.h"
#include "lib/zoltd_owned.h"

namespace {

// A header's string array, checked for its type; empty when absent.
struct Strings {
    // Owns the array that v points into, so v is valid for as long as this object lives. A wrong
    // type leaves v null and n 0, the same as an absent tag.
    TdPtr td;
    const char *const *v = nullptr;
    uint32_t n = 0;
    Strings(Header h, zolTagVal tag) : td(fetchOwned(h, tag)) {
        if (td && zoltdType(td.get()) == ZOLTYPE_STRING_ARRAY && td->data) {
            v = static_cast<const char *const *>(td->data);
            n = td->count;
        }
    }
    // Null past the end, so an index read from a header can be passed in unchecked.
    const char *at(uint32_t i) const { return i < n ? v[i] : nullptr; }
};

// A header's 32-bit array, checked for its type; empty when absent.
struct Numbers {
    TdPtr td;
    const uint32_t *v = nullptr;
    uint32_t n = 0;
    Numbers(Header h, zolTagVal tag) : td(fetchOwned(h, tag)) {
        if (td && zoltdType(td.get()) == ZOLTYPE_INT32 && td->data) {
            v = static_cast<const uint32_t *>(td->data);
            n = td->count;
        }
    }
};

// Lets the condition set be freed on every return of handleOneTrigger.
struct DsFree {
    void operator()(zolds ds) const { zoldsFree(ds); }
};

} // namespace

// Walks the holder's conditions until one fits the source by name, by sense and by version, then
// runs the script it points to and stops. arg2 is handed on as the script's second number; the
// first is counted here.
int handleOneTrigger(zolpsm psm, Header sourceH, Header triggeredH, int arg2,
                     unsigned char *triggersAlreadyRun, uint32_t nflags) {
    if (!psm || !sourceH || !triggeredH)
        return 0;
    std::unique_ptr<zolds_s, DsFree> trigger(zoldsNew(triggeredH, ZOLTAG_TRIGGERNAME));
    if (!trigger)
        return 0;
    // Trigger conditions compare versions as written, never promoting
    // epochs.
    zoldsSetNoPromote(trigger.get(), 1);
    const char *sourceName = headerGetString(sourceH, ZOLTAG_NAME);
    if (!sourceName)
        return 0;
    int rc = 0;
    zoldsInit(trigger.get());
    while (zoldsNext(trigger.get()) >= 0) {
        int i = zoldsIx(trigger.get());
        const char *name = zoldsN(trigger.get());
        if (!name || std::strcmp(name, sourceName) != 0)
            continue;
        // psm->sense is the event being handled; conditions for other events of the same source
        // are passed over.
        if (!(zoldsFlags(trigger.get()) & psm->sense))
            continue;
        if (!zoldsAnyMatchesDep(sourceH, trigger.get(), 1))
            continue;
        Numbers index(triggeredH, ZOLTAG_TRIGGERINDEX);
        Strings scripts(triggeredH, ZOLTAG_TRIGGERSCRIPTS);
        Strings progs(triggeredH, ZOLTAG_TRIGGERSCRIPTPROG);
        if (!index.v || !scripts.v || !progs.v)
            continue;

        const char *triggeredName = headerGetString(triggeredH, ZOLTAG_NAME);
        int count = zoldbCountPackages(zoltsGetDB(psm->ts), triggeredName ? triggeredName : "");
        // The script's first number is how many instances of the holder are installed, adjusted by
        // the correction: a count of 2 with a correction of -1 gives 1. A failed count, or a sum
        // below 0, fails the trigger, since runScript would silently drop a negative number.
        int arg1 = count < 0 ? -1 : count + psm->countCorrection;
        if (count < 0 || arg1 < 0) {
            rc = ZOLSCRIPT_FAILED;
            break;
        }
        // An index that names no script (a damaged header) runs nothing.
        uint32_t ix = static_cast<uint32_t>(i) < index.n ? index.v[i] : UINT32_MAX;
        if (ix >= scripts.n || ix >= progs.n)
            break;
        bool already = triggersAlreadyRun && ix < nflags && triggersAlreadyRun[ix];
        if (!already) {
            ARGV_t argv = nullptr;
            argvAdd(&argv, progs.at(ix));
            // rc holds 0 or ZOLSCRIPT_FAILED, so the OR keeps a failure. triggerSenseTag needs
            // psm->sense to be a single bit to find the tag.
            rc |= runScript(psm, triggeredH, triggerSenseTag(psm->sense), &argv, scripts.at(ix),
                            arg1, arg2);
            argvFree(argv);
            // Marked after a failed run too, so a later source does not start the same script
            // again.
            if (triggersAlreadyRun && ix < nflags)
                triggersAlreadyRun[ix] = 1;
        }
        // One source and one holder run at most one script.
        break;
    }
    return rc;
}

int runTriggers(zolpsm psm) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    Header h = zolteHeader(psm->te);
    if (!h)
        return ZOLSCRIPT_FAILED;
    const char *name = headerGetString(h, ZOLTAG_NAME);
    int count = name ? zoldbCountPackages(zoltsGetDB(psm->ts), name) : -1;
    int numPackage = count < 0 ? -1 : count + psm->countCorrection;
    // A header without a name also ends here, as its count was set to -1, so name is not null
    // below.
    if (count < 0 || numPackage < 0) {
        headerFree(h);
        return 1;
    }
    int rc = 0;
    int countCorrection = psm->countCorrection;
    // The correction belongs to this element's count and is already in numPackage.
    // handleOneTrigger would add it to the holder's count as well, so it is 0 during the loop.
    // With a count of 2 and a correction of -1, scripts get 1 as second number, while a holder
    // installed once still gets 1 as first.
    psm->countCorrection = 0;
    if (zoldbMatchIterator mi = zoltsInitIterator(psm->ts, ZOLTAG_TRIGGERNAME, name, 0)) {
        while (Header triggeredH = zoldbNextIterator(mi))
            rc |= handleOneTrigger(psm, h, triggeredH, numPackage, nullptr, 0);
        zoldbFreeIterator(mi);
    }
    // Put back for the steps that follow; a return added inside the loop would have to do the
    // same.
    psm->countCorrection = countCorrection;
    headerFree(h);
    return rc;
}

// The roles are turned round: this element holds the triggers and the installed packages are the
// sources. The correction stays in force, since the holder counted in handleOneTrigger is this
// element.
int runImmedTriggers(zolpsm psm) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    Header h = zolteHeader(psm->te);
    if (!h)
        return ZOLSCRIPT_FAILED;
    int rc = 0;
    {
        // The inner block makes these arrays go away before the header is released.
        Strings names(h, ZOLTAG_TRIGGERNAME);
        Numbers index(h, ZOLTAG_TRIGGERINDEX);
        Strings scripts(h, ZOLTAG_TRIGGERSCRIPTS);
        if (names.v && index.v) {
            uint32_t nflags = std::max(index.n, scripts.n);
            // One flag per script number, shared by all the sources below, so a script wanted by
            // several conditions or packages runs once.
            std::vector<unsigned char> ran(nflags, 0);
            // Names and indexes are parallel arrays; if their lengths differ, the surplus is
            // ignored.
            uint32_t n = std::min(names.n, index.n);
            for (uint32_t i = 0; i < n; i++) {
                // Spares the database search when an earlier condition has already run this
                // script.
                if (index.v[i] < nflags && ran[index.v[i]])
                    continue;
                zoldbMatchIterator mi = zoltsInitIterator(psm->ts, ZOLTAG_NAME, names.v[i], 0);
                if (!mi)
                    continue;
                // The number of installed packages of the source's name, passed on as the script's
                // second number.
                int installed = zoldbGetIteratorCount(mi);
                while (Header sourceH = zoldbNextIterator(mi))
                    rc |= handleOneTrigger(psm, sourceH, h, installed, ran.data(), nflags);
                zoldbFreeIterator(mi);
            }
        }
    }
    headerFree(h);
    return rc;
}
