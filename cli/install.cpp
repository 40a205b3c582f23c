// The install driver ("-i", "-U", "-F"): the operands are globbed, URLs
// fetched into temporary files under the root, each file read as a
// package or else as a manifest of further operands; binary packages fill
// one transaction, source packages are installed after it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/install.h"
#include "core/argv.h"
#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmanifest.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "lib/depends.h"
#include "lib/hdrutil.h"
#include "lib/install.h"
#include "lib/psm.h"
#include "lib/zoldb.h"
#include "lib/zoltag.h"

namespace {

struct TextRelease {
    void operator()(char *s) const { zolFree(s); }
};
using Text = std::unique_ptr<char, TextRelease>;

// One package path: an operand, a manifest's word or a fetched file.
struct Slot {
    std::string path;
    bool fetched = false; // a temporary file, removed at the end
};

// The state of one call of the driver.
struct InstallRun {
    zolts ts = nullptr;
    zolInstallArgs *ia = nullptr;
    zolVSFlags vs = 0;
    int failures = 0;
    // The paths are element keys: their texts must not move while the set
    // holds them, so each slot is allocated once.
    std::vector<std::unique_ptr<Slot>> slots;
    size_t current = 0; // the next slot to read
    int binaries = 0;
    std::vector<std::string> sources;
    // Operands still to be sorted into slots (taken ones are NULL).
    int argc = 0;
    char **argv = nullptr;
    zolRelocation *prefixPair = nullptr;

    ~InstallRun() {
        for (const auto &s : slots)
            if (s->fetched)
                deferredUnlink(s->path.c_str());
        argvFree(argv);
    }
};

bool isRemote(urltype kind) {
    return kind == URL_IS_FTP || kind == URL_IS_HTTP || kind == URL_IS_HTTPS;
}

void globOperands(InstallRun &run, const char **operands) {
    for (const char **op = operands; *op; op++) {
        Text escaped(zolEscapeSpaces(*op));
        int ac = 0;
        char **av = nullptr;
        int rc = zolGlob(escaped.get(), &ac, &av);
        if (rc != 0 || ac == 0) {
            zolLog(ZOLLOG_ERR, _("File not found by glob: %s\n"), *op);
            run.failures++;
            argvFree(av);
            continue;
        }
        argvAppend(&run.argv, av);
        argvFree(av);
        run.argc = argvCount(run.argv);
    }
}

// Fetches url into a temporary file under the root; the slot, or NULL
// after logging the failure.
std::unique_ptr<Slot> fetch(InstallRun &run, const char *url) {
    if (zollogSetMask(0) > ZOLLOG_MASK_DEFAULT)
        fprintf(stdout, _("Retrieving %s\n"), url);
    char *tmp = nullptr;
    if (zolInstallFetch(run.ts, url, &tmp) != 0) {
        zolLog(ZOLLOG_ERR, _("skipping %s - transfer failed\n"), url);
        run.failures++;
        return nullptr;
    }
    auto slot = std::make_unique<Slot>();
    slot->path = tmp;
    slot->fetched = true;
    zolFree(tmp);
    return slot;
}

// Moves every operand left into a slot, fetching URLs.
void sortOperands(InstallRun &run) {
    for (int i = 0; i < run.argc; i++) {
        char *arg = run.argv[i];
        if (!arg)
            continue;
        run.argv[i] = nullptr;
        Text owned(arg);
        if (isRemote(urlClassify(arg))) {
            std::unique_ptr<Slot> slot = fetch(run, arg);
            if (slot)
                run.slots.push_back(std::move(slot));
            continue;
        }
        auto slot = std::make_unique<Slot>();
        slot->path = arg;
        run.slots.push_back(std::move(slot));
    }
}

// 1 when h may be added under freshen: installed under its name, and only
// in older versions.
bool freshenAllows(zolts ts, Header h) {
    const char *name = headerGetString(h, ZOLTAG_NAME);
    if (!name)
        return false;
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, name, 0);
    int installed = 0;
    bool allOlder = true;
    Header old;
    while (mi && (old = zoldbNextIterator(mi)) != nullptr) {
        installed++;
        if (zolVersionCompareHeaders(old, h) >= 0)
            allOlder = false;
    }
    zoldbFreeIterator(mi);
    return installed > 0 && allOlder;
}

enum class Step { Next, Resort, Stop };

// Reads a file that is no package as a manifest of further operands.
Step readManifest(InstallRun &run, const Slot &slot) {
    FD_t fd = Fopen(slot.path.c_str(), "r.fpio");
    if (!fd || Ferror(fd)) {
        zolLog(ZOLLOG_ERR, _("open of %s failed: %s\n"), slot.path.c_str(), Fstrerror(fd));
        if (fd)
            Fclose(fd);
        run.failures++;
        return Step::Next;
    }
    // The vector holds only taken (NULL) slots by now; the words go in
    // their place.
    int rc = zolReadManifest(fd, &run.argc, &run.argv);
    if (rc != 0) {
        zolLog(ZOLLOG_ERR, _("%s: not an zol package (or package manifest): %s\n"),
               slot.path.c_str(), Fstrerror(fd));
        Fclose(fd);
        run.failures++;
        return Step::Next;
    }
    Fclose(fd);
    return Step::Resort;
}

// Adds a binary package; Stop when reading must end.
Step addBinary(InstallRun &run, Header h, const char *key) {
    zolInstallArgs *ia = run.ia;
    if (run.prefixPair) {
        zoltd td = zoltdNew();
        bool one = headerGet(h, ZOLTAG_PREFIXES, td, HEADERGET_MINMEM) && zoltdCount(td) == 1;
        const char *prefix = one ? zoltdNextString(td) : nullptr;
        if (prefix)
            run.prefixPair->oldPath = zolStrdup(prefix);
        zoltdFreeData(td);
        zoltdFree(td);
        if (!prefix) {
            const char *name = headerGetString(h, ZOLTAG_NAME);
            zolLog(ZOLLOG_ERR, _("package %s is not relocatable\n"), name ? name : "");
            run.failures++;
            return Step::Stop;
        }
    }
    if ((ia->installFlags & ZOLINSTALL_FRESHEN) && !freshenAllows(run.ts, h)) {
        if (run.prefixPair)
            run.prefixPair->oldPath = static_cast<char *>(zolFree(run.prefixPair->oldPath));
        return Step::Next;
    }
    int upgrade = (ia->installFlags & ZOLINSTALL_UPGRADE) ? ZOLTS_ADD_UPGRADE : ZOLTS_ADD_INSTALL;
    int rc = zoltsAddInstallElement(run.ts, h, key, upgrade, ia->relocations);
    if (run.prefixPair)
        run.prefixPair->oldPath = static_cast<char *>(zolFree(run.prefixPair->oldPath));
    switch (rc) {
    case ZOLTS_ADD_OK:
        zolLog(ZOLLOG_DEBUG, "\tadded binary package [%d]\n", run.binaries);
        run.binaries++;
        return Step::Next;
    case ZOLTS_ADD_REFUSED:
        // The payload or a file path is refused; the reason is logged.
        zolLog(ZOLLOG_ERR, _("error reading from file %s\n"), key);
        break;
    default:
        break;
    }
    run.failures++;
    return Step::Stop;
}

// Reads the slots from the current one on; Resort when a manifest added
// operands, Stop when reading must end.
Step readSlots(InstallRun &run) {
    for (; run.current < run.slots.size(); run.current++) {
        const Slot &slot = *run.slots[run.current];
        const char *path = slot.path.c_str();
        zolLog(ZOLLOG_DEBUG, "============== %s\n", path);
        const char *key = nullptr;
        urlPath(path, &key);

        FD_t fd = Fopen(path, "r.ufdio");
        if (!fd || Ferror(fd)) {
            zolLog(ZOLLOG_ERR, _("open of %s failed: %s\n"), path, Fstrerror(fd));
            if (fd)
                Fclose(fd);
            run.failures++;
            continue;
        }
        Header h = nullptr;
        zolVSFlags old = zoltsSetVSFlags(run.ts, run.vs);
        zolRC rc = zolReadPackageFile(run.ts, fd, path, &h);
        zoltsSetVSFlags(run.ts, old);
        Fclose(fd);

        // NOTFOUND without a header is no package (perhaps a manifest); with
        // one, a check that could not be made, warned about by the reader.
        if (rc == ZOLRC_NOTFOUND && !h && (zolcliGiFlags & ZOLGI_NOMANIFEST))
            rc = ZOLRC_FAIL;
        // A missing or untrusted key has been warned about; the package
        // still installs.
        if (rc == ZOLRC_FAIL || (rc != ZOLRC_NOTFOUND && !h)) {
            headerFree(h);
            zolLog(ZOLLOG_ERR, _("%s cannot be installed\n"), path);
            run.failures++;
            continue;
        }
        if (rc == ZOLRC_NOTFOUND && !h) {
            Step step = readManifest(run, slot);
            if (step == Step::Resort) {
                run.current++;
                return step;
            }
            continue;
        }
        if (headerIsSource(h)) {
            zolLog(ZOLLOG_DEBUG, "\tadded source package [%d]\n",
                   static_cast<int>(run.sources.size()));
            run.sources.push_back(slot.path);
            headerFree(h);
            continue;
        }
        Step step = addBinary(run, h, key);
        headerFree(h);
        if (step == Step::Stop)
            return step;
    }
    return Step::Next;
}

// The "--prefix" pair: the first pair without an old path, when it has a
// new one.
zolRelocation *findPrefixPair(zolInstallArgs *ia) {
    zolRelocation *r = ia->relocations;
    if (!r)
        return nullptr;
    while (r->oldPath)
        r++;
    return r->newPath ? r : nullptr;
}

} // namespace

int zolRunInstall(zolts ts, zolInstallArgs *ia, const char **argv) {
    if (!argv || !*argv)
        return 0;
    zoltsAddedInstallCount = 0;
    zoltsSetFlags(ts, static_cast<zoltransFlags>(ia->transFlags));

    InstallRun run;
    run.ts = ts;
    run.ia = ia;
    run.prefixPair = findPrefixPair(ia);
    run.vs = zolcliInstallVSFlags(ia);
    // The run re-reads each package for its payload and checks that the
    // header is the one read here.
    zoltsSetVSFlags(ts, run.vs | ZOLVSF_NEEDPAYLOAD);
    zoltsSetNotifyCallback(ts, showProgress,
                           reinterpret_cast<void *>(static_cast<intptr_t>(zolcliNotifyFlags(ia))));

    // A first install into an empty root needs a database to check against
    // and to record in; a test run writes nothing.
    if (!(ia->transFlags & ZOLTRANS_FLAG_TEST))
        zolInstallEnsureDB(ts);
    zolcliProgressCheck(ts, run.vs);
    globOperands(run, argv);
    Step step = Step::Resort;
    while (step == Step::Resort) {
        sortOperands(run);
        if (run.failures)
            break;
        step = readSlots(run);
    }
    zolLog(ZOLLOG_DEBUG, "found %d source and %d binary packages\n",
           static_cast<int>(run.sources.size()), run.binaries);

    if (run.failures == 0) {
        if (run.binaries > 0) {
            int rc = zolCheckOrderRun(ts, ia, run.binaries);
            if (rc < 0)
                run.failures += run.binaries;
            else if (rc > 0)
                run.failures += rc;
        }
        for (const std::string &src : run.sources) {
            zoldbCheckSignals();
            if (ia->transFlags & ZOLTRANS_FLAG_TEST)
                continue;
            if (zolInstallSourceFile(ts, src.c_str(), nullptr, nullptr) != 0)
                run.failures++;
        }
    }
    int failures = run.failures;
    zolcliProgressCheck(nullptr, 0);
    zoltsEmpty(ts);
    return failures;
}
