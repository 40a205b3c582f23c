// Running one scriptlet: the body goes to a temporary file, the
// interpreter runs it in a child, and the child's end decides the result.
#include "lib/script.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zoldeferred.h"
#include "core/zolmem.h"
#include "lib/psm_internal.h"
#include "lib/zoltd_owned.h"
#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"
#include "platform/zolsys_script.h"

namespace {

constexpr const char kDefaultShell[] = "/bin/sh";
constexpr const char kLuaInterpreter[] = "<lua>";
// Wait-status encoding: the terminating signal in the low 7 bits, 0x7f
// for a stopped child, 0x13 for a continued one, the exit status above.
constexpr int kWaitSignalMask = 0x7f;
constexpr int kWaitStopped = 0x7f;
constexpr int kWaitContinued = 0x13;
constexpr int kWaitExitShift = 8;

struct TagName {
    zolTagVal tag;
    const char *name;
};
constexpr TagName kScriptNames[] = {
    {ZOLTAG_PREIN, "%pre"},
    {ZOLTAG_POSTIN, "%post"},
    {ZOLTAG_PREUN, "%preun"},
    {ZOLTAG_POSTUN, "%postun"},
    {ZOLTAG_PRETRANS, "%pretrans"},
    {ZOLTAG_POSTTRANS, "%posttrans"},
    {ZOLTAG_VERIFYSCRIPT, "%verify"},
    {ZOLTAG_TRIGGERPREIN, "%triggerprein"},
    {ZOLTAG_TRIGGERIN, "%triggerin"},
    {ZOLTAG_TRIGGERUN, "%triggerun"},
    {ZOLTAG_TRIGGERPOSTUN, "%triggerpostun"},
};

bool debugging() {
    return (zollogSetMask(0) & ZOLLOG_MASK(ZOLLOG_DEBUG)) != 0;
}

// The temporary file holding a body; removed on every way out unless the
// user is debugging, when it is left for inspection.
struct ScriptFile {
    // Owned here and set by writeScript, even when a later write fails, so a half-written file is
    // removed as well. The object must outlive the child, which reads the script by this name.
    char *fn = nullptr;
    ~ScriptFile() {
        if (fn && !debugging())
            (void)deferredUnlink(fn);
        zolFree(fn);
    }
};

// Writes the body (after "set -x" for a traced shell) to a new temporary
// file; 0, or -1 with errno set.
int writeScript(zolpsm psm, const std::vector<std::string> &words, const char *script,
                ScriptFile *file) {
    // Below a changed root, the temporary directory is the root's own; a
    // root that means no change is "/" as well.
    const char *root = zoltsRootDir(psm->ts);
    const char *prefix = (zoltsChrootDone(psm->ts) || zolsysRootIsNone(root)) ? "/" : root;
    // Cleared so that an old error is not reported for this call; if the failure sets none, EIO is
    // used.
    errno = 0;
    FD_t fd = zolMkTempFile(prefix, &file->fn);
    if (!fd || Ferror(fd)) {
        // Taken before Fclose, which may change errno.
        int saved = errno ? errno : EIO;
        if (fd)
            Fclose(fd);
        errno = saved;
        return -1;
    }
    bool ok = true;
    // The trace line is shell syntax, so other interpreters don't get it. words must not be empty
    // here; runScript puts in the default shell before it calls.
    if (debugging() && (words[0] == "/bin/sh" || words[0] == "/bin/bash")) {
        static const char kTrace[] = "set -x\n";
        ok = Fwrite(kTrace, 1, sizeof kTrace - 1, fd) == (ssize_t)(sizeof kTrace - 1);
    }
    size_t len = std::strlen(script);
    // An empty body writes nothing and still succeeds.
    if (ok && len)
        ok = Fwrite(script, 1, len, fd) == (ssize_t)len;
    int saved = errno ? errno : EIO;
    // Buffered data may fail to reach the disk until the close, so its result counts too. When a
    // write had already failed, that first error is the one kept.
    if (Fclose(fd) != 0 && ok) {
        ok = false;
        saved = errno ? errno : EIO;
    }
    if (!ok) {
        errno = saved;
        return -1;
    }
    return 0;
}

// Copies the words, so the list stays valid when runScript later frees and refills the caller's
// array. A null argv gives an empty list.
std::vector<std::string> wordsOf(ARGV_t argv) {
    std::vector<std::string> words;
    for (ARGV_t a = argv; a && *a; a++)
        words.emplace_back(*a);
    return words;
}

} // namespace

const char *scriptTagName(zolTagVal tag) {
    for (const TagName &t : kScriptNames)
        if (t.tag == tag)
            return t.name;
    return "%unknownscript";
}

zolTagVal triggerSenseTag(zolsenseFlags sense) {
    // The whole value is compared, so two sense bits set together also give -1.
    switch (sense) {
    case ZOLSENSE_TRIGGERPREIN:
        return ZOLTAG_TRIGGERPREIN;
    case ZOLSENSE_TRIGGERIN:
        return ZOLTAG_TRIGGERIN;
    case ZOLSENSE_TRIGGERUN:
        return ZOLTAG_TRIGGERUN;
    case ZOLSENSE_TRIGGERPOSTUN:
        return ZOLTAG_TRIGGERPOSTUN;
    default:
        return -1;
    }
}

int runLuaScript(zolpsm psm, Header, zolTagVal stag) {
    zolLog(ZOLLOG_ERR, _("<lua> scriptlet support not built in\n"));
    if (psm)
        (void)zoltsNotify(psm->ts, psm->te, ZOLCALLBACK_SCRIPT_ERROR, static_cast<uint64_t>(stag),
                          ZOLSCRIPT_FAILED);
    return ZOLSCRIPT_FAILED;
}

// Builds the command line in order: interpreter words, body file, numbers. With no words, a body,
// arg1 1 and arg2 -1 it runs "/bin/sh FILE 1". The child's id and wait status are left in psm.
int runScript(zolpsm psm, Header h, zolTagVal stag, ARGV_t *argvp, const char *script,
              int arg1, int arg2) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    std::vector<std::string> words = wordsOf(argvp ? *argvp : nullptr);
    // Neither an interpreter nor a body means there is nothing to run, which is a success.
    if (words.empty() && !script)
        return 0;
    // Decided before a temporary file is made, since no child is started for this interpreter.
    if (!words.empty() && words[0] == kLuaInterpreter)
        return runLuaScript(psm, h, stag);

    const char *nevra = zolteNEVRA(psm->te);
    std::string sname = std::string(scriptTagName(stag)) + "(" + (nevra ? nevra : "") + ")";
    zolLog(ZOLLOG_DEBUG, "%s: %s scriptlet start\n", psm->stepName ? psm->stepName : "",
           sname.c_str());
    if (words.empty())
        words.emplace_back(kDefaultShell);

    // The interpreter is given the file to run and the numbers as its own
    // arguments; an interpreter without a body gets only the numbers.
    ScriptFile file;
    int rc = 0;
    // Kept apart from rc because a scriptlet can fail without failing the package: a %post that
    // exits with 1 leaves rc at 0 but still sends the error event.
    bool failed = false;
    if (script) {
        if (writeScript(psm, words, script, &file) != 0) {
            zolLog(ZOLLOG_ERR, _("Couldn't create temporary file for %s: %s\n"), sname.c_str(),
                   std::strerror(errno));
            rc = ZOLSCRIPT_FAILED;
            failed = true;
        } else {
            words.push_back(zolsysMapPath(file.fn));
        }
    }
    if (!failed) {
        if (arg1 >= 0)
            words.push_back(std::to_string(arg1));
        if (arg2 >= 0)
            words.push_back(std::to_string(arg2));
        // The caller's array is replaced by the full command line, and the old one is freed. A
        // caller must therefore free what argvp holds after the call, not a pointer saved before
        // it.
        if (argvp) {
            *argvp = argvFree(*argvp);
            for (const std::string &w : words)
                argvAdd(argvp, w.c_str());
        }

        zolop sw = zoltsOp(psm->ts, ZOLTS_OP_SCRIPTLETS);
        zolswEnter(sw, 0);
        // Reset so that a status from an earlier scriptlet is not read as this one's. A spawn that
        // gives no child skips the wait and sets reaped to -1, which lands in the failed-wait
        // branch below.
        psm->status = 0;
        psm->child = zolsysSpawnNoWait(words);
        psm->reaped = psm->child > 0 ? zolsysWaitpid(psm->child, &psm->status, 0) : -1;
        zolswExit(sw, 0);

        int st = psm->status;
        // A status of 9 means killed by signal 9. A status of 256 has no signal in its low 7 bits,
        // and 256 >> 8 gives exit status 1.
        int sig = st & kWaitSignalMask;
        if (psm->reaped < 0) {
            zolLog(ZOLLOG_ERR, _("%s scriptlet failed, waitpid(%d) rc %d: %s\n"), sname.c_str(),
                   static_cast<int>(psm->child), static_cast<int>(psm->reaped),
                   std::strerror(errno));
            rc = ZOLSCRIPT_FAILED;
            failed = true;
        } else if (st == 0) {
            rc = 0;
        } else if (sig != 0 && sig != kWaitStopped && st != kWaitContinued) {
            zolLog(ZOLLOG_ERR, _("%s scriptlet failed, signal %d\n"), sname.c_str(), sig);
            rc = ZOLSCRIPT_FAILED;
            failed = true;
        } else {
            // A failing %pre or %preun is an error that fails the package; for the other kinds a
            // nonzero exit is a warning and rc stays 0.
            bool fatal = stag == ZOLTAG_PREIN || stag == ZOLTAG_PREUN;
            zolLog(fatal ? ZOLLOG_ERR : ZOLLOG_WARNING, _("%s scriptlet failed, exit status %d\n"),
                   sname.c_str(), st >> kWaitExitShift);
            rc = fatal ? ZOLSCRIPT_FAILED : 0;
            failed = true;
        }
    }
    // rc travels with the event, so the receiver can tell a failure that was passed over (0) from
    // one that fails the package.
    if (failed)
        (void)zoltsNotify(psm->ts, psm->te, ZOLCALLBACK_SCRIPT_ERROR, static_cast<uint64_t>(stag),
                          static_cast<uint64_t>(rc));
    return rc;
}

int runInstScript(zolpsm psm) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    Header h = zolteHeader(psm->te);
    if (!h)
        return ZOLSCRIPT_FAILED;
    // These own the strings that script points into, so they must stay alive until runScript
    // returns.
    TdPtr body = fetchOwned(h, psm->scriptTag);
    TdPtr prog = fetchOwned(h, psm->progTag);
    int rc = 0;
    if (body || prog) {
        ARGV_t argv = nullptr;
        if (prog) {
            // The interpreter may be stored as one string or as an array of words with its
            // options. If neither yields a word, argv stays empty and runScript falls back to the
            // default shell.
            if (zoltdType(prog.get()) == ZOLTYPE_STRING) {
                if (const char *s = zoltdGetString(prog.get()))
                    argvAdd(&argv, s);
            } else if (zoltdType(prog.get()) == ZOLTYPE_STRING_ARRAY) {
                zoltdInit(prog.get());
                while (const char *s = zoltdNextString(prog.get()))
                    argvAdd(&argv, s);
            }
        }
        const char *script = nullptr;
        if (body && zoltdType(body.get()) == ZOLTYPE_STRING)
            script = zoltdGetString(body.get());
        // A package's own scriptlet takes one number; the -1 keeps the second off the command
        // line.
        rc = runScript(psm, h, psm->scriptTag, &argv, script, psm->scriptArg, -1);
        // Frees the array as runScript left it, not the one built above.
        argvFree(argv);
    }
    headerFree(h);
    return rc;
}
