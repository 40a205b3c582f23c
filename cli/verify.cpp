/*
 * Verifies packages and logs what differs from their headers. The driver prepares the database,
 * the root and the signature flags, then passes the operands to the shared query loop with a
 * per-package function in showPackage. That function runs the dependency, file and script checks
 * the flags ask for and folds their results into 0 or 1. The dependency and script checks borrow
 * the caller's transaction set and leave it empty, so elements queued there beforehand do not
 * survive.
 */
#include "cli/verify.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "cli/query.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/hdrformat.h"
#include "lib/psm.h"
#include "lib/verify.h"
#include "lib/zoldb.h"
#include "lib/zolfi.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts_root.h"

namespace {

// The file-info set of a verification leaves out what no check reads.
constexpr zolfiFlags VERIFY_FI_FLAGS =
    ZOLFI_NOFILECLASS | ZOLFI_NOFILEDEPS | ZOLFI_NOFILELANGS | ZOLFI_NOFILECOLORS;

// The record number of a header that is verified from outside the database.
constexpr int NO_RECORD = -1;

bool verbose() {
    return zollogSetMask(0) > ZOLLOG_UPTO(ZOLLOG_NOTICE);
}

// The table order decides when several bits are set: a file marked as both configuration and
// documentation shows 'c'. The blank for no match keeps the paths aligned.
char attributeChar(zolfileAttrs attrs) {
    static const struct {
        zolfileAttrs bit;
        char c;
    } order[] = {{ZOLFILE_CONFIG, 'c'}, {ZOLFILE_DOC, 'd'},     {ZOLFILE_GHOST, 'g'},
                 {ZOLFILE_LICENSE, 'l'}, {ZOLFILE_PUBKEY, 'P'}, {ZOLFILE_README, 'r'}};
    for (const auto &o : order)
        if (attrs & o.bit)
            return o.c;
    return ' ';
}

// The nine columns S M 5 D L U G T P of a verify line.
std::string columns(int res) {
    // A dot is a check that found no difference or was left out. With only the size and time bits
    // set the result is "S......T."; a '?' for a failed read takes the place of the digest or link
    // letter.
    auto col = [res](int bit, char c) { return (res & bit) ? c : '.'; };
    std::string s;
    s += col(ZOLVERIFY_SIZE, 'S');
    s += col(ZOLVERIFY_MODE, 'M');
    s += (res & ZOLVERIFY_READFAIL) ? '?' : col(ZOLVERIFY_FILEDIGEST, '5');
    s += col(ZOLVERIFY_RDEV, 'D');
    s += (res & ZOLVERIFY_READLINKFAIL) ? '?' : col(ZOLVERIFY_LINKTO, 'L');
    s += col(ZOLVERIFY_USER, 'U');
    s += col(ZOLVERIFY_GROUP, 'G');
    s += col(ZOLVERIFY_MTIME, 'T');
    s += col(ZOLVERIFY_CAPS, 'P');
    return s;
}

} // namespace

int zolVerifyFiles(zolQueryArgs *qva, zolts ts, Header h) {
    // The flags name the checks to run, but zolVerifyFile takes the ones to leave out, so the bits
    // are inverted and then cut down to the file checks.
    int omit = ~qva->flags & ZOLVERIFY_FILE_CHECKS;
    int ec = 0;
    zolfi fi = zolfiNew(ts, h, ZOLTAG_BASENAMES, VERIFY_FI_FLAGS);
    fi = zolfiInit(fi, 0);
    while (zolfiNext(fi) >= 0) {
        zolfileAttrs attrs = zolfiFFlags(fi);
        // Ghost files are skipped unless the attribute filter asks for them.
        if ((attrs & ZOLFILE_GHOST) && !(qva->fileAttrFilter & ZOLFILE_GHOST))
            continue;
        int res = 0;
        int err = 0;
        char ac = attributeChar(attrs);
        if (zolVerifyFile(ts, fi, &res, omit, &err) != 0) {
            // Files that may be absent give neither a line nor a failure unless informational
            // messages are shown.
            bool quiet = (attrs & (ZOLFILE_GHOST | ZOLFILE_MISSINGOK)) != 0;
            if (quiet && !verbose())
                continue;
            std::string line = std::string(_("missing   ")) + ac + " " + zolfiFN(fi);
            // "missing" already says ENOENT, so only other errors, such as a denied permission,
            // add their text.
            if (err != ENOENT) {
                line += " (";
                line += strerror(err);
                line += ")";
            }
            zolLog(ZOLLOG_NOTICE, "%s\n", line.c_str());
            ec = 1;
            continue;
        }
        // Verbose runs also list files that match, as a row of dots, but only a nonzero res makes
        // the package fail.
        if (res != 0 || verbose()) {
            std::string line = columns(res) + "  " + ac + " " + zolfiFN(fi);
            zolLog(ZOLLOG_NOTICE, "%s\n", line.c_str());
        }
        if (res != 0)
            ec = 1;
    }
    zolfiFree(fi);
    return ec;
}

// Adds the header as an install to an empty set and counts the problems the check reports.
// Emptying the set beforehand keeps elements of an earlier package out of the count, and emptying
// it afterwards keeps this one out of the next.
int zolVerifyDependencies(zolQueryArgs *, zolts ts, Header h) {
    zoltsEmpty(ts);
    zoltsAddInstallElement(ts, h, nullptr, ZOLTS_ADD_INSTALL, nullptr);
    zoltsCheck(ts);
    zolps ps = zoltsProblems(ts);
    int n = zolpsNumProblems(ps);
    if (n > 0) {
        const char *errmsg = nullptr;
        char *nevra = headerFormat(h, "%{NEVRA}", &errmsg);
        zolLog(ZOLLOG_NOTICE, _("Unsatisfied dependencies for %s:\n"), nevra ? nevra : "");
        zolFree(nevra);
        zolpsi psi = zolpsInitIterator(ps);
        while (zolpsNextIterator(psi) >= 0) {
            char *text = zolProblemString(zolpsGetProblem(psi));
            zolLog(ZOLLOG_NOTICE, "\t%s\n", text ? text : "");
            zolFree(text);
        }
        zolpsFreeIterator(psi);
    }
    zolpsFree(ps);
    zoltsEmpty(ts);
    return n;
}

// The script runs through an erase element made for the installed header; the set is emptied
// afterwards without being run, so nothing is erased here.
int zolRunVerifyScript(zolQueryArgs *, zolts ts, Header h, FD_t scriptFd) {
    zoltsAddEraseElement(ts, h, NO_RECORD);
    // The new element is looked up as the last one, so nothing may be added to the set between
    // these two calls.
    zolte te = zoltsElement(ts, zoltsNElements(ts) - 1);
    // Stays 1, a failure, when the element is not found or cannot be opened.
    int rc = 1;
    if (te && zolteOpen(te, ts, 0)) {
        if (scriptFd)
            zoltsSetScriptFd(ts, scriptFd);
        zolpsm psm = zolpsmNew(ts, te);
        rc = zolpsmRunScript(psm, ZOLTAG_VERIFYSCRIPT, ZOLTAG_VERIFYSCRIPTPROG);
        zolpsmFree(psm);
        // The caller closes scriptFd soon after this returns, so the set must not keep it.
        if (scriptFd)
            zoltsSetScriptFd(ts, nullptr);
        zolteClose(te, ts, 0);
    }
    zoltsEmpty(ts);
    return rc;
}

int zolShowVerifyPackage(zolQueryArgs *qva, zolts ts, Header h) {
    int ec = 0;
    // A failing package counts once, however many of its dependencies,
    // files or scripts failed.
    if ((qva->flags & ZOLVERIFY_DEPS) && zolVerifyDependencies(qva, ts, h) != 0)
        ec = 1;
    if (qva->flags & ZOLVERIFY_FILES) {
        int rc = zolVerifyFiles(qva, ts, h);
        if (rc != 0)
            ec = rc;
    }
    // Only installed packages run their verify script: the script of a
    // package file, header list or download has been checked by nobody.
    if ((qva->flags & ZOLVERIFY_SCRIPT) && headerHasTag(h, ZOLTAG_VERIFYSCRIPT) &&
        headerGetInstance(h) == 0) {
        const char *errmsg = nullptr;
        char *nevra = headerFormat(h, "%{NEVRA}", &errmsg);
        zolLog(ZOLLOG_WARNING, _("%s: verify script of a package that is not installed skipped\n"),
               nevra ? nevra : "");
        zolFree(nevra);
    } else if ((qva->flags & ZOLVERIFY_SCRIPT) && headerHasTag(h, ZOLTAG_VERIFYSCRIPT)) {
        // The script gets a duplicate, so closing it leaves standard output open for the packages
        // that follow.
        FD_t fdo = fdDup(STDOUT_FILENO);
        int rc = zolRunVerifyScript(qva, ts, h, fdo);
        if (fdo)
            Fclose(fdo);
        if (rc != 0)
            ec = 1;
    }
    return ec;
}

int zolRunVerify(zolts ts, zolQueryArgs *qva, const char **argv) {
    FD_t fdo = fdDup(STDOUT_FILENO);
    // Every index opens before a change of root: none must be looked for
    // inside the new root.
    zoltsOpenDB(ts, O_RDONLY);
    zoldbOpenAll(zoltsGetDB(ts));
    // Neither the callback nor the signature flags have been changed yet, so this early return has
    // none of them to restore.
    if (zoltsEnterRoot(ts) != 0) {
        zolLog(ZOLLOG_ERR, _("Unable to change root directory: %m\n"));
        if (fdo)
            Fclose(fdo);
        return 1;
    }

    // A callback set by the caller is used and left in place; only the default installed here is
    // removed again after the loop.
    bool ownShow = false;
    if (!qva->showPackage) {
        qva->showPackage = reinterpret_cast<void *>(&zolShowVerifyPackage);
        ownShow = true;
    }
    zolVSFlags vsflags = static_cast<zolVSFlags>(zolExpandNumeric("%{?_vsflags_verify}"));
    // The query flags name checks to do, the signature flags checks to skip, so each absent flag
    // adds a "no" bit. Bits are only added here: a check that the macro turns off stays off even
    // when its query flag is set.
    if (!(qva->flags & ZOLVERIFY_DIGEST))
        vsflags |= ZOLVSF_NODIGESTS;
    if (!(qva->flags & ZOLVERIFY_SIGNATURE))
        vsflags |= ZOLVSF_NOSIGNATURES;
    if (!(qva->flags & ZOLVERIFY_HDRCHK))
        vsflags |= ZOLVSF_NOHDRCHK;
    vsflags &= ~ZOLVSF_NEEDPAYLOAD;
    zolVSFlags old = zoltsSetVSFlags(ts, vsflags);

    int ec = zolForEachArgument(ts, qva, argv);

    // The transaction set and qva belong to the caller, so their former flags and callback are put
    // back before returning.
    zoltsSetVSFlags(ts, old);
    if (ownShow)
        qva->showPackage = nullptr;
    zoltsEmpty(ts);
    zoltsLeaveRoot(ts);
    if (fdo)
        Fclose(fdo);
    return ec;
}
