// What the install and erase drivers share: the verify-skip and notify
// flags, the check, ordering and run of a filled set, and source packages.
#include <cstdint>
#include <cstdio>

#include "cli/install.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/psm.h"
#include "lib/transaction.h"
#include "lib/zolps.h"

// Supplies the steps the drivers have in common: building flag words from the parsed options, and
// taking a filled transaction set through dependency check, ordering and run. The verify-skip
// flags start from a macro's number and gain one bit for each of the three skip options, so the
// command line can add to the macro but not take from it. Source packages follow a separate path
// that reads one file without those steps.
zolVSFlags zolcliInstallVSFlags(const zolInstallArgs *ia) {
    // Upgrades and freshens read packages as installs do; only an erase
    // run has flags of its own.
    const char *macro = (ia->installFlags & ZOLINSTALL_ERASE) ? "%{?_vsflags_erase}"
                                                              : "%{?_vsflags_install}";
    auto vs = static_cast<zolVSFlags>(zolExpandNumeric(macro));
    if (ia->verifySkipFlags & ZOLVERIFY_DIGEST)
        vs |= ZOLVSF_NODIGESTS;
    if (ia->verifySkipFlags & ZOLVERIFY_SIGNATURE)
        vs |= ZOLVSF_NOSIGNATURES;
    if (ia->verifySkipFlags & ZOLVERIFY_HDRCHK)
        vs |= ZOLVSF_NOHDRCHK;
    return vs;
}

int zolcliNotifyFlags(const zolInstallArgs *ia) {
    int flags = ia->installFlags & (ZOLINSTALL_PERCENT | ZOLINSTALL_HASH);
    if (zollogSetMask(0) > ZOLLOG_MASK_DEFAULT)
        flags |= ZOLINSTALL_LABEL;
    return flags;
}

int zolCheckOrderRun(zolts ts, zolInstallArgs *ia, int n) {
    bool erase = (ia->installFlags & ZOLINSTALL_ERASE) != 0;
    bool stopped = false;
    int rc = 0;

    if (!(ia->installFlags & ZOLINSTALL_NODEPS)) {
        if (zoltsCheck(ts) != 0) {
            rc = n;
            stopped = true;
        } else {
            zolps ps = zoltsProblems(ts);
            if (zolpsNumProblems(ps) > 0) {
                zolLog(ZOLLOG_ERR, _("Failed dependencies:\n"));
                zolpsPrint(nullptr, ps);
                rc = n;
                stopped = true;
            }
            zolpsFree(ps);
        }
    }
    // An erase is ordered even after a failed check, whereas an install set is then left alone; in
    // both cases stopped still prevents the run below.
    if (!(ia->installFlags & ZOLINSTALL_NOORDER) && (erase || !stopped)) {
        if (zoltsOrder(ts) != 0) {
            rc = n;
            stopped = true;
        }
    }
    if (n == 0 || stopped)
        return rc;

    zolprobFilterFlags filter = static_cast<zolprobFilterFlags>(ia->probFilter);
    if (erase) {
        zolLog(ZOLLOG_DEBUG, "erasing packages\n");
        // An erase run honours just the two disk-space bits; whatever else is in probFilter is
        // dropped here.
        filter &= (ZOLPROB_FILTER_DISKSPACE | ZOLPROB_FILTER_DISKNODES);
    } else {
        zolLog(ZOLLOG_DEBUG, "installing binary packages\n");
    }
    zoltsClean(ts);
    rc = zoltsRun(ts, nullptr, filter);

    zolps ps = zoltsProblems(ts);
    // An install reports problems just for a positive result, on stderr; an erase reports them
    // whatever rc is.
    if (zolpsNumProblems(ps) > 0 && (erase || rc > 0))
        zolpsPrint(erase ? nullptr : stderr, ps);
    zolpsFree(ps);
    return rc;
}

int zolInstallSourceFile(zolts ts, const char *path, char **specFile, char **cookie) {
    FD_t fd = Fopen(path, "r.ufdio");
    if (!fd || Ferror(fd)) {
        zolLog(ZOLLOG_ERR, _("cannot open %s: %s\n"), path, Fstrerror(fd));
        if (fd)
            Fclose(fd);
        return 1;
    }
    if (specFile && zollogSetMask(0) > ZOLLOG_MASK_DEFAULT)
        fprintf(stdout, _("Installing %s\n"), path);

    zolVSFlags old = zoltsVSFlags(ts);
    // The payload bit is added for this read when the caller wants the spec path; the old flags go
    // back before rc is examined, so a failure leaves them unchanged too.
    if (specFile)
        zoltsSetVSFlags(ts, old | ZOLVSF_NEEDPAYLOAD);
    zolRC rc = zolInstallSourcePackage(ts, fd, specFile, cookie);
    if (specFile)
        zoltsSetVSFlags(ts, old);
    if (rc != ZOLRC_OK) {
        zolLog(ZOLLOG_ERR, _("%s cannot be installed\n"), path);
        // Clearing the pointers after the free keeps the caller from using or freeing the strings
        // of a failed install.
        if (specFile)
            *specFile = static_cast<char *>(zolFree(*specFile));
        if (cookie)
            *cookie = static_cast<char *>(zolFree(*cookie));
    }
    Fclose(fd);
    return rc != ZOLRC_OK ? 1 : 0;
}
