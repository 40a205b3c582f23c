/*
 * Steps through package headers from one of several sources behind a single next call. The source
 * kind chosen at creation selects a helper that opens its source on first use, keeps it open
 * between calls and leaves one item, a path or label with an optional header, in the shared
 * iterator state. Arguments and flags have to be set before the first step, because the helpers
 * read them as they go. When a helper reports the end, endPass resets the position, so a further
 * call begins a new pass; with ordering requested, that pass covers the transaction's added
 * elements.
 */
#include "lib/zolgi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/argv.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmanifest.h"
#include "core/zolmem.h"
#include "core/zolrefcount.h"
#include "core/zolurl.h"
#include "lib/depends.h"
#include "lib/zoldb.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "platform/zolsys.h"
#include "platform/zolsys_fts.h"

int _zolgi_debug = 0;

struct zolgi_s {
    zolts ts = nullptr;
    int kind = 0;
    std::vector<unsigned char> key;
    bool haveKey = false;
    zolgiFlags flags = 0;
    int active = 0;
    // Stays at -1 between passes, because zolgiNext increments it before fetching; the first item
    // therefore has index 0.
    int index = -1;
    // Counts arguments that nextArglist had to skip. endPass leaves it alone, so it adds up over
    // passes.
    int errors = 0;
    std::string hdrPath;
    bool havePath = false;
    Header h = nullptr;
    zoltsi tsi = nullptr;
    zoldbMatchIterator mi = nullptr;
    FD_t fd = nullptr;
    ARGV_t argv = nullptr;
    int argc = 0;
    int ftsOpts = 0;
    FTS *ftsp = nullptr;
    FTSENT *fts = nullptr;
    zol::RefCount nrefs{0};
};

namespace {

constexpr const char GI_TRACE_LINK[] = "--> gi %p ++ %d: %s\n";
constexpr const char GI_TRACE_UNLINK[] = "--> gi %p -- %d: %s\n";

// Result of a database pass that was refused.
constexpr int GI_PASS_REFUSED = 2;

// Sources named by index numbers below the real index tags.
constexpr int KIND_ADDED = ZOLDBI_ADDED;
constexpr int KIND_HDLIST = ZOLDBI_HDLIST;
constexpr int KIND_ARGLIST = ZOLDBI_ARGLIST;
constexpr int KIND_FTSWALK = ZOLDBI_FTSWALK;

// The walk options of the command line are the traversal's own bits.
static_assert(ZOLFTS_COMFOLLOW == FTS_COMFOLLOW && ZOLFTS_LOGICAL == FTS_LOGICAL &&
              ZOLFTS_NOCHDIR == FTS_NOCHDIR && ZOLFTS_NOSTAT == FTS_NOSTAT &&
              ZOLFTS_PHYSICAL == FTS_PHYSICAL && ZOLFTS_SEEDOT == FTS_SEEDOT &&
              ZOLFTS_XDEV == FTS_XDEV && ZOLFTS_WHITEOUT == FTS_WHITEOUT);

// Drops the iterator's own header reference. Header and path pointers handed out earlier are not
// to be used after this unless the caller took a reference or a copy.
void clearItem(zolgi gi) {
    gi->h = headerFree(gi->h);
    gi->hdrPath.clear();
    gi->havePath = false;
}

void setPath(zolgi gi, const std::string &path) {
    gi->hdrPath = path;
    gi->havePath = true;
}

// Reads one package file. The header on success (OK, NOTTRUSTED, NOKEY
// with a header), else NULL; *openErrno is the error of a failed open, 0
// otherwise. The path is used as written: operands and walked names are
// never expanded as macros.
Header readPackage(zolts ts, const char *path, int *openErrno) {
    *openErrno = 0;
    // Cleared first so that a non-zero value afterwards comes from the open, and saved at once
    // because later calls may overwrite it.
    errno = 0;
    FD_t fd = Fopen(path, "r.ufdio");
    int saved = errno;
    if (!fd || Ferror(fd)) {
        *openErrno = saved ? saved : ENOENT;
        zolLog(ZOLLOG_ERR, _("open of %s failed: %s\n"), path, fd ? Fstrerror(fd) : strerror(saved));
        if (fd)
            Fclose(fd);
        return nullptr;
    }
    Header h = nullptr;
    zolRC rc = zolReadPackageFile(ts, fd, path, &h);
    Fclose(fd);
    // The reader withholds the header only on failure; a check it could
    // not make (NOTFOUND) has been warned about and still gives a package.
    if (h && rc != ZOLRC_FAIL)
        return h;
    headerFree(h);
    return nullptr;
}

// The argument at the current index: a package file, or a manifest whose
// words take its place. True when an item is ready.
bool readArgument(zolgi gi) {
    for (;;) {
        // Fetched again on every round: a manifest may have replaced the whole vector, and the old
        // string has been freed. The index stays put, so the first spliced word is tried next and
        // may itself be a manifest.
        const char *arg = gi->argv[gi->index];
        // Without headers the argument is handed back unopened, so a manifest is not expanded and
        // a missing file goes unnoticed here.
        if (gi->flags & ZOLGI_NOHEADER)
            return true;
        int openErrno = 0;
        Header h = readPackage(gi->ts, arg, &openErrno);
        if (h) {
            gi->h = h;
            return true;
        }
        // A file that does not exist cannot be a manifest either, and readPackage has already
        // logged the failed open.
        if ((gi->flags & ZOLGI_NOMANIFEST) || openErrno == ENOENT)
            return false;

        FD_t fd = Fopen(arg, "r.fpio");
        if (!fd || Ferror(fd)) {
            if (fd)
                Fclose(fd);
            zolLog(ZOLLOG_ERR, _("%s: not an zol package (or package manifest)\n"), arg);
            return false;
        }
        // The slot is emptied for the call, while the string is kept to restore the argument on
        // failure and to name it in the message. After success nothing else refers to it, so it is
        // freed here.
        char *saved = gi->argv[gi->index];
        gi->argv[gi->index] = nullptr;
        int rc = zolReadManifest(fd, &gi->argc, &gi->argv);
        Fclose(fd);
        if (rc != 0) {
            gi->argv[gi->index] = saved;
            zolLog(ZOLLOG_ERR, _("%s: not an zol package (or package manifest)\n"), saved);
            return false;
        }
        zolFree(saved);
        // A manifest that yields no words in last place leaves nothing at this index to read.
        if (gi->index >= gi->argc)
            return false;
    }
}

// Failed arguments are skipped within one call, so the index can jump. With a good, a missing and
// a good file, the calls stop at index 0, then at index 2 with one error, then report the end.
int nextArglist(zolgi gi) {
    while (gi->index < gi->argc) {
        if (readArgument(gi)) {
            setPath(gi, gi->argv[gi->index]);
            return 0;
        }
        gi->errors++;
        gi->index++;
    }
    return 1;
}

int nextHdlist(zolgi gi) {
    if (!gi->fd) {
        char *path = zolExpand("/usr/share/comps/%{_arch}/hdlist", nullptr);
        gi->fd = Fopen(path, "r.ufdio");
        if (gi->fd && Ferror(gi->fd)) {
            zolLog(ZOLLOG_ERR, _("open of %s failed: %s\n"), path, Fstrerror(gi->fd));
            Fclose(gi->fd);
            gi->fd = nullptr;
        }
        zolFree(path);
        if (!gi->fd)
            return 1;
    }
    // A null header ends the pass, whether the list is exhausted or unreadable. Closing the
    // descriptor and clearing it makes the next pass reopen the list from its start.
    Header h = headerRead(gi->fd, 1);
    if (!h) {
        Fclose(gi->fd);
        gi->fd = nullptr;
        return 1;
    }
    // The header has to be read even when it is not wanted, since reading it is what advances
    // through the list.
    if (gi->flags & ZOLGI_NOHEADER)
        headerFree(h);
    else
        gi->h = h;
    setPath(gi, "hdlist h# " + std::to_string(gi->index));
    return 0;
}

bool endsWithZol(const char *name) {
    size_t n = strlen(name);
    // The length test keeps the pointer from landing before the start of a short name.
    return n >= 4 && strcmp(name + n - 4, ".zol") == 0;
}

// Only regular files named "*.zol" are read. Without stat information the
// walk gives no type, so only the candidates by name are examined.
bool isPackageEntry(zolgi gi, FTSENT *e) {
    if (!endsWithZol(e->fts_name))
        return false;
    if (e->fts_info == FTS_F)
        return true;
    if (e->fts_info != FTS_NSOK)
        return false;
    struct stat st;
    // The check follows links exactly when the walk does: a link to a regular file passes in a
    // logical walk, while lstat would report the link itself and reject it.
    bool follow = (gi->ftsOpts & FTS_LOGICAL) != 0;
    int rc = follow ? zolsysStat(e->fts_accpath, &st) : zolsysLstat(e->fts_accpath, &st);
    return rc == 0 && S_ISREG(st.st_mode);
}

int nextFtswalk(zolgi gi) {
    if (gi->argc == 0)
        return 1;
    if (!gi->ftsp) {
        int opts = gi->ftsOpts;
        for (int i = 0; i < gi->argc; i++) {
            const char *root = gi->argv[i];
            urltype ut = urlClassify(root);
            // One unusable root ends the pass before the traversal is opened, even if the other
            // roots are fine.
            if (root[0] == '\0' || strcmp(root, "-") == 0 || ut == URL_IS_HKP) {
                errno = ENOENT;
                return 1;
            }
            // A single remote root turns off directory changes for the whole walk, because the
            // options apply to all roots together.
            if (ut == URL_IS_FTP || ut == URL_IS_HTTP || ut == URL_IS_HTTPS)
                opts |= ZOLFTS_NOCHDIR;
        }
        gi->ftsp = zolsysFtsOpen(gi->argv, opts);
        if (!gi->ftsp)
            return 1;
    }
    while ((gi->fts = zolsysFtsRead(gi->ftsp)) != nullptr) {
        FTSENT *e = gi->fts;
        if (_zolgi_debug) {
            bool dir = e->fts_info == FTS_D || e->fts_info == FTS_DP;
            zolLog(ZOLLOG_DEBUG, "FTS_%s\t%*s %s%s\n", zolgiFtsTypeName(e->fts_info),
                   static_cast<int>(e->fts_level * 2), "", e->fts_path, dir ? "/" : "");
        }
        if (!isPackageEntry(gi, e))
            continue;
        if (!(gi->flags & ZOLGI_NOHEADER)) {
            int openErrno = 0;
            // A package that cannot be read still becomes an item, with its path set and a null
            // header, and the error count is unchanged. Callers must test the header.
            gi->h = readPackage(gi->ts, e->fts_path, &openErrno);
        }
        setPath(gi, e->fts_path);
        return 0;
    }
    zolsysFtsClose(gi->ftsp);
    gi->ftsp = nullptr;
    return 1;
}

int nextAdded(zolgi gi) {
    // The element iterator is kept between calls to hold the position, and freed at the end so
    // that a later pass starts again from the first added element.
    if (!gi->tsi)
        gi->tsi = zoltsiInit(gi->ts);
    zolte te = zoltsiNext(gi->tsi, TR_ADDED);
    if (te) {
        Header h = zolteHeader(te); // a new reference
        if (gi->flags & ZOLGI_NOHEADER)
            headerFree(h);
        else
            gi->h = h;
        setPath(gi, "added h# " + std::to_string(gi->index));
        return 0;
    }
    gi->tsi = zoltsiFree(gi->tsi);
    return 1;
}

// Each argument narrows a database pass: "TAG=PATTERN" on that tag, a plain
// pattern on the name.
int addSelectors(zolgi gi) {
    for (int i = 0; i < gi->argc; i++) {
        std::string arg = gi->argv[i];
        zolTagVal tag = ZOLTAG_NAME;
        std::string pattern = arg;
        // Only the first equals sign splits: "version=1=2" selects on the tag "version" with the
        // pattern "1=2", while "foo" has none and is matched against the name.
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            std::string name = arg.substr(0, eq);
            tag = zolTagGetValue(name.c_str());
            if (tag < 0) {
                zolLog(ZOLLOG_ERR, _("unknown tag: \"%s\"\n"), name.c_str());
                return GI_PASS_REFUSED;
            }
            pattern = arg.substr(eq + 1);
        }
        if (zoldbSetIteratorSelector(gi->mi, tag, ZOLDB_MATCH_DEFAULT, pattern.c_str()) != 0)
            return GI_PASS_REFUSED;
    }
    return 0;
}

int nextDatabase(zolgi gi) {
    if (!gi->mi) {
        gi->mi = zoltsInitIterator(gi->ts, static_cast<zolTagVal>(gi->kind),
                                   gi->haveKey ? gi->key.data() : nullptr, gi->key.size());
        // Selectors must be in place before the first header is fetched. A refusal travels through
        // zolgiNext to endPass, which frees the match iterator, so a later call tries afresh.
        int rc = addSelectors(gi);
        if (rc != 0)
            return rc;
    }
    Header h = zoldbNextIterator(gi->mi);
    if (!h)
        return 1;
    // The header belongs to the match iterator, so a reference is taken here to balance the one
    // clearItem drops.
    if (!(gi->flags & ZOLGI_NOHEADER))
        gi->h = headerLink(h);
    setPath(gi, "zoldb h# " + std::to_string(zoldbGetIteratorOffset(gi->mi)));
    return 0;
}

// The end of a pass; with ZOLGI_TSORDER the set is checked and ordered and
// the next pass goes over its added elements.
int endPass(zolgi gi, int rc) {
    // Released before the ordering step below closes the database it reads from.
    gi->mi = zoldbFreeIterator(gi->mi);
    if (gi->flags & ZOLGI_TSORDER) {
        zolts ts = gi->ts;
        zoltsCloseDB(ts);
        zoltsSetDBMode(ts, ZOLTS_DBMODE_NEVER);
        zoltsCheck(ts);
        zolps ps = zoltsProblems(ts);
        if (zolpsNumProblems(ps) > 0) {
            zolLog(ZOLLOG_INFO, "%s", _("Failed dependencies:\n"));
            // The details go to stderr, and only when the log mask reaches beyond notice level.
            if (zollogSetMask(0) > ZOLLOG_UPTO(ZOLLOG_NOTICE))
                zolpsPrint(nullptr, ps);
        }
        zolpsFree(ps);
        zoltsCleanProblems(ts);
        zoltsOrder(ts);
        // Clearing both flags with the switch of kind keeps the next pass from adding the same
        // elements again or ordering a second time. The current call still reports the end; the
        // caller steps again to get the ordered elements.
        gi->kind = KIND_ADDED;
        gi->flags &= ~(ZOLGI_TSADD | ZOLGI_TSORDER);
    }
    clearItem(gi);
    gi->index = -1;
    gi->active = 0;
    return rc;
}

} // namespace

const char *zolgiFtsTypeName(int type) {
    // Indexed by entry type, so the order matters: type 6 gives "DP". Slot 0 and numbers outside
    // the table give "UNKNOWN".
    static const char *const names[] = {"UNKNOWN", "D", "DC", "DEFAULT", "DNR", "DOT", "DP", "ERR",
                                        "F", "INIT", "NS", "NSOK", "SL", "SLNONE", "W"};
    if (type <= 0 || type >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "UNKNOWN";
    return names[type];
}

zolgi zolgiNew(zolts ts, int kind, const void *key, size_t keylen) {
    auto owner = std::make_unique<zolgi_s>();
    zolgi gi = owner.get();
    gi->ts = zoltsLink(ts, "zolgiNew");
    gi->kind = kind;
    if (key) {
        // A zero length means the key is a NUL-terminated string, so binary keys need their length
        // passed. The bytes are copied and the caller's buffer need not outlive this call.
        size_t n = keylen ? keylen : strlen(static_cast<const char *>(key));
        const auto *p = static_cast<const unsigned char *>(key);
        gi->key.assign(p, p + n);
        gi->haveKey = true;
    }
    gi->argv = argvNew();
    gi->nrefs.link(gi, "zolgiNew", _zolgi_debug != 0, GI_TRACE_LINK);
    return owner.release(); // released by zolgiFree
}

zolgi zolgiFree(zolgi gi) {
    if (!gi)
        return nullptr;
    // Other holders remain, so nothing is torn down yet.
    if (gi->nrefs.unlink(gi, "zolgiFree", _zolgi_debug != 0, GI_TRACE_UNLINK, zol::RefShown::After) > 0)
        return nullptr;
    clearItem(gi);
    gi->argv = argvFree(gi->argv);
    // A source is still open here when the iterator is dropped in the middle of a pass.
    if (gi->ftsp)
        zolsysFtsClose(gi->ftsp);
    if (gi->fd)
        Fclose(gi->fd);
    // Both iterators go before the transaction set they were created from.
    gi->tsi = zoltsiFree(gi->tsi);
    gi->mi = zoldbFreeIterator(gi->mi);
    gi->ts = zoltsFree(gi->ts);
    std::unique_ptr<zolgi_s> owner(gi);
    return nullptr;
}

int zolgiSetArgs(zolgi gi, const char *const *argv, int ftsOpts, zolgiFlags flags) {
    gi->ftsOpts = ftsOpts;
    gi->flags = flags;
    // Database selectors are left out of globbing, so that a pattern such as "foo*" reaches the
    // match iterator instead of being expanded to file names.
    bool glob = !(flags & ZOLGI_NOGLOB) &&
                (gi->kind == KIND_HDLIST || gi->kind == KIND_ARGLIST || gi->kind == KIND_FTSWALK);
    for (const char *const *a = argv; a && *a; a++) {
        if (!glob) {
            argvAdd(&gi->argv, *a);
            continue;
        }
        // Escaping keeps an argument with spaces in its name as one glob word.
        char *escaped = zolEscapeSpaces(*a);
        int ac = 0;
        char **av = nullptr;
        if (zolGlob(escaped, &ac, &av) == 0) {
            argvAppend(&gi->argv, av);
            argvFree(av);
        }
        zolFree(escaped);
    }
    // Arguments are appended, so a second call adds to the earlier ones and the count covers the
    // whole vector.
    gi->argc = argvCount(gi->argv);
    return 0;
}

int zolgiNext(zolgi gi) {
    if (!gi)
        return 1;
    clearItem(gi);
    gi->index++;
    gi->active = 1;
    int rc;
    switch (gi->kind) {
    case KIND_HDLIST:
        rc = nextHdlist(gi);
        break;
    case KIND_ARGLIST:
        rc = nextArglist(gi);
        break;
    case KIND_FTSWALK:
        rc = nextFtswalk(gi);
        break;
    case KIND_ADDED:
        rc = nextAdded(gi);
        break;
    // Other kinds are taken as database index numbers.
    default:
        rc = nextDatabase(gi);
        break;
    }
    if (rc != 0)
        return endPass(gi, rc);
    // Items without a header, as with ZOLGI_NOHEADER, add nothing to the transaction.
    if ((gi->flags & ZOLGI_TSADD) && gi->h)
        zoltsAddInstallElement(gi->ts, gi->h, gi->hdrPath.c_str(), ZOLTS_ADD_KEEPHEADER, nullptr);
    return 0;
}

const char *zolgiHdrPath(zolgi gi) {
    // The pointer is into the iterator's own string and lasts until the next step; between passes
    // the result is null.
    return gi && gi->havePath ? gi->hdrPath.c_str() : nullptr;
}

Header zolgiHeader(zolgi gi) {
    // Borrowed: a caller that keeps the header past the next step must link it.
    return gi ? gi->h : nullptr;
}

zolgiFlags zolgiGetFlags(zolgi gi) {
    return gi ? gi->flags : 0;
}

int zolgiNumErrors(zolgi gi) {
    return gi ? gi->errors : -1;
}

zolts zolgiTs(zolgi gi) {
    return gi ? gi->ts : nullptr;
}
