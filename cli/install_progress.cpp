// The progress display of the install and erase drivers: the package
// stream the run asks for, labels, hash-mark bars and percentages.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "cli/install.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/hdrformat.h"

namespace {

constexpr int HASH_WIDTH_TERMINAL = 44;
constexpr int HASH_WIDTH_PIPE = 50;
// "(100%)": the running percentage after a terminal bar.
constexpr int PERCENT_FIELD = 6;
constexpr const char PERSIST_LABEL[] = "persist (showProgress)";

// The progress state lives for the whole process: a transaction start
// resets it, each finished bar advances the overall count.
struct Progress {
    int hashesTotal = 0;
    int hashesPrinted = 0;
    uint64_t overallCurrent = 0;
    uint64_t overallTotal = 0;
    FD_t kept = nullptr; // between the open-file and close-file events
    // The set and the verify-skip flags a package is checked with again
    // when the run opens it (none: no check).
    zolts checkTs = nullptr;
    zolVSFlags checkVs = 0;
};
Progress progress;

bool onTerminal() { return isatty(STDOUT_FILENO) == 1; }

// amount / total as a fraction in [0, 1]; a total of 0 is complete. An
// amount beyond the total (a stream longer than announced) fills the bar
// and no more, so that the bar still ends.
float fraction(uint64_t amount, uint64_t total) {
    if (total == 0 || amount >= total)
        return 1.0f;
    return static_cast<float>(amount) / static_cast<float>(total);
}

void printName(Header h, const char *fmt, const char *lineFmt, int number, bool numbered) {
    const char *err = nullptr;
    char *s = headerFormat(h, fmt, &err);
    if (numbered)
        fprintf(stdout, lineFmt, number, s ? s : "");
    else
        fprintf(stdout, lineFmt, s ? s : "");
    zolFree(s);
}

// The run re-reads the header of the stream it is given without the
// checks that need the payload; a package whose only signature or digest
// covers the payload would then go unchecked. It is checked here as it
// was when it was added, on the stream the run gets, which then starts
// over at the lead. true when it may be installed.
bool recheck(FD_t fd, const char *path) {
    zolts ts = progress.checkTs;
    if (!ts || (progress.checkVs & ZOLVSF_NEEDPAYLOAD))
        return true;
    zolVSFlags old = zoltsSetVSFlags(ts, progress.checkVs);
    Header h = nullptr;
    zolRC rc = zolReadPackageFile(ts, fd, path, &h);
    zoltsSetVSFlags(ts, old);
    // As at the add: a key that is missing or untrusted, or a check that
    // could not be made, has been warned about and does not refuse it.
    bool ok = rc == ZOLRC_OK || rc == ZOLRC_NOKEY || rc == ZOLRC_NOTTRUSTED ||
              (rc == ZOLRC_NOTFOUND && h);
    headerFree(h);
    if (ok && Fseek(fd, 0, SEEK_SET) != 0)
        ok = false;
    if (!ok)
        zolLog(ZOLLOG_ERR, _("%s cannot be installed\n"), path);
    return ok;
}

void *openFile(const void *key) {
    const char *path = static_cast<const char *>(key);
    if (!path || !*path)
        return nullptr;
    FD_t fd = Fopen(path, "r.ufdio");
    if (!fd || Ferror(fd)) {
        zolLog(ZOLLOG_ERR, _("open of %s failed: %s\n"), path, Fstrerror(fd));
        if (fd)
            Fclose(fd);
        return nullptr;
    }
    if (!recheck(fd, path)) {
        Fclose(fd);
        return nullptr;
    }
    if (progress.kept) {
        // A stream the run never gave back is not leaked.
        FD_t old = fdFree(progress.kept, PERSIST_LABEL);
        if (old)
            Fclose(old);
    }
    progress.kept = fdLink(fd, PERSIST_LABEL);
    return fd;
}

void closeFile() {
    FD_t fd = progress.kept;
    progress.kept = nullptr;
    if (!fd)
        return;
    fd = fdFree(fd, PERSIST_LABEL);
    if (fd)
        Fclose(fd);
}

void installStart(Header h, int flags) {
    progress.hashesPrinted = 0;
    if (!h || !(flags & ZOLINSTALL_LABEL))
        return;
    if (flags & ZOLINSTALL_HASH) {
        if (onTerminal())
            printName(h, "%{NAME}", "%4d:%-23.23s", static_cast<int>(progress.overallCurrent + 1),
                      true);
        else
            printName(h, "%{NAME}", "%-28.28s", 0, false);
    } else {
        printName(h, "%{NAME}-%{VERSION}-%{RELEASE}", "%s\n", 0, false);
    }
    fflush(stdout);
}

void showPercent(uint64_t amount, uint64_t total, int flags) {
    if (flags & ZOLINSTALL_PERCENT) {
        float pct = total ? static_cast<float>(100.0f * static_cast<float>(amount)) /
                                static_cast<float>(total)
                          : 100.0f;
        fprintf(stdout, "%%%% %f\n", static_cast<double>(pct));
    } else if (flags & ZOLINSTALL_HASH) {
        zolPrintHash(amount, total);
    }
    fflush(stdout);
}

void transStart(int flags) {
    progress.hashesPrinted = 0;
    progress.overallTotal = 1;
    progress.overallCurrent = 0;
    if (!(flags & ZOLINSTALL_LABEL))
        return;
    if (flags & ZOLINSTALL_HASH)
        fprintf(stdout, "%-28s", _("Preparing..."));
    else
        fprintf(stdout, "%s\n", _("Preparing packages for installation..."));
    fflush(stdout);
}

void transStop(int flags) {
    if (flags & ZOLINSTALL_HASH)
        zolPrintHash(1, 1);
    progress.overallTotal = static_cast<uint64_t>(zoltsAddedInstallCount);
    progress.overallCurrent = 0;
}

} // namespace

void zolcliProgressCheck(zolts ts, zolVSFlags vs) {
    progress.checkTs = ts;
    progress.checkVs = vs;
}

void zolPrintHash(uint64_t amount, uint64_t total) {
    bool tty = onTerminal();
    progress.hashesTotal = tty ? HASH_WIDTH_TERMINAL : HASH_WIDTH_PIPE;
    if (progress.hashesPrinted == progress.hashesTotal)
        return;
    float pct = fraction(amount, total);
    int wanted = static_cast<int>(static_cast<float>(progress.hashesTotal) * pct + 0.5f);
    while (wanted > progress.hashesPrinted) {
        if (tty) {
            int i = 0;
            for (; i < progress.hashesPrinted; i++)
                putchar('#');
            for (; i < progress.hashesTotal; i++)
                putchar(' ');
            fprintf(stdout, "(%3d%%)", static_cast<int>(100.0f * pct + 0.5f));
            for (i = 0; i < progress.hashesTotal + PERCENT_FIELD; i++)
                putchar('\b');
        } else {
            putchar('#');
        }
        progress.hashesPrinted++;
    }
    fflush(stdout);
    if (progress.hashesPrinted != progress.hashesTotal)
        return;
    progress.overallCurrent++;
    if (tty) {
        for (int i = 1; i < progress.hashesPrinted; i++)
            putchar('#');
        float overall = fraction(progress.overallCurrent, progress.overallTotal);
        fprintf(stdout, " [%3d%%]", static_cast<int>(100.0f * overall + 0.5f));
    }
    fprintf(stdout, "\n");
    fflush(stdout);
}

void *showProgress(Header h, zolCallbackType what, uint64_t amount, uint64_t total,
                   const void *key, void *data) {
    int flags = static_cast<int>(reinterpret_cast<intptr_t>(data));
    switch (what) {
    case ZOLCALLBACK_INST_OPEN_FILE:
        return openFile(key);
    case ZOLCALLBACK_INST_CLOSE_FILE:
        closeFile();
        break;
    case ZOLCALLBACK_INST_START:
        installStart(h, flags);
        break;
    case ZOLCALLBACK_INST_PROGRESS:
    case ZOLCALLBACK_TRANS_PROGRESS:
        showPercent(amount, total, flags);
        break;
    case ZOLCALLBACK_TRANS_START:
        transStart(flags);
        break;
    case ZOLCALLBACK_TRANS_STOP:
        transStop(flags);
        break;
    default:
        break;
    }
    return nullptr;
}
