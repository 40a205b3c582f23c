/*
 * Turns the operands of a package query into headers and prints formatted text or a file listing
 * for them. zolRunQuery fills in a default callback and format, sets the verification flags for
 * the run and calls zolForEachArgument, which either makes one iterator pass or feeds the operands
 * singly to zolQueryVerifyArg. That switch picks a lookup by source, and the headers found go to
 * the callback in qva->showPackage, zolShowQueryPackage by default. The query arguments carry the
 * shared state: the current iterators, the callback and the format. Return values are added up or
 * passed on, with 0 for success.
 */
#include "cli/query.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/query_args.h"
#include "cli/query_fileline.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "lib/querypath.h"
#include "lib/zoldb.h"
#include "lib/zolfi.h"
#include "lib/zolflags.h"
#include "lib/zolgi.h"
#include "lib/zoltag.h"

namespace {

// Any of the listing bits: without them and without a format, the default
// format is used.
constexpr int QUERY_LISTING_BITS = ZOLQUERY_FOR_LIST | ZOLQUERY_FOR_STATE | ZOLQUERY_FOR_DOCS |
                                   ZOLQUERY_FOR_CONFIG | ZOLQUERY_FOR_DUMPFILES;

// Lengths of the hexadecimal identifiers.
constexpr size_t PKGID_DIGITS = 32;
constexpr size_t HDRID_DIGITS = 40;
constexpr size_t FILEID_STEP = 32;
// Sixteen steps of 32 digits; queryByFileid refuses longer identifiers.
constexpr size_t FILEID_MAX = 512;

// The callback is kept as a plain pointer, so whatever is stored in showPackage must really have
// the zolQVF_t signature; this cast cannot check it.
zolQVF_t showFunction(zolQueryArgs *qva) {
    return reinterpret_cast<zolQVF_t>(qva->showPackage);
}

// Shows every header of the stored match iterator; the result is the last
// non-zero output result. *shown counts the headers shown.
int showMatches(zolQueryArgs *qva, zolts ts, int *shown = nullptr) {
    auto mi = static_cast<zoldbMatchIterator>(qva->matchIterator);
    zolQVF_t show = showFunction(qva);
    int ec = 0;
    Header h;
    while ((h = zoldbNextIterator(mi)) != nullptr) {
        zoldbCheckSignals();
        if (shown)
            ++*shown;
        int rc = show(qva, ts, h);
        if (rc != 0)
            ec = rc;
    }
    // Storing the result of the free call keeps the field from going on pointing at the released
    // iterator.
    qva->matchIterator = zoldbFreeIterator(mi);
    return ec;
}

// Shows the headers of the pass's package iterator; the result adds the
// arguments that gave no header.
int showIteratorMatches(zolQueryArgs *qva, zolts ts) {
    auto gi = static_cast<zolgi>(qva->iterator);
    zolQVF_t show = showFunction(qva);
    int ec = 0;
    int rc;
    while ((rc = zolgiNext(gi)) == 0) {
        zoldbCheckSignals();
        Header h = zolgiHeader(gi);
        if (h) {
            int src = show(qva, ts, h);
            if (src != 0)
                ec = src;
        }
    }
    // A refused pass (an unknown selector tag) is its own failure.
    if (rc > 1)
        ec += rc;
    // For example, callback results 0 and 1, a normal end (rc 1) and two iterator errors give 1 +
    // 0 + 2 = 3.
    return ec + zolgiNumErrors(gi);
}

// Stores a match iterator and shows it; false when it gave no header (a
// record-number iterator has no record set to count, so what counts is
// what was shown).
bool showIfFound(zolQueryArgs *qva, zolts ts, zoldbMatchIterator mi, int *ec) {
    if (!mi)
        return false;
    // From here showMatches owns the iterator and frees it through this field, so callers must not
    // touch mi again.
    qva->matchIterator = mi;
    int shown = 0;
    *ec = showMatches(qva, ts, &shown);
    // Counts headers handed to the callback, not successes: a header whose callback failed still
    // returns true, so callers pass on that failure instead of trying another index or reporting
    // no match.
    return shown > 0;
}

// Tries file ownership first and then provides, since a package may provide a path without owning
// it. The path is examined on disk only after both lookups fail, to choose between a system error
// and a plain "not owned" notice; both count as 1.
int queryByPath(zolQueryArgs *qva, zolts ts, const char *arg) {
    std::string path = zolqvAbsolutePath(arg);
    int ec = 0;
    if (showIfFound(qva, ts, zoltsInitIterator(ts, ZOLTAG_BASENAMES, path.c_str(), 0), &ec))
        return ec;
    if (showIfFound(qva, ts, zoltsInitIterator(ts, ZOLTAG_PROVIDENAME, path.c_str(), 0), &ec))
        return ec;
    int err = zolqvPathError(path.c_str());
    if (err != 0)
        zolLog(ZOLLOG_ERR, _("file %s: %s\n"), path.c_str(), strerror(err));
    else
        zolLog(ZOLLOG_NOTICE, _("file %s is not owned by any package\n"), path.c_str());
    return 1;
}

// A simple index: the operand is the key; msg (a notice with the operand)
// when nothing matches.
int queryByKey(zolQueryArgs *qva, zolts ts, zolTagVal tag, const char *arg, const char *msg) {
    int ec = 0;
    if (showIfFound(qva, ts, zoltsInitIterator(ts, tag, arg, 0), &ec))
        return ec;
    // msg serves as the format string here, so it must hold exactly one %s for the operand.
    zolLog(ZOLLOG_NOTICE, msg, arg);
    return 1;
}

// A binary key from an identifier; what names the identifier in messages.
int queryByBytes(zolQueryArgs *qva, zolts ts, zolTagVal tag, const std::vector<uint8_t> &key,
                 const char *what, const char *arg) {
    int ec = 0;
    // The explicit size matters: a binary key can contain zero bytes, so its end cannot be found
    // as with the text keys, which pass length 0.
    if (showIfFound(qva, ts, zoltsInitIterator(ts, tag, key.data(), key.size()), &ec))
        return ec;
    zolLog(ZOLLOG_NOTICE, _("no package matches %s: %s\n"), what, arg);
    return 1;
}

int malformed(const char *what, const char *arg) {
    zolLog(ZOLLOG_ERR, _("malformed %s: %s\n"), what, arg);
    return 1;
}

// Copies the number's bytes in the host's own order, giving a four-byte key. It serves both record
// numbers and transaction ids.
std::vector<uint8_t> recordKey(uint32_t value) {
    std::vector<uint8_t> key(sizeof(value));
    memcpy(key.data(), &value, sizeof(value));
    return key;
}

int queryByNumber(zolQueryArgs *qva, zolts ts, const char *arg) {
    uint32_t recno = 0;
    if (!zolqvParseNumber(arg, &recno)) {
        zolLog(ZOLLOG_ERR, _("invalid package number: %s\n"), arg);
        return 1;
    }
    zolLog(ZOLLOG_DEBUG, _("package record number: %u\n"), recno);
    std::vector<uint8_t> key = recordKey(recno);
    int ec = 0;
    if (showIfFound(qva, ts, zoltsInitIterator(ts, ZOLDBI_PACKAGES, key.data(), key.size()), &ec))
        return ec;
    zolLog(ZOLLOG_ERR, _("record %u could not be read\n"), recno);
    return 1;
}

int queryByTid(zolQueryArgs *qva, zolts ts, const char *arg) {
    uint32_t tid = 0;
    if (!zolqvParseNumber(arg, &tid))
        return malformed("tid", arg);
    return queryByBytes(qva, ts, ZOLTAG_INSTALLTID, recordKey(tid), "tid", arg);
}

int queryByPkgid(zolQueryArgs *qva, zolts ts, const char *arg) {
    if (zolqvLeadingHexDigits(arg) != PKGID_DIGITS)
        return malformed("pkgid", arg);
    return queryByBytes(qva, ts, ZOLTAG_SIGMD5, zolqvHexBytes(arg, PKGID_DIGITS), "pkgid", arg);
}

int queryByHdrid(zolQueryArgs *qva, zolts ts, const char *arg) {
    // The digit count is checked as for a pkgid, but the lookup uses the operand's text itself as
    // the key, not decoded bytes.
    if (zolqvLeadingHexDigits(arg) != HDRID_DIGITS)
        return malformed("hdrid", arg);
    int ec = 0;
    if (showIfFound(qva, ts, zoltsInitIterator(ts, ZOLTAG_SHA1HEADER, arg, 0), &ec))
        return ec;
    zolLog(ZOLLOG_NOTICE, _("no package matches %s: %s\n"), "hdrid", arg);
    return 1;
}

int queryByFileid(zolQueryArgs *qva, zolts ts, const char *arg) {
    size_t n = zolqvLeadingHexDigits(arg);
    // Accepts 32, 64, 96 and so on up to 512 digits. A 40-digit operand is refused because 40 % 32
    // leaves 8.
    if (n < FILEID_STEP || n > FILEID_MAX || n % FILEID_STEP != 0)
        return malformed("fileid", arg);
    return queryByBytes(qva, ts, ZOLTAG_FILEDIGESTS, zolqvHexBytes(arg, n), "fileid", arg);
}

int queryByLabel(zolQueryArgs *qva, zolts ts, const char *arg) {
    int ec = 0;
    if (showIfFound(qva, ts, zoltsInitIterator(ts, static_cast<zolTagVal>(ZOLDBI_LABEL), arg, 0),
                    &ec))
        return ec;
    zolLog(ZOLLOG_NOTICE, _("package %s is not installed\n"), arg);
    return 1;
}

// One pass of a package iterator of the given kind over the operands.
int runPass(zolts ts, zolQueryArgs *qva, const char **argv, int kind, int giFlags, int ftsOpts) {
    zolgi gi = zolgiNew(ts, kind, nullptr, 0);
    qva->iterator = gi;
    qva->iteratorStatus = zolgiSetArgs(gi, argv, ftsOpts, giFlags);
    int ec = 0;
    // Starts as the normal end-of-iteration code, so a pass without ZOLGI_TSADD goes straight to
    // showing. With that flag the iterator is run to its end first, and any end code other than 1
    // skips the showing and yields 1.
    int rc = 1;
    if (zolgiGetFlags(gi) & ZOLGI_TSADD) {
        while ((rc = zolgiNext(gi)) == 0) {
        }
    }
    if (rc == 1) {
        // The null operand is harmless because the sources that reach runPass have no case in
        // zolQueryVerifyArg; they fall to its default branch, which reads qva->iterator instead.
        ec = zolQueryVerifyArg(qva, ts, nullptr);
        zoltsEmpty(ts);
    } else {
        ec = 1;
    }
    qva->iterator = zolgiFree(gi);
    return ec;
}

} // namespace

// Returns 1 at once when no callback is set, so callers other than zolRunQuery must set
// showPackage beforehand.
int zolQueryVerifyArg(zolQueryArgs *qva, zolts ts, const char *arg) {
    zoldbCheckSignals();
    if (!qva->showPackage)
        return 1;
    switch (qva->source) {
    case ZOLQV_PACKAGE:
        return queryByLabel(qva, ts, arg);
    case ZOLQV_PATH:
        return queryByPath(qva, ts, arg);
    case ZOLQV_GROUP:
        return queryByKey(qva, ts, ZOLTAG_GROUP, arg, _("group %s does not contain any packages\n"));
    case ZOLQV_WHATPROVIDES:
        // An operand starting with a slash is looked up as a file too, so asking what provides
        // /bin/sh also finds the package that owns it.
        if (arg[0] == '/')
            return queryByPath(qva, ts, arg);
        return queryByKey(qva, ts, ZOLTAG_PROVIDENAME, arg, _("no package provides %s\n"));
    case ZOLQV_WHATREQUIRES:
        return queryByKey(qva, ts, ZOLTAG_REQUIRENAME, arg, _("no package requires %s\n"));
    case ZOLQV_TRIGGEREDBY:
        return queryByKey(qva, ts, ZOLTAG_TRIGGERNAME, arg, _("no package triggers %s\n"));
    case ZOLQV_DBOFFSET:
        return queryByNumber(qva, ts, arg);
    case ZOLQV_SPECFILE: {
        // The spec file handler is a stored function pointer; without one the operand counts as a
        // failure.
        auto spec = reinterpret_cast<zolQSpecF_t>(qva->specQuery);
        return spec ? spec(ts, qva, arg) : 1;
    }
    case ZOLQV_PKGID:
        return queryByPkgid(qva, ts, arg);
    case ZOLQV_HDRID:
        return queryByHdrid(qva, ts, arg);
    case ZOLQV_FILEID:
        return queryByFileid(qva, ts, arg);
    case ZOLQV_TID:
        return queryByTid(qva, ts, arg);
    default:
        // Needs qva->iterator to be set by the caller, and ignores arg.
        return showIteratorMatches(qva, ts);
    }
}

int zolForEachArgument(zolts ts, zolQueryArgs *qva, const char **argv) {
    int giFlags = zolcliGiFlags;
    switch (qva->source) {
    case ZOLQV_ALL:
        // Command-line iterator flags are deliberately not passed here, unlike in the other
        // passes.
        return runPass(ts, qva, argv, ZOLDBI_PACKAGES, ZOLGI_NONE, zolcliFtsOpts);
    case ZOLQV_PKGFILE:
        return runPass(ts, qva, argv, ZOLDBI_ARGLIST, giFlags, zolcliFtsOpts);
    case ZOLQV_HDLIST:
        return runPass(ts, qva, argv, ZOLDBI_HDLIST, giFlags, zolcliFtsOpts);
    case ZOLQV_FTSWALK:
        return runPass(ts, qva, argv, ZOLDBI_FTSWALK, giFlags,
                       zolcliFtsOpts ? zolcliFtsOpts : ZOLGI_FTS_DEFAULT);
    default:
        break;
    }
    // Name-like sources: the operands one by one, neither globbed nor read.
    zolgi gi = zolgiNew(ts, ZOLDBI_ARGLIST, nullptr, 0);
    qva->iterator = gi;
    qva->iteratorStatus = zolgiSetArgs(gi, argv, zolcliFtsOpts,
                                       giFlags | ZOLGI_NOGLOB | ZOLGI_NOHEADER);
    int ec = 0;
    while (zolgiNext(gi) == 0) {
        // Results are summed, so three operands of which two match nothing give 2.
        ec += zolQueryVerifyArg(qva, ts, zolgiHdrPath(gi));
        // Emptied after each operand so that nothing one lookup added to the transaction set
        // carries over to the next.
        zoltsEmpty(ts);
    }
    qva->iterator = zolgiFree(gi);
    return ec;
}

int zolRunQuery(zolts ts, zolQueryArgs *qva, const char **argv) {
    bool ownShow = false;
    if (!qva->showPackage) {
        qva->showPackage = reinterpret_cast<void *>(&zolShowQueryPackage);
        ownShow = true;
    }
    if (!(qva->flags & QUERY_LISTING_BITS) && !qva->queryFormat) {
        char *fmt = zolExpand("%{?_query_all_fmt}\n", nullptr);
        // With the macro undefined the expansion is just the newline, length 1, so anything under
        // two characters means no usable format.
        if (!fmt || strlen(fmt) < 2) {
            zolFree(fmt);
            fmt = zolStrdup("%{nvra}\n");
        }
        qva->queryFormat = fmt;
    }

    zolVSFlags vsflags = static_cast<zolVSFlags>(zolExpandNumeric("%{?_vsflags_query}"));
    // In these three tests a set bit switches the check off: it adds the matching "no" flag to
    // those from the macro.
    if (qva->flags & ZOLVERIFY_DIGEST)
        vsflags |= ZOLVSF_NODIGESTS;
    if (qva->flags & ZOLVERIFY_SIGNATURE)
        vsflags |= ZOLVSF_NOSIGNATURES;
    if (qva->flags & ZOLVERIFY_HDRCHK)
        vsflags |= ZOLVSF_NOHDRCHK;
    zolVSFlags old = zoltsSetVSFlags(ts, vsflags);

    int ec = zolForEachArgument(ts, qva, argv);

    // The transaction set belongs to the caller, so its earlier flags come back whatever the query
    // returned.
    zoltsSetVSFlags(ts, old);
    // A callback supplied by the caller stays in place; only the default installed above is
    // removed.
    if (ownShow)
        qva->showPackage = nullptr;
    return ec;
}

namespace {

// A listing reads what it prints and nothing else: no classes, file
// dependencies, languages, colours or verify flags.
constexpr zolfiFlags LISTING_FI_FLAGS = ZOLFI_NOFILECLASS | ZOLFI_NOFILEDEPS | ZOLFI_NOFILELANGS |
                                        ZOLFI_NOFILECOLORS | ZOLFI_NOFILEVERIFYFLAGS;

// The top four bits of a mode give the file type: 0x41ed & 0xf000 is 0x4000, a directory, while
// 0x81a4 gives 0x8000, a regular file.
constexpr uint16_t MODE_TYPE_MASK = 0xf000;
constexpr uint16_t MODE_TYPE_DIR = 0x4000;

// The filters combine, so with both docs and config requested a file must carry both attributes to
// be listed. Ghost files are dropped when the attribute filter has the ghost bit.
bool skipListed(const zolQueryArgs *qva, zolfileAttrs attrs) {
    if ((qva->flags & ZOLQUERY_FOR_DOCS) && !(attrs & ZOLFILE_DOC))
        return true;
    if ((qva->flags & ZOLQUERY_FOR_CONFIG) && !(attrs & ZOLFILE_CONFIG))
        return true;
    return (qva->fileAttrFilter & ZOLFILE_GHOST) && (attrs & ZOLFILE_GHOST);
}

// Builds one space-separated line: name, size, mtime, digest, octal mode, user, group, config
// flag, doc flag, device number, link target. A config file of mode 0x81a4 has 0100644 as its mode
// field and "1 0" as its flags.
std::string dumpLine(zolfi fi) {
    char *digest = zolfiFDigestHex(fi, nullptr);
    char buf[64];
    std::string line = zolfiFN(fi);
    snprintf(buf, sizeof(buf), " %llu %d ", static_cast<unsigned long long>(zolfiFSize(fi)),
             static_cast<int>(zolfiFMtime(fi)));
    line += buf;
    line += digest ? digest : "";
    zolFree(digest);
    snprintf(buf, sizeof(buf), " 0%o ", static_cast<unsigned>(zolfiFMode(fi)));
    line += buf;
    const char *user = zolfiFUser(fi);
    const char *group = zolfiFGroup(fi);
    if (user && group) {
        line += user;
        line += " ";
        line += group;
    } else {
        zolLog(ZOLLOG_ERR, "%s", _("package has not file owner/group lists\n"));
    }
    zolfileAttrs attrs = zolfiFFlags(fi);
    const char *link = zolfiFLink(fi);
    snprintf(buf, sizeof(buf), " %s %s %u ", (attrs & ZOLFILE_CONFIG) ? "1" : "0",
             (attrs & ZOLFILE_DOC) ? "1" : "0", static_cast<unsigned>(zolfiFRdev(fi)));
    line += buf;
    // The X placeholder keeps the last field from being empty for files that are not links.
    line += (link && *link) ? link : "X";
    return line;
}

void longLine(zolfi fi, const std::string &prefix) {
    const char *user = zolfiFUser(fi);
    const char *group = zolfiFGroup(fi);
    if (!user || !group) {
        zolLog(ZOLLOG_ERR, "%s", _("package has neither file owner or id lists\n"));
        return;
    }
    uint16_t mode = zolfiFMode(fi);
    uint32_t nlink = zolfiFNlink(fi);
    uint64_t size = zolfiFSize(fi);
    // Directories are shown with size 0 and one link more than the file info reports.
    if ((mode & MODE_TYPE_MASK) == MODE_TYPE_DIR) {
        nlink++;
        size = 0;
    }
    // Printed only after the owner check, so a skipped file leaves no stray state label. No
    // newline is added, which lets the entry follow on the same line.
    if (!prefix.empty())
        zolLog(ZOLLOG_NOTICE, "%s", prefix.c_str());
    zolPrintFileLine(zolfiFN(fi), size, mode, zolfiFMtime(fi), zolfiFRdev(fi), nlink, user, group,
                     zolfiFLink(fi));
}

} // namespace

// Format output comes first and does not exclude a listing; both appear when both are requested. A
// bad format is logged but does not stop the listing, and the return value is 0 on every path.
int zolShowQueryPackage(zolQueryArgs *qva, zolts ts, Header h) {
    if (qva->queryFormat) {
        const char *errmsg = nullptr;
        char *text = headerFormat(h, qva->queryFormat, &errmsg);
        if (text)
            zolLog(ZOLLOG_NOTICE, "%s", text);
        else
            zolLog(ZOLLOG_ERR, _("incorrect format: %s\n"), errmsg ? errmsg : "");
        zolFree(text);
    }
    if (!(qva->flags & ZOLQUERY_FOR_LIST))
        return 0;

    zolfiFlags fiflags = LISTING_FI_FLAGS;
    // Only dumpLine reads digests, so other listings avoid loading them.
    if (!(qva->flags & ZOLQUERY_FOR_DUMPFILES))
        fiflags |= ZOLFI_NOFILEDIGESTS;
    zolfi fi = zolfiNew(ts, h, ZOLTAG_BASENAMES, fiflags);
    if (zolfiFC(fi) <= 0) {
        zolLog(ZOLLOG_NOTICE, "%s", _("(contains no files)\n"));
        zolfiFree(fi);
        return 0;
    }
    // A mask of 0 asks for the current mask, as with syslog's setlogmask. A value above the notice
    // mask means more detailed levels are on, which selects the long format.
    bool verbose = zollogSetMask(0) > ZOLLOG_UPTO(ZOLLOG_NOTICE);
    fi = zolfiInit(fi, 0);
    while (zolfiNext(fi) >= 0) {
        if (skipListed(qva, zolfiFFlags(fi)))
            continue;
        std::string prefix;
        if (qva->flags & ZOLQUERY_FOR_STATE)
            prefix = zolFileStateLabel(zolfiFState(fi));
        // The dump format takes precedence over verbose output.
        if (qva->flags & ZOLQUERY_FOR_DUMPFILES)
            zolLog(ZOLLOG_NOTICE, "%s%s\n", prefix.c_str(), dumpLine(fi).c_str());
        else if (!verbose)
            zolLog(ZOLLOG_NOTICE, "%s%s\n", prefix.c_str(), zolfiFN(fi));
        else
            longLine(fi, prefix);
    }
    zolfiFree(fi);
    return 0;
}
