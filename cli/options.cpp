// The option tables of zol_s and their callbacks. Parsing finds the first
// row of a name in table order; every table that lists the name then has
// its callback called with that row, so several names act through more
// than one table (the install and verify tables share the "--no..." names).
#include <cstdlib>
#include <cstring>

#include "cli/zolcli.h"
#include "cli/zolcli_macros.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zolsq.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "core/zolstring.h"
#include "lib/header.h"
#include "lib/zolte.h"
#include "lib/zolts.h"
#include "lib/zolds.h"
#include "lib/zolal.h"
#include "lib/zolfi.h"
#include "lib/fsm.h"
#include "lib/psm.h"
#include "lib/zoldb.h"
#include "lib/sigmodes.h"

// Maps command-line names to changes in global words and records that main reads once parsing is
// over. A row acts either directly, storing a value or changing bits through its target pointer,
// or through its table's callback, which switches on the row's value. Callbacks run during
// parsing, so some results depend on what came earlier on the line, and a few options print their
// answer and end the process there. The query format and the relocation list live on the heap
// until main frees them. The master table at the bottom fixes which row wins when a name is listed
// more than once.
zolQueryArgs zolcliQueryArgs;
zolInstallArgs zolcliInstallArgs;
int zolcliQuiet;
char *zolcliPipeOutput;
char *zolcliRcfiles;
// Starts at a string literal behind a const_cast, so this text must not be written to or freed.
// --root replaces the pointer, and checkOptions then requires the new text to begin with a slash,
// as the default does.
char *zolcliRootDir = const_cast<char *>("/@unixroot");
// One slot per database option, in the order initdb, rebuilddb, verifydb. resolveMode tests them
// in that order and takes the first that is set, so --initdb wins over --rebuilddb.
int zolcliDbModes[3];
// Negative means not yet configured; the --define case tests this to decide whether the macro must
// also be defined beforehand.
int zolcliConfigured = -1;
int zolcliFtsOpts;
int zolcliGiFlags;
int zolcliDebug;

namespace {

// Values of the rows that act only through their table's callback.
enum : int {
    // Negative values cannot collide with the letters that other rows use as values. One value may
    // appear in several tables, and each callback gives it its own meaning: OPT_NODIGEST sets a
    // bit in flags for verify and one in verifySkipFlags for install.
    OPT_PREDEFINE = -996,
    OPT_QUERYTAGS = -997,
    OPT_SHOWRC = -998,
    OPT_VERSION = -999,
    OPT_QUERYFORMAT = -1000,
    OPT_WHATREQUIRES = -1001,
    OPT_WHATPROVIDES = -1002,
    OPT_TRIGGEREDBY = -1003,
    OPT_QUERYBYNUMBER = -1004,
    OPT_DUMP = -1005,
    OPT_SPECFILE = -1006,
    OPT_PKGID = -1007,
    OPT_HDRID = -1008,
    OPT_FILEID = -1009,
    OPT_TID = -1010,
    OPT_HDLIST = -1011,
    OPT_FTSWALK = -1012,
    OPT_RELOCATE = -1021,
    OPT_EXCLUDEPATH = -1022,
    OPT_NODEPS = -1025,
    OPT_FORCE = -1026,
    OPT_NOFILEDIGEST = -1027,
    OPT_NOSCRIPTS = -1028,
    OPT_NOSIGNATURE = -1029,
    OPT_NODIGEST = -1030,
    OPT_NOHDRCHK = -1031,
    OPT_NOCONTEXTS = -1032,
};

// Debug words of the modules not built into the program yet; each moves to
// its module's own word when that module is built in.
int dbDebug, fcDebug, giDebug, psDebug;

constexpr unsigned HIDDEN = NURK_ARGFLAG_DOC_HIDDEN;
// A row of this kind changes just the bits of its value in the target word, so several options can
// share a word. Where a set row and a clear row name the same bits, as --replacefiles and
// --fileconflicts do, the later option on the line wins.
constexpr unsigned SET = NURK_ARG_VAL | NURK_BIT_SET;
constexpr unsigned CLR = NURK_ARG_VAL | NURK_BIT_CLR;
constexpr unsigned CB_FLAGS = NURK_CBFLAG_INC_DATA | NURK_CBFLAG_CONTINUE;

// "--replacefiles" accepts both kinds of file conflict; "--force" adds
// reinstalling and downgrading.
constexpr int kReplaceFiles = ZOLPROB_FILTER_REPLACENEWFILES | ZOLPROB_FILTER_REPLACEOLDFILES;
constexpr int kForce = kReplaceFiles | ZOLPROB_FILTER_REPLACEPKG | ZOLPROB_FILTER_OLDPACKAGE;

// The entry's pointer field also holds data targets and included tables, hence the cast of a
// function pointer to void *. It relies on the platform letting a function pointer survive that
// round trip, as POSIX systems do.
void *cb(nurkCallbackFn fn) { return reinterpret_cast<void *>(fn); }

// Rows that act only through the callback and name an operand in help
// ("--file FILE") are value rows without a target: they take no argument.

// A source option adds its code; a mode letter is taken while no verify or
// signature letter has been given.
void qvSourceCallback(nurkContext, nurkCallbackReason reason, const nurkOptionEntry *opt,
                      const char *, const void *) {
    if (reason != NURK_CALLBACK_OPTION || !opt)
        return;
    zolQueryArgs &qva = zolcliQueryArgs;
    // Each case that reaches the end of the function replaces this -1. A new source case must do
    // so as well, since OR-ing -1 into source would set every bit.
    int code = -1;
    switch (opt->val) {
    case 'a': code = ZOLQV_ALL; break;
    case 'f': code = ZOLQV_PATH; break;
    case 'g': code = ZOLQV_GROUP; break;
    case 'p': code = ZOLQV_PKGFILE; break;
    case OPT_WHATREQUIRES: code = ZOLQV_WHATREQUIRES; break;
    case OPT_WHATPROVIDES: code = ZOLQV_WHATPROVIDES; break;
    case OPT_TRIGGEREDBY: code = ZOLQV_TRIGGEREDBY; break;
    case OPT_QUERYBYNUMBER: code = ZOLQV_DBOFFSET; break;
    case OPT_SPECFILE: code = ZOLQV_SPECFILE; break;
    case OPT_PKGID: code = ZOLQV_PKGID; break;
    case OPT_HDRID: code = ZOLQV_HDRID; break;
    case OPT_FILEID: code = ZOLQV_FILEID; break;
    case OPT_TID: code = ZOLQV_TID; break;
    case OPT_HDLIST: code = ZOLQV_HDLIST; break;
    case OPT_FTSWALK: code = ZOLQV_FTSWALK; break;
    case 'A': case 'D': case 'I': case 'K': case 'q': case 'R': case 'V':
        // An unset mode or a plain 'q' may be replaced; the other letters stay. So -q then -V
        // gives 'V', and -V then -q also gives 'V'. --checksig is listed in two tables with this
        // callback, and the second call changes nothing because 'K' no longer passes the test.
        if (qva.mode == 0 || qva.mode == 'q' || qva.mode == 'Q' || qva.mode == ' ') {
            qva.mode = static_cast<char>(opt->val);
            qva.modeSpace = ' ';
        }
        return;
    default:
        return;
    }
    // Codes are OR-ed together while the count grows by one per option, so the count still shows a
    // source given twice when the bits do not.
    qva.source |= code;
    qva.sourceCount++;
}

void queryOptionCallback(nurkContext con, nurkCallbackReason reason, const nurkOptionEntry *opt,
                         const char *arg, const void *) {
    if (reason != NURK_CALLBACK_OPTION || !opt)
        return;
    zolQueryArgs &qva = zolcliQueryArgs;
    switch (opt->val) {
    // The config, doc, state and dump selections set the list bit too, so -l need not be given
    // with them.
    case 'c': qva.flags |= ZOLQUERY_FOR_CONFIG | ZOLQUERY_FOR_LIST; break;
    case 'd': qva.flags |= ZOLQUERY_FOR_DOCS | ZOLQUERY_FOR_LIST; break;
    case 'l': qva.flags |= ZOLQUERY_FOR_LIST; break;
    case 's': qva.flags |= ZOLQUERY_FOR_STATE | ZOLQUERY_FOR_LIST; break;
    case OPT_DUMP: qva.flags |= ZOLQUERY_FOR_DUMPFILES | ZOLQUERY_FOR_LIST; break;
    case OPT_QUERYFORMAT:
        if (arg) {
            // Repeated formats are joined in order: --qf A followed by --qf B leaves "AB". The
            // text is a heap copy owned by the record and freed by freeRecords in main.
            if (!qva.queryFormat)
                qva.queryFormat = zolStrdup(arg);
            else
                zolStrAppend(&qva.queryFormat, arg);
        }
        break;
    case 'i':
        // -i is shared with install, so its meaning depends on the letter seen so far. -qi finds
        // 'q' already set and pushes --info; with -iq the letter is not there yet when -i is
        // handled, unless the program name preset it. The query letter has to come first.
        if (qva.mode == 'q') {
            const char *info[] = {"--info", nullptr};
            nurkPushArgs(con, info);
        }
        break;
    // These bits name checks to leave out. dispatch in main inverts them against the full mask
    // before a verify run, so a bit added here removes a check there.
    case OPT_NODEPS: qva.flags |= ZOLVERIFY_DEPS; break;
    case OPT_NOFILEDIGEST: qva.flags |= ZOLVERIFY_FILEDIGEST; break;
    case OPT_NOSCRIPTS: qva.flags |= ZOLVERIFY_SCRIPT; break;
    case OPT_NOSIGNATURE: qva.flags |= ZOLVERIFY_SIGNATURE; break;
    case OPT_NODIGEST: qva.flags |= ZOLVERIFY_DIGEST; break;
    case OPT_NOHDRCHK: qva.flags |= ZOLVERIFY_HDRCHK; break;
    case OPT_NOCONTEXTS: qva.flags |= ZOLVERIFY_CONTEXTS; break;
    default: break;
    }
}

// Appends one relocation pair.
void addRelocation(char *oldPath, char *newPath) {
    zolInstallArgs &ia = zolcliInstallArgs;
    // The array grows by one slot per pair and has no end mark yet; prepareInstall adds that once
    // parsing is done. The list takes over oldPath, which freeRecords frees, but newPath is not
    // freed by itself, so it must be null or point into the same block as oldPath.
    ia.relocations = static_cast<zolRelocation *>(
        zolRealloc(ia.relocations, sizeof(zolRelocation) * (static_cast<size_t>(ia.numRelocations) + 1)));
    ia.relocations[ia.numRelocations] = {oldPath, newPath};
    ia.numRelocations++;
}

void installOptionCallback(nurkContext, nurkCallbackReason reason, const nurkOptionEntry *opt,
                           const char *arg, const void *) {
    // The parser stores through a row's target by itself, so a row that has one needs nothing
    // here. The short -i can arrive as the query table's row, which has value 'i' and no target,
    // and it sets the install bit all the same.
    if (reason != NURK_CALLBACK_OPTION || !opt || opt->arg)
        return;
    zolInstallArgs &ia = zolcliInstallArgs;
    switch (opt->val) {
    case 'i': ia.installFlags |= ZOLINSTALL_INSTALL; break;
    case OPT_EXCLUDEPATH:
        // The code counts on zolcliArgError not returning, or a null arg would go on to be copied.
        // An excluded path is stored as a pair with a null new path, which sets it apart from a
        // relocation.
        if (!arg || arg[0] != '/')
            zolcliArgError(_("exclude paths must begin with a /"));
        addRelocation(zolStrdup(arg), nullptr);
        break;
    case OPT_RELOCATE: {
        if (!arg || arg[0] != '/')
            zolcliArgError(_("relocations must begin with a /"));
        // The copy is cut at the first '=' and both halves stay in one block. "/usr=/opt" becomes
        // "/usr" and "/opt", the second starting at offset 5, so freeing oldPath releases both. In
        // "/a=/b=c" the new path is "/b=c".
        char *oldPath = zolStrdup(arg);
        char *eq = strchr(oldPath, '=');
        if (!eq) {
            // The copy is freed before the error call because that call has to end the program; if
            // it returned, the cut below would write through a null eq.
            zolFree(oldPath);
            zolcliArgError(_("relocations must contain a ="));
        }
        *eq = '\0';
        char *newPath = eq + 1;
        // This also refuses an empty new path, as in "/usr=", where newPath points at the
        // terminator.
        if (*newPath != '/') {
            zolFree(oldPath);
            zolcliArgError(_("relocations must have a / following the ="));
        }
        addRelocation(oldPath, newPath);
        break;
    }
    case OPT_FORCE: ia.probFilter |= kForce; break;
    // Kept in a word of its own: checkOptions tests it against the mode, and dispatch turns it
    // into an install flag for install and erase.
    case OPT_NODEPS: ia.noDeps = 1; break;
    case OPT_NOFILEDIGEST: ia.transFlags |= ZOLTRANS_FLAG_NOFILEDIGEST; break;
    case OPT_NOCONTEXTS: ia.transFlags |= ZOLTRANS_FLAG_NOCONTEXTS; break;
    case OPT_NOSCRIPTS: ia.transFlags |= ZOLTRANS_NOSCRIPTS_MASK; break;
    // These are verify bits; zolcliInstallVSFlags later translates them to the flag bits the
    // transaction set takes.
    case OPT_NODIGEST: ia.verifySkipFlags |= ZOLVERIFY_DIGEST; break;
    case OPT_NOSIGNATURE: ia.verifySkipFlags |= ZOLVERIFY_SIGNATURE; break;
    case OPT_NOHDRCHK: ia.verifySkipFlags |= ZOLVERIFY_HDRCHK; break;
    default: break;
    }
}

// "--define NAME BODY": dashes of the name become underscores, a leading
// "%" is dropped.
char *defineText(const char *arg) {
    char *text = zolStrdup(arg);
    // The loop stops at the first white space, so dashes in the body survive: "%my-name a-b"
    // becomes "%my_name a-b" and, once the percent sign is dropped, "my_name a-b". The test of *p
    // must come first, since strchr also finds the terminating null.
    for (char *p = text; *p && !strchr(" \t\n\v\f\r", *p); p++)
        if (*p == '-')
            *p = '_';
    // The old length is one more than the characters after the percent sign, so the move takes the
    // terminator along.
    if (text[0] == '%')
        memmove(text, text + 1, strlen(text));
    return text;
}

void commonOptionCallback(nurkContext, nurkCallbackReason reason, const nurkOptionEntry *opt,
                          const char *arg, const void *) {
    if (reason != NURK_CALLBACK_OPTION || !opt || opt->arg)
        return;
    switch (opt->val) {
    // The three information options flush and exit with 0 from inside the parser, so mode
    // resolution, option checks and the cleanup in main do not run for them.
    case OPT_QUERYTAGS:
        zolcliPrintQueryTags(stdout);
        fflush(stdout);
        exit(0);
    case OPT_SHOWRC:
        // main configures just after parsing, which is too late for this listing, so the call is
        // brought forward.
        zolcliEnsureConfigured();
        zolcliShowRC(stdout);
        fflush(stdout);
        exit(0);
    case OPT_VERSION:
        fprintf(stdout, _("ZOL version %s\n"), ZOL_VERSION);
        fflush(stdout);
        exit(0);
    case 'E':
        // --eval expands at once, with the macros as they stand at this point, so a --define meant
        // for it has to come earlier on the line. It does not end the run.
        zolcliEnsureConfigured();
        if (arg)
            zolcliEval(arg, stdout);
        break;
    case 'D': {
        if (!arg)
            break;
        char *text = defineText(arg);
        // While nothing is configured yet, the text is defined once beforehand, so that it exists
        // during configuration, and again afterwards with true. Once configured, just the second
        // definition is made. zolcliEnsureConfigured therefore has to stand between the two calls.
        if (zolcliConfigured < 0)
            zolcliDefine(text, false);
        zolcliEnsureConfigured();
        zolcliDefine(text, true);
        zolFree(text);
        break;
    }
    // Unlike --define, this passes the text on unchanged, dashes and leading percent sign
    // included, and does not bring the configuration forward. The short -D finds the predefine row
    // first and so ends up here too.
    case OPT_PREDEFINE:
        if (arg)
            zolcliDefine(arg, false);
        break;
    case 'v':
        // The inner call with 0 fetches the current mask, which is raised and stored, so a
        // repeated -v builds on the one before.
        zollogSetMask(zollogRaiseMask(zollogSetMask(0)));
        break;
    default:
        break;
    }
}

} // namespace

// First in the master table, so its rows win for names that are listed again later, such as
// checksig. Options like --file leave the word after them as an operand, so with several files
// after -f the code is added once and the driver gets them all as operands. The rows from
// transaction down change bits in zolcliGiFlags through their target.
nurkOptionEntry zolQVSourceOptions[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | NURK_CBFLAG_INC_DATA, cb(qvSourceCallback), 0, nullptr, nullptr},
    {"all", 'a', 0, nullptr, 'a', N_("query/verify all packages"), nullptr},
    {"checksig", 'K', HIDDEN, nullptr, 'K', N_("zol checksig mode"), nullptr},
    {"file", 'f', NURK_ARG_VAL, nullptr, 'f', N_("query/verify package(s) owning file"), "FILE"},
    {"group", 'g', NURK_ARG_VAL, nullptr, 'g', N_("query/verify package(s) in group"), "GROUP"},
    {"package", 'p', 0, nullptr, 'p', N_("query/verify a package file"), nullptr},
    {"ftswalk", 'W', NURK_ARG_VAL, nullptr, OPT_FTSWALK, N_("query/verify package(s) from TOP file tree walk"), "TOP"},
    {"hdlist", 'H', NURK_ARG_VAL | HIDDEN, nullptr, OPT_HDLIST, N_("query/verify package(s) from system HDLIST"), "HDLIST"},
    {"pkgid", 0, NURK_ARG_VAL, nullptr, OPT_PKGID, N_("query/verify package(s) with package identifier"), "MD5"},
    {"hdrid", 0, NURK_ARG_VAL, nullptr, OPT_HDRID, N_("query/verify package(s) with header identifier"), "SHA1"},
    {"fileid", 0, NURK_ARG_VAL, nullptr, OPT_FILEID, N_("query/verify package(s) with file identifier"), "MD5"},
    {"query", 'q', HIDDEN, nullptr, 'q', N_("zol query mode"), nullptr},
    {"querybynumber", 0, NURK_ARG_VAL | HIDDEN, nullptr, OPT_QUERYBYNUMBER, N_("query/verify a header instance"), "HDRNUM"},
    {"specfile", 0, NURK_ARG_VAL, nullptr, OPT_SPECFILE, N_("query a spec file"), N_("<spec>")},
    {"tid", 0, NURK_ARG_VAL | HIDDEN, nullptr, OPT_TID, N_("query/verify package(s) from install transaction"), "TID"},
    {"triggeredby", 0, NURK_ARG_VAL, nullptr, OPT_TRIGGEREDBY, N_("query the package(s) triggered by the package"), "PACKAGE"},
    {"verify", 'V', HIDDEN, nullptr, 'V', N_("zol verify mode"), nullptr},
    {"whatrequires", 0, NURK_ARG_VAL, nullptr, OPT_WHATREQUIRES, N_("query/verify the package(s) which require a dependency"), "CAPABILITY"},
    {"whatprovides", 0, NURK_ARG_VAL, nullptr, OPT_WHATPROVIDES, N_("query/verify the package(s) which provide a dependency"), "CAPABILITY"},
    {"transaction", 'T', SET | HIDDEN, &zolcliGiFlags, ZOLGI_TS, N_("create transaction set"), nullptr},
    {"noorder", 0, CLR | HIDDEN, &zolcliGiFlags, ZOLGI_TSORDER, N_("do not order transaction set"), nullptr},
    {"noglob", 0, SET | HIDDEN, &zolcliGiFlags, ZOLGI_NOGLOB, N_("do not glob arguments"), nullptr},
    {"nomanifest", 0, SET, &zolcliGiFlags, ZOLGI_NOMANIFEST, N_("do not process non-package files as manifests"), nullptr},
    {"noheader", 0, SET | HIDDEN, &zolcliGiFlags, ZOLGI_NOHEADER, N_("do not read headers"), nullptr},
    NURK_TABLEEND,
};

// Both format names carry the same value and end in the same case of the callback. The row without
// a long name is found for -i before the install table's row, and -d likewise finds docfiles here
// before the hidden --debug row of the common table.
nurkOptionEntry zolQueryOptions[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | CB_FLAGS, cb(queryOptionCallback), 0, nullptr, nullptr},
    {"configfiles", 'c', 0, nullptr, 'c', N_("list all configuration files"), nullptr},
    {"docfiles", 'd', 0, nullptr, 'd', N_("list all documentation files"), nullptr},
    {"dump", 0, 0, nullptr, OPT_DUMP, N_("dump basic file information"), nullptr},
    {nullptr, 'i', HIDDEN, nullptr, 'i', nullptr, nullptr},
    {"list", 'l', 0, nullptr, 'l', N_("list files in package"), nullptr},
    {"noghost", 0, CLR | HIDDEN, &zolcliQueryArgs.fileAttrFilter, ZOLFILE_GHOST, N_("skip %%ghost files"), nullptr},
    {"qf", 0, NURK_ARG_STRING | HIDDEN, nullptr, OPT_QUERYFORMAT, nullptr, nullptr},
    {"queryformat", 0, NURK_ARG_STRING, nullptr, OPT_QUERYFORMAT, N_("use the following query format"), "QUERYFORMAT"},
    {"state", 's', 0, nullptr, 's', N_("display the states of the listed files"), nullptr},
    NURK_TABLEEND,
};

// This table stands before the signature, install and common tables, so its rows are the ones
// found for shared names such as --nodigest. Those rows must stay without a target:
// installOptionCallback ignores rows that have one, so giving --nodigest a target here would keep
// it from reaching an install.
nurkOptionEntry zolVerifyOptions[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | CB_FLAGS, cb(queryOptionCallback), 0, nullptr, nullptr},
    {"nofiledigest", 0, 0, nullptr, OPT_NOFILEDIGEST, N_("don't verify digest of files"), nullptr},
    {"nomd5", 0, 0, nullptr, OPT_NOFILEDIGEST, N_("don't verify digest of files"), nullptr},
    {"nosize", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_SIZE, N_("don't verify size of files"), nullptr},
    {"nolinkto", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_LINKTO, N_("don't verify symlink path of files"), nullptr},
    {"nouser", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_USER, N_("don't verify owner of files"), nullptr},
    {"nogroup", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_GROUP, N_("don't verify group of files"), nullptr},
    {"nomtime", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_MTIME, N_("don't verify modification time of files"), nullptr},
    {"nomode", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_MODE, N_("don't verify mode of files"), nullptr},
    {"nordev", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_RDEV, nullptr, nullptr},
    {"nocaps", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_CAPS, N_("don't verify capabilities of files"), nullptr},
    {"nocontexts", 0, HIDDEN, nullptr, OPT_NOCONTEXTS, N_("don't verify file security contexts"), nullptr},
    {"nofiles", 0, SET, &zolcliQueryArgs.flags, ZOLVERIFY_FILES, N_("don't verify files in package"), nullptr},
    {"nodeps", 0, 0, nullptr, OPT_NODEPS, N_("don't verify package dependencies"), nullptr},
    {"noscript", 0, 0, nullptr, OPT_NOSCRIPTS, N_("don't execute verify script(s)"), nullptr},
    {"noscripts", 0, HIDDEN, nullptr, OPT_NOSCRIPTS, N_("don't execute verify script(s)"), nullptr},
    {"nodigest", 0, HIDDEN, nullptr, OPT_NODIGEST, N_("don't verify package digest(s)"), nullptr},
    {"nohdrchk", 0, HIDDEN, nullptr, OPT_NOHDRCHK, N_("don't verify database header(s) when retrieved"), nullptr},
    {"nosignature", 0, HIDDEN, nullptr, OPT_NOSIGNATURE, N_("don't verify package signature(s)"), nullptr},
    {"nogpg", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_SIGNATURE, N_("don't verify GPG V3 DSA signature(s)"), nullptr},
    {"nopgp", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_SIGNATURE, N_("don't verify PGP V3 RSA/MD5 signature(s)"), nullptr},
    NURK_TABLEEND,
};

// There is no callback here: each row sets its own bit in zolcliFtsOpts, so the options add up in
// any order.
nurkOptionEntry zolFtsOptions[] = {
    {"comfollow", 0, SET, &zolcliFtsOpts, ZOLFTS_COMFOLLOW, N_("follow command line symlinks"), nullptr},
    {"logical", 0, SET, &zolcliFtsOpts, ZOLFTS_LOGICAL, N_("logical walk"), nullptr},
    {"nochdir", 0, SET, &zolcliFtsOpts, ZOLFTS_NOCHDIR, N_("don't change directories"), nullptr},
    {"nostat", 0, SET, &zolcliFtsOpts, ZOLFTS_NOSTAT, N_("don't get stat info"), nullptr},
    {"physical", 0, SET, &zolcliFtsOpts, ZOLFTS_PHYSICAL, N_("physical walk"), nullptr},
    {"seedot", 0, SET, &zolcliFtsOpts, ZOLFTS_SEEDOT, N_("return dot and dot-dot"), nullptr},
    {"xdev", 0, SET, &zolcliFtsOpts, ZOLFTS_XDEV, N_("don't cross devices"), nullptr},
    {"whiteout", 0, SET, &zolcliFtsOpts, ZOLFTS_WHITEOUT, N_("return whiteout information"), nullptr},
    NURK_TABLEEND,
};

// --addsign and --resign differ in letter but lead resolveMode to the same result. In the master
// table the verify rows for --nodigest, --nohdrchk and --nosignature are found first and set the
// same three bits through queryOptionCallback. The letter 'D' means --delsign to this table's
// callback and --define to the common one; they stay apart because a callback is called just for
// names its table lists.
nurkOptionEntry zolSignOptions[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | CB_FLAGS, cb(qvSourceCallback), 0, nullptr, nullptr},
    {"addsign", 0, 0, nullptr, 'A', N_("sign package(s) (identical to --resign)"), nullptr},
    {"checksig", 'K', 0, nullptr, 'K', N_("verify package signature(s)"), nullptr},
    {"delsign", 0, 0, nullptr, 'D', N_("delete package signatures"), nullptr},
    {"import", 0, 0, nullptr, 'I', N_("import an armored public key"), nullptr},
    {"resign", 0, 0, nullptr, 'R', N_("sign package(s) (identical to --addsign)"), nullptr},
    {"sign", 0, HIDDEN, &zolcliQueryArgs.sign, 0, N_("generate signature"), nullptr},
    {"nodigest", 0, SET, &zolcliQueryArgs.flags, ZOLVERIFY_DIGEST, N_("don't verify package digest(s)"), nullptr},
    {"nohdrchk", 0, SET | HIDDEN, &zolcliQueryArgs.flags, ZOLVERIFY_HDRCHK, N_("don't verify database header(s) when retrieved"), nullptr},
    {"nosignature", 0, SET, &zolcliQueryArgs.flags, ZOLVERIFY_SIGNATURE, N_("don't verify package signature(s)"), nullptr},
    NURK_TABLEEND,
};

// Each option fills its own slot of zolcliDbModes instead of a mode letter, which lets resolveMode
// rank them ahead of the query and install options.
nurkOptionEntry zolDatabaseOptions[] = {
    {"initdb", 0, 0, &zolcliDbModes[0], 0, N_("initialize database"), nullptr},
    {"rebuilddb", 0, 0, &zolcliDbModes[1], 0, N_("rebuild database inverted lists from installed package headers"), nullptr},
    {"verifydb", 0, HIDDEN, &zolcliDbModes[2], 0, N_("verify database files"), nullptr},
    NURK_TABLEEND,
};

// Upgrade sets the install bit as well, and freshen sets both the install and the upgrade bit, so
// a test for one of the wider bits covers the narrower modes too. --excludepath and --relocate go
// through the callback because each use is checked and appended to a list, while --prefix is
// stored directly and checked later by checkOptions.
nurkOptionEntry zolInstallOptions[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | CB_FLAGS, cb(installOptionCallback), 0, nullptr, nullptr},
    {"aid", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_ADDSUGGESTS, N_("add suggested packages to transaction"), nullptr},
    {"allfiles", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_ALLFILES, N_("install all files, even configurations which might otherwise be skipped"), nullptr},
    {"allmatches", 0, SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_ALLMATCHES, N_("remove all packages which match <package> (normally an error is generated if <package> specified multiple packages)"), nullptr},
    {"apply", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_APPLYONLY | ZOLTRANS_NOSCRIPTS_MASK | ZOLTRANS_FLAG_PKGCOMMIT, N_("do not execute package scriptlet(s)"), nullptr},
    {"badreloc", 0, SET, &zolcliInstallArgs.probFilter, ZOLPROB_FILTER_FORCERELOCATE, N_("relocate files in non-relocatable package"), nullptr},
    {"deploops", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, static_cast<int>(ZOLTRANS_FLAG_DEPLOOPS), N_("print dependency loops as warning"), nullptr},
    {"erase", 'e', SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_ERASE, N_("erase (uninstall) package"), N_("<package>+")},
    {"excludeconfigs", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOCONFIGS, N_("do not install configuration files"), nullptr},
    {"excludedocs", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NODOCS, N_("do not install documentation"), nullptr},
    {"excludepath", 0, NURK_ARG_STRING, nullptr, OPT_EXCLUDEPATH, N_("skip files with leading component <path> "), N_("<path>")},
    {"fileconflicts", 0, CLR, &zolcliInstallArgs.probFilter, kReplaceFiles, N_("detect file conflicts between packages"), nullptr},
    {"force", 0, 0, nullptr, OPT_FORCE, N_("short hand for --replacepkgs --replacefiles"), nullptr},
    {"freshen", 'F', SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_FRESHEN | ZOLINSTALL_UPGRADE | ZOLINSTALL_INSTALL, N_("upgrade package(s) if already installed"), N_("<packagefile>+")},
    {"hash", 'h', SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_HASH, N_("print hash marks as package installs (good with -v)"), nullptr},
    {"ignorearch", 0, SET, &zolcliInstallArgs.probFilter, ZOLPROB_FILTER_IGNOREARCH, N_("don't verify package architecture"), nullptr},
    {"ignoreos", 0, SET, &zolcliInstallArgs.probFilter, ZOLPROB_FILTER_IGNOREOS, N_("don't verify package operating system"), nullptr},
    {"ignoresize", 0, SET, &zolcliInstallArgs.probFilter, ZOLPROB_FILTER_DISKSPACE | ZOLPROB_FILTER_DISKNODES, N_("don't check disk space before installing"), nullptr},
    {"includedocs", 0, HIDDEN, &zolcliInstallArgs.includeDocs, 0, N_("install documentation"), nullptr},
    {"install", 'i', NURK_ARG_VAL, nullptr, 'i', N_("install package(s)"), N_("<packagefile>+")},
    {"justdb", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_JUSTDB, N_("update the database, but do not modify the filesystem"), nullptr},
    {"noconfigs", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOCONFIGS, N_("do not install configuration files"), nullptr},
    {"nodeps", 0, 0, nullptr, OPT_NODEPS, N_("do not verify package dependencies"), nullptr},
    {"nodocs", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NODOCS, N_("do not install documentation"), nullptr},
    {"nofiledigest", 0, 0, nullptr, OPT_NOFILEDIGEST, N_("don't verify digest of files"), nullptr},
    {"nomd5", 0, 0, nullptr, OPT_NOFILEDIGEST, N_("don't verify digest of files (obsolete)"), nullptr},
    {"nocontexts", 0, 0, nullptr, OPT_NOCONTEXTS, N_("don't install file security contexts"), nullptr},
    {"noorder", 0, SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_NOORDER, N_("do not reorder package installation to satisfy dependencies"), nullptr},
    {"nosuggest", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOSUGGEST, N_("do not suggest missing dependency resolution(s)"), nullptr},
    {"noscripts", 0, 0, nullptr, OPT_NOSCRIPTS, N_("do not execute package scriptlet(s)"), nullptr},
    {"nopre", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOPRE, N_("do not execute %%pre scriptlet (if any)"), nullptr},
    {"nopost", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOPOST, N_("do not execute %%post scriptlet (if any)"), nullptr},
    {"nopreun", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOPREUN, N_("do not execute %%preun scriptlet (if any)"), nullptr},
    {"nopostun", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOPOSTUN, N_("do not execute %%postun scriptlet (if any)"), nullptr},
    {"nodigest", 0, HIDDEN, nullptr, OPT_NODIGEST, N_("don't verify package digest(s)"), nullptr},
    {"nohdrchk", 0, HIDDEN, nullptr, OPT_NOHDRCHK, N_("don't verify database header(s) when retrieved"), nullptr},
    {"nosignature", 0, HIDDEN, nullptr, OPT_NOSIGNATURE, N_("don't verify package signature(s)"), nullptr},
    {"notriggers", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_NOTRIGGERS_MASK, N_("do not execute any scriptlet(s) triggered by this package"), nullptr},
    {"notriggerprein", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOTRIGGERPREIN, N_("do not execute any %%triggerprein scriptlet(s)"), nullptr},
    {"notriggerin", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOTRIGGERIN, N_("do not execute any %%triggerin scriptlet(s)"), nullptr},
    {"notriggerun", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOTRIGGERUN, N_("do not execute any %%triggerun scriptlet(s)"), nullptr},
    {"notriggerpostun", 0, SET | HIDDEN, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_NOTRIGGERPOSTUN, N_("do not execute any %%triggerpostun scriptlet(s)"), nullptr},
    {"oldpackage", 0, SET, &zolcliInstallArgs.probFilter, ZOLPROB_FILTER_OLDPACKAGE, N_("upgrade to an old version of the package (--force on upgrades does this automatically)"), nullptr},
    {"percent", 0, SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_PERCENT, N_("print percentages as package installs"), nullptr},
    {"prefix", 0, NURK_ARG_STRING, &zolcliInstallArgs.prefix, 0, N_("relocate the package to <dir>, if relocatable"), N_("<dir>")},
    {"relocate", 0, NURK_ARG_STRING, nullptr, OPT_RELOCATE, N_("relocate files from path <old> to <new>"), N_("<old>=<new>")},
    {"replacefiles", 0, SET, &zolcliInstallArgs.probFilter, kReplaceFiles, N_("ignore file conflicts between packages"), nullptr},
    {"replacepkgs", 0, SET, &zolcliInstallArgs.probFilter, ZOLPROB_FILTER_REPLACEPKG, N_("reinstall if the package is already present"), nullptr},
    {"test", 0, SET, &zolcliInstallArgs.transFlags, ZOLTRANS_FLAG_TEST, N_("don't install, but tell if it would work or not"), nullptr},
    {"upgrade", 'U', SET, &zolcliInstallArgs.installFlags, ZOLINSTALL_UPGRADE | ZOLINSTALL_INSTALL, N_("upgrade package(s)"), N_("<packagefile>+")},
    NURK_TABLEEND,
};

// The debug rows take no argument: each stores its fixed value, and -1 sets every bit of the word.
// --promoteepoch stores 0 instead, which clears its word. The three "--no..." rows do nothing in
// this table's own callback; the verify and install callbacks do the work for those names.
nurkOptionEntry zolCommonOptions[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | CB_FLAGS, cb(commonOptionCallback), 0, nullptr, nullptr},
    {"debug", 'd', NURK_ARG_VAL | HIDDEN, &zolcliDebug, -1, nullptr, nullptr},
    {"predefine", 'D', NURK_ARG_STRING | HIDDEN, nullptr, OPT_PREDEFINE, N_("predefine MACRO with value EXPR"), N_("'MACRO EXPR'")},
    {"define", 'D', NURK_ARG_STRING, nullptr, 'D', N_("define MACRO with value EXPR"), N_("'MACRO EXPR'")},
    {"eval", 'E', NURK_ARG_STRING, nullptr, 'E', N_("print macro expansion of EXPR"), N_("'EXPR'")},
    {"macros", 0, NURK_ARG_STRING, const_cast<char **>(&zolMacrofiles), 0, N_("read <FILE:...> instead of default file(s)"), N_("<FILE:...>")},
    {"nodigest", 0, 0, nullptr, OPT_NODIGEST, N_("don't verify package digest(s)"), nullptr},
    {"nohdrchk", 0, HIDDEN, nullptr, OPT_NOHDRCHK, N_("don't verify database header(s) when retrieved"), nullptr},
    {"nosignature", 0, 0, nullptr, OPT_NOSIGNATURE, N_("don't verify package signature(s)"), nullptr},
    {"pipe", 0, NURK_ARG_STRING | HIDDEN, &zolcliPipeOutput, 0, N_("send stdout to CMD"), "CMD"},
    {"rcfile", 0, NURK_ARG_STRING, &zolcliRcfiles, 0, N_("read <FILE:...> instead of default file(s)"), N_("<FILE:...>")},
    {"root", 'r', NURK_ARG_STRING | NURK_ARGFLAG_SHOW_DEFAULT, &zolcliRootDir, 0, N_("use ROOT as top level directory"), N_("ROOT")},
    {"querytags", 0, 0, nullptr, OPT_QUERYTAGS, N_("display known query tags"), nullptr},
    {"showrc", 0, 0, nullptr, OPT_SHOWRC, N_("display final zolrc and macro configuration"), nullptr},
    {"quiet", 0, 0, nullptr, 0, N_("provide less detailed output"), nullptr},
    {"verbose", 'v', 0, nullptr, 'v', N_("provide more detailed output"), nullptr},
    {"version", 0, 0, nullptr, OPT_VERSION, N_("print the version of zol being used"), nullptr},
    {"promoteepoch", 0, NURK_ARG_VAL | HIDDEN, &_zolds_nopromote, 0, nullptr, nullptr},
    {"fsmdebug", 0, NURK_ARG_VAL | HIDDEN, &_fsm_debug, -1, N_("debug payload file state machine"), nullptr},
    {"fsmthreads", 0, NURK_ARG_VAL | HIDDEN, &_fsm_threads, -1, N_("use threads for file state machine"), nullptr},
    {"hdrdebug", 0, NURK_ARG_VAL | HIDDEN, &_hdr_debug, -1, nullptr, nullptr},
    {"prtpkts", 0, NURK_ARG_VAL | HIDDEN, &_print_pkts, -1, nullptr, nullptr},
    {"psmdebug", 0, NURK_ARG_VAL | HIDDEN, &_psm_debug, -1, N_("debug package state machine"), nullptr},
    {"psmthreads", 0, NURK_ARG_VAL | HIDDEN, &_psm_threads, -1, N_("use threads for package state machine"), nullptr},
    {"zolaldebug", 0, NURK_ARG_VAL | HIDDEN, &_zolal_debug, -1, nullptr, nullptr},
    {"zoldbdebug", 0, NURK_ARG_VAL | HIDDEN, &_zoldb_debug, -1, nullptr, nullptr},
    {"zoldsdebug", 0, NURK_ARG_VAL | HIDDEN, &_zolds_debug, -1, nullptr, nullptr},
    {"zolfcdebug", 0, NURK_ARG_VAL | HIDDEN, &fcDebug, -1, nullptr, nullptr},
    {"zolfidebug", 0, NURK_ARG_VAL | HIDDEN, &_zolfi_debug, -1, nullptr, nullptr},
    {"zolgidebug", 0, NURK_ARG_VAL | HIDDEN, &giDebug, -1, nullptr, nullptr},
    {"zoliodebug", 0, NURK_ARG_VAL | HIDDEN, &_zolio_debug, -1, N_("debug zolio I/O"), nullptr},
    {"zolpsdebug", 0, NURK_ARG_VAL | HIDDEN, &psDebug, -1, nullptr, nullptr},
    {"zolsqdebug", 0, NURK_ARG_VAL | HIDDEN, &_zolsq_debug, -1, nullptr, nullptr},
    {"zoltedebug", 0, NURK_ARG_VAL | HIDDEN, &_zolte_debug, -1, nullptr, nullptr},
    {"zoltsdebug", 0, NURK_ARG_VAL | HIDDEN, &_zolts_debug, -1, nullptr, nullptr},
    {"stats", 0, NURK_ARG_VAL | HIDDEN, &_zolts_stats, -1, nullptr, nullptr},
    NURK_TABLEEND,
};

// The order of the rows matters. The quiet row stands before the common table, whose own quiet row
// has no target; were it moved below, --quiet would be accepted and change nothing. The verify
// table must likewise precede the signature table, whose --nodigest, --nohdrchk and --nosignature
// rows have a target and would be skipped by installOptionCallback.
nurkOptionEntry zolcliOptionsTable[] = {
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolQVSourceOptions, 0, N_("Query/Verify package selection options:"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolQueryOptions, 0, N_("Query options (with -q or --query):"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolVerifyOptions, 0, N_("Verify options (with -V or --verify):"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolFtsOptions, 0, N_("File tree walk options (with --ftswalk):"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolSignOptions, 0, N_("Signature options:"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolDatabaseOptions, 0, N_("Database options:"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolInstallOptions, 0, N_("Install/Upgrade/Erase options:"), nullptr},
    {"quiet", 0, 0, &zolcliQuiet, 0, nullptr, nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, zolCommonOptions, 0, N_("Common options for all zol modes and executables:"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, nurkAliasOptions, 0, N_("Options implemented via nurk alias/exec:"), nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, nurkHelpTable, 0, N_("Help options:"), nullptr},
    NURK_TABLEEND,
};
