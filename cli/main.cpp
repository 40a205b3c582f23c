// zol_s: the console package manager. main turns the command line into one
// major mode, refuses every option that does not fit it, starts the
// optional output pipe and dispatches.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/types.h>

#include "cli/install.h"
#include "cli/query.h"
#include "cli/sign.h"
#include "cli/verify.h"
#include "cli/zolcli.h"
#include "cli/zolcli_macros.h"
#include "core/zolintl.h"
#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolpipe.h"
#include "core/zolrc.h"
#include "lib/fstable.h"
#include "lib/signing.h"
#include "lib/zolts.h"
#include "spec/zolspec.h"

namespace {

// Runs one console command from argument vector to exit status. Option parsing fills global
// records; resolveMode reduces them to a single mode, checkOptions rejects options that do not
// suit it, and dispatch hands the remaining operands to the driver for that mode. The order
// matters: the configuration is read before dispatch because dispatch expands macros, and signing
// and the output pipe are prepared before the transaction set exists. A failed preparation skips
// dispatch but still goes through the common cleanup. Mode values are compared whole, not combined
// as bits.
enum Mode : int {
    MODE_NONE = 0,
    MODE_QUERY = 1,
    MODE_INSTALL = 2,
    MODE_ERASE = 4,
    MODE_VERIFY = 8,
    MODE_CHECKSIG = 64,
    MODE_RESIGN = 128,
    MODE_INITDB = 1024,
    MODE_REBUILDDB = 4096,
    MODE_VERIFYDB = 8192,
};

bool isOneOf(int mode, std::initializer_list<int> modes) {
    for (int m : modes)
        if (mode == m)
            return true;
    return false;
}

void resolveMode(int &mode) {
    zolQueryArgs &qva = zolcliQueryArgs;
    zolInstallArgs &ia = zolcliInstallArgs;
    // The blocks run in order of precedence, and each acts just on the modes it may still change.
    // With --rebuilddb and -q together, the mode becomes MODE_REBUILDDB here and the later blocks
    // pass it by, so the query letter has no effect.
    if (mode == MODE_NONE) {
        if (zolcliDbModes[0])
            mode = MODE_INITDB;
        else if (zolcliDbModes[1])
            mode = MODE_REBUILDDB;
        else if (zolcliDbModes[2])
            mode = MODE_VERIFYDB;
    }
    // A mode preset from the program name can still move between query and verify: zolquery with
    // -V arrives as MODE_QUERY with letter 'V' and leaves as MODE_VERIFY.
    if (isOneOf(mode, {MODE_NONE, MODE_QUERY, MODE_VERIFY})) {
        if (qva.mode == 'V')
            mode = MODE_VERIFY;
        else if (qva.mode == 'q')
            mode = MODE_QUERY;
        if (qva.sourceCount > 2)
            zolcliArgError(_("one type of query/verify may be performed at a time"));
    }
    // -qi also sets the install bit while parsing; it stays a query because the mode is already
    // MODE_QUERY by the time this block is reached.
    if (isOneOf(mode, {MODE_NONE, MODE_INSTALL, MODE_ERASE})) {
        int installing = ia.installFlags & ZOLINSTALL_ANY_INSTALL;
        int erasing = ia.installFlags & ZOLINSTALL_ERASE;
        if (installing && erasing)
            zolcliArgError(_("only one major mode may be specified"));
        if (installing)
            mode = MODE_INSTALL;
        else if (erasing)
            mode = MODE_ERASE;
    }
    // Deleting signatures shares the resign mode, and sign tells the two apart: 1 for 'A' and 'R',
    // which makes main prepare for signing, 0 for 'D'. With no letter sign is cleared too, so a
    // lone --sign does not start signing.
    if (isOneOf(mode, {MODE_NONE, MODE_CHECKSIG, MODE_RESIGN})) {
        switch (qva.mode) {
        case 'I':
        case 'K':
            mode = MODE_CHECKSIG;
            qva.sign = 0;
            break;
        case 'A':
        case 'R':
            mode = MODE_RESIGN;
            qva.sign = 1;
            break;
        case 'D':
            mode = MODE_RESIGN;
            qva.sign = 0;
            break;
        case 0:
            qva.sign = 0;
            break;
        default:
            break;
        }
    }
}

// Every option that does not fit the mode is an argument error, in this
// order.
void checkOptions(int mode) {
    const zolInstallArgs &ia = zolcliInstallArgs;
    bool install = mode == MODE_INSTALL;
    bool installOrErase = install || mode == MODE_ERASE;
    // Verify joins install and erase for some checks because names such as --noscripts and
    // --nodeps are shared: the install callback sets its bits for them even on a verify run, and a
    // stricter test would refuse --verify --noscripts.
    bool changesOrVerifies = installOrErase || mode == MODE_VERIFY;

    // --force sets both bits tested here, so -e --force is refused by this first test.
    if ((ia.probFilter & (ZOLPROB_FILTER_REPLACEPKG | ZOLPROB_FILTER_OLDPACKAGE)) && !install)
        zolcliArgError(_("only installation, upgrading, rmsource and rmspec may be forced"));
    if ((ia.probFilter & ZOLPROB_FILTER_FORCERELOCATE) && !install)
        zolcliArgError(_("files may only be relocated during package installation"));
    // prepareInstall replaces the relocation list with one entry for the prefix, so the two could
    // not both take effect.
    if (ia.relocations && ia.prefix)
        zolcliArgError(_("cannot use --prefix with --relocate or --excludepath"));
    if (ia.relocations && !install)
        zolcliArgError(_("--relocate and --excludepath may only be used when installing new packages"));
    if (ia.prefix && !install)
        zolcliArgError(_("--prefix may only be used when installing new packages"));
    if (ia.prefix && ia.prefix[0] != '/')
        zolcliArgError(_("arguments to --prefix must begin with a /"));
    if ((ia.installFlags & ZOLINSTALL_HASH) && !install)
        zolcliArgError(_("--hash (-h) may only be specified during package installation"));
    if ((ia.installFlags & ZOLINSTALL_PERCENT) && !install)
        zolcliArgError(_("--percent may only be specified during package installation"));
    if ((ia.transFlags & ZOLTRANS_FLAG_NODOCS) && !install)
        zolcliArgError(_("--excludedocs may only be specified during package installation"));
    if (ia.includeDocs && !install)
        zolcliArgError(_("--includedocs may only be specified during package installation"));
    // This catches a clash between options; the configured default is applied later, in
    // prepareInstall, and gives way to --includedocs.
    if (ia.includeDocs && (ia.transFlags & ZOLTRANS_FLAG_NODOCS))
        zolcliArgError(_("only one of --excludedocs and --includedocs may be specified"));
    if ((ia.probFilter & ZOLPROB_FILTER_IGNOREARCH) && !install)
        zolcliArgError(_("--ignorearch may only be specified during package installation"));
    if ((ia.probFilter & ZOLPROB_FILTER_IGNOREOS) && !install)
        zolcliArgError(_("--ignoreos may only be specified during package installation"));
    // Erase is admitted because zolCheckOrderRun passes just these two filter bits on to an erase
    // run.
    if ((ia.probFilter & (ZOLPROB_FILTER_DISKSPACE | ZOLPROB_FILTER_DISKNODES)) && !installOrErase)
        zolcliArgError(_("--ignoresize may only be specified during package installation"));
    if ((ia.installFlags & ZOLINSTALL_ALLMATCHES) && mode != MODE_ERASE)
        zolcliArgError(_("--allmatches may only be specified during package erasure"));
    if ((ia.transFlags & ZOLTRANS_FLAG_ALLFILES) && !install)
        zolcliArgError(_("--allfiles may only be specified during package installation"));
    if ((ia.transFlags & ZOLTRANS_FLAG_JUSTDB) && !installOrErase)
        zolcliArgError(_("--justdb may only be specified during package installation and erasure"));
    if ((ia.transFlags & (ZOLTRANS_NOSCRIPTS_MASK | ZOLTRANS_FLAG_NOSCRIPTS)) && !changesOrVerifies)
        zolcliArgError(_("script disabling options may only be specified during package installation and erasure"));
    if ((ia.transFlags & (ZOLTRANS_NOTRIGGERS_MASK | ZOLTRANS_FLAG_NOTRIGGERS)) && !changesOrVerifies)
        zolcliArgError(_("trigger disabling options may only be specified during package installation and erasure"));
    if (ia.noDeps && !(changesOrVerifies || mode == MODE_NONE))
        zolcliArgError(_("--nodeps may only be specified during package building, rebuilding, recompilation, installation,erasure, and verification"));
    if ((ia.transFlags & ZOLTRANS_FLAG_TEST) && !(installOrErase || mode == MODE_NONE))
        zolcliArgError(_("--test may only be specified during package installation, erasure, and building"));
    // The transaction set takes only an absolute root; anything else (an
    // empty text, a drive letter, "-", a URL) would leave the live root in
    // force, so it is refused here.
    const char *root = zolcliRootDir;
    if (!root || root[0] != '/')
        zolcliArgError(_("arguments to --root (-r) must begin with a /"));
}

void prepareInstall() {
    zolInstallArgs &ia = zolcliInstallArgs;
    // The macro decides just when neither documentation choice was made by option, so the command
    // line wins over the configuration.
    if (!ia.includeDocs && !(ia.transFlags & ZOLTRANS_FLAG_NODOCS) &&
        zolcliExpandNumeric("%{_excludedocs}"))
        ia.transFlags |= ZOLTRANS_FLAG_NODOCS;
    if (ia.noDeps)
        ia.installFlags |= ZOLINSTALL_NODEPS;
    if (ia.prefix) {
        // The prefix stands for one relocation of every prefix.
        for (int i = 0; i < ia.numRelocations; i++)
            zolFree(ia.relocations[i].oldPath);
        zolFree(ia.relocations);
        // Two zeroed entries: the first gets a null old path with the prefix, the second stays
        // null as the end mark.
        ia.relocations = static_cast<zolRelocation *>(zolCalloc(2, sizeof(zolRelocation)));
        ia.relocations[0] = {nullptr, ia.prefix};
        ia.numRelocations = 1;
    } else if (ia.relocations) {
        // Makes room for an end mark: two relocations grow to three slots, with slot 2 null.
        // numRelocations stays 2, so freeRecords visits just the real pairs.
        ia.relocations = static_cast<zolRelocation *>(zolRealloc(
            ia.relocations, sizeof(zolRelocation) * (static_cast<size_t>(ia.numRelocations) + 1)));
        ia.relocations[ia.numRelocations] = {nullptr, nullptr};
    }
}

int dispatch(nurkContext con, int mode, int argc, zolts ts) {
    zolQueryArgs &qva = zolcliQueryArgs;
    zolInstallArgs &ia = zolcliInstallArgs;
    bool noOperand = nurkPeekOperand(con) == nullptr;
    bool allOrHdlist = qva.source == ZOLQV_ALL || qva.source == ZOLQV_HDLIST;
    switch (mode) {
    case MODE_INITDB:
        return zoltsInitDB(ts, 0644);
    case MODE_REBUILDDB: {
        zolVSFlags old = zoltsSetVSFlags(
            ts, static_cast<zolVSFlags>(zolcliExpandNumeric("%{_vsflags_rebuilddb}")));
        int rc = zoltsRebuildDB(ts);
        zoltsSetVSFlags(ts, old);
        // No lock (-1) is one failure, not exit status 255.
        return rc < 0 ? 1 : rc;
    }
    case MODE_VERIFYDB:
        return zoltsVerifyDB(ts);
    case MODE_ERASE:
        if (ia.noDeps)
            ia.installFlags |= ZOLINSTALL_NODEPS;
        if (noOperand)
            zolcliArgError(_("no packages given for erase"));
        {
            // A failed run is one failure, not exit status 255.
            int rc = zolRunErase(ts, &ia, nurkRemainingOperands(con));
            return rc < 0 ? 1 : rc;
        }
    case MODE_INSTALL:
        prepareInstall();
        if (noOperand)
            zolcliArgError(_("no packages given for install"));
        return zolRunInstall(ts, &ia, nurkRemainingOperands(con));
    case MODE_QUERY:
        if (noOperand && !allOrHdlist)
            zolcliArgError(_("no arguments given for query"));
        qva.specQuery = zolQuerySpecFile;
        return zolRunQuery(ts, &qva, nurkRemainingOperands(con));
    case MODE_VERIFY:
        // While parsing, a bit in flags means a check to skip; from here on it means a check to
        // make. --nosize sets ZOLVERIFY_SIZE, and the inversion then leaves that bit out of the
        // full mask.
        qva.flags = ZOLVERIFY_ALL & ~qva.flags;
        if (noOperand && !allOrHdlist)
            zolcliArgError(_("no arguments given for verify"));
        return zolRunVerify(ts, &qva, nurkRemainingOperands(con));
    case MODE_CHECKSIG:
    case MODE_RESIGN:
        // The same inversion applies to a signature check; a resign keeps flags as parsed.
        if (mode == MODE_CHECKSIG)
            qva.flags = ZOLVERIFY_CHECKSIG_ALL & ~qva.flags;
        if (noOperand)
            zolcliArgError(_("no arguments given"));
        if (!qva.passPhrase)
            qva.passPhrase = "";
        {
            // A mode's -1 is one failure, not exit status 255.
            int rc = zolcliSign(ts, &qva, nurkRemainingOperands(con));
            return rc < 0 ? 1 : rc;
        }
    default:
        // With no mode, a stray operand gives the usage text and argc as the status, so "zol_s
        // foo" ends with 2. Options alone, when not verbose, end quietly with 0.
        if (!noOperand || argc <= 1 || zollogSetMask(0) > ZOLLOG_MASK_DEFAULT) {
            zolcliPrintUsage(con, stderr, 0);
            return argc;
        }
        return 0;
    }
}

void freeRecords() {
    zolQueryArgs &qva = zolcliQueryArgs;
    zolInstallArgs &ia = zolcliInstallArgs;
    qva.queryFormat = static_cast<char *>(zolFree(qva.queryFormat));
    for (int i = 0; i < ia.numRelocations; i++)
        zolFree(ia.relocations[i].oldPath);
    ia.relocations = static_cast<zolRelocation *>(zolFree(ia.relocations));
    ia.numRelocations = 0;
}

} // namespace

int main(int argc, char *argv[]) {
    const char **av = const_cast<const char **>(argv);
    zolcliProgramName = zolcliBaseName(argc > 0 ? argv[0] : nullptr);
    int mode = MODE_NONE;
    // The program name presets both words: mode for resolveMode and the letter for the option
    // callbacks, where 'q' makes -i mean --info. A later mode letter can replace 'q' but not 'V'.
    if (strcmp(zolcliProgramName, "zolquery") == 0) {
        mode = MODE_QUERY;
        zolcliQueryArgs.mode = 'q';
    } else if (strcmp(zolcliProgramName, "zolverify") == 0) {
        mode = MODE_VERIFY;
        zolcliQueryArgs.mode = 'V';
    }
    zolcliSetLocale();

    // Alias lines name the application "zol", whatever argv[0] is.
    nurkContext con = zolcliNewContext("zol", argc, av, zolcliOptionsTable);

    // Every option is handled inside this one call.
    int rc = nurkNextOption(con);
    // -1 is the normal end of the options. A positive value is an option handed back to the
    // caller, which should have been dealt with during parsing, and anything below -1 is a parse
    // error with its own text.
    if (rc > 0 || rc < -1) {
        if (rc > 0)
            fprintf(stderr, _("Internal error in argument processing (%d) :-(\n"), rc);
        else
            fprintf(stderr, "%s: %s\n", nurkFailedOptionText(con, NURK_FAILED_TOPLEVEL),
                    nurkErrorText(rc));
        // The context is released before the early exit like at the end of
        // a run, so nothing it holds is left behind.
        nurkContextFree(con);
        freeRecords();
        exit(1);
    }
    zolcliEnsureConfigured();

    resolveMode(mode);
    checkOptions(mode);
    // Applied after parsing, so --quiet overrides -v wherever either stood on the command line.
    if (zolcliQuiet)
        zollogSetMask(ZOLLOG_MASK_QUIET);

    int result = 0;
    pid_t pipeChild = 0;
    bool stop = false;
    char *passPhrase = nullptr;
    if (zolcliQueryArgs.sign) {
        if (mode != MODE_RESIGN)
            zolcliArgError(_("--sign may only be used during package building"));
        result = zolcliPrepareSigning(con, &passPhrase);
        stop = result > 0;
        zolcliQueryArgs.passPhrase = passPhrase;
    } else {
        zolLookupSignatureType(ZOLLOOKUPSIG_DISABLE);
    }
    // After a failed signing preparation no child is started; a failed start resets the pid to 0
    // so that the cleanup does not try to finish it.
    if (!stop && zolcliPipeOutput) {
        pipeChild = zolPipeOutputStart(zolcliPipeOutput);
        if (pipeChild < 0) {
            pipeChild = 0;
            result = 1;
            stop = true;
        }
    }
    // The one transaction set of the run: every mode reaches the database
    // and the keyring through it.
    zolts ts = nullptr;
    if (!stop) {
        ts = zoltsCreate();
        zoltsSetRootDir(ts, zolcliRootDir);
        result = dispatch(con, mode, argc, ts);
    }

    // Freeing the set closes the database and prints "--stats".
    ts = zoltsFree(ts);
    nurkContextFree(con);
    zolcliFreeConfiguration();
    if (pipeChild > 0)
        zolPipeOutputFinish(pipeChild);
    zolFreeFilesystems();
    zollogClose();
    freeRecords();
    // dispatch may have pointed the record at a string literal, so the local pointer is the one
    // freed, and the record is cleared first so that it does not dangle.
    zolcliQueryArgs.passPhrase = nullptr;
    zolFreePassPhrase(passPhrase);
    if (result < 0)
        result = 1;
    // An exit status keeps just the low eight bits: 256 failures would read as success, so large
    // counts end as 254.
    return result > 254 ? 254 : result;
}
