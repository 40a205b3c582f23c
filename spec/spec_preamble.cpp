// The preamble of the main package and of each %package section: tag lines
// applied to the package header, then the checks and defaults that
// complete the package.
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "core/nurk/nurk.h"
#include "core/zolfileutil.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "spec/spec_internal.h"

// Reads the tag lines of a package preamble and builds the package header from them.
// parsePreambleSection fetches each line, findPreambleTag matches it against kPreambleTags, and
// applyPreambleTag checks the value and stores it in the header, the spec record or a macro. Once
// the section ends, the same driver settles the build root, checks the target, fills in defaults
// and inherited tags, and registers the package. The order of those closing steps matters, since
// later checks rely on tags that earlier steps supply. The current line, the build restrictions
// and the architecture list are shared through the spec record.
int nolang = 0;

namespace {

struct PreambleRow {
    int32_t tag;
    bool multiLang; // takes a qualifier in parentheses
    // Gives a warning when the tag is used; the line is still applied.
    bool deprecated;
    const char *token;
};

// The first row whose token begins the line wins, ignoring case, so a longer token must stand
// before a shorter one that begins it. With "prefix" ahead of "prefixes", the line "Prefixes:
// /usr" would match "prefix", find "es" where the colon belongs, and be refused as unknown. The
// same holds for buildarchitectures and buildarch, and for autoreqprov and autoreq.
const PreambleRow kPreambleTags[] = {
    {ZOLTAG_NAME, false, false, "name"},
    {ZOLTAG_VERSION, false, false, "version"},
    {ZOLTAG_RELEASE, false, false, "release"},
    {ZOLTAG_EPOCH, false, false, "epoch"},
    {ZOLTAG_SUMMARY, true, false, "summary"},
    {ZOLTAG_LICENSE, false, false, "license"},
    {ZOLTAG_DISTRIBUTION, false, false, "distribution"},
    {ZOLTAG_DISTURL, false, false, "disturl"},
    {ZOLTAG_VENDOR, false, false, "vendor"},
    {ZOLTAG_GROUP, true, false, "group"},
    {ZOLTAG_PACKAGER, false, false, "packager"},
    {ZOLTAG_URL, false, false, "url"},
    {ZOLTAG_SOURCE, false, false, "source"},
    {ZOLTAG_PATCH, false, false, "patch"},
    {ZOLTAG_NOSOURCE, false, false, "nosource"},
    {ZOLTAG_NOPATCH, false, false, "nopatch"},
    {ZOLTAG_EXCLUDEARCH, false, false, "excludearch"},
    {ZOLTAG_EXCLUSIVEARCH, false, false, "exclusivearch"},
    {ZOLTAG_EXCLUDEOS, false, false, "excludeos"},
    {ZOLTAG_EXCLUSIVEOS, false, false, "exclusiveos"},
    {ZOLTAG_ICON, false, false, "icon"},
    {ZOLTAG_PROVIDEFLAGS, false, false, "provides"},
    {ZOLTAG_REQUIREFLAGS, true, false, "requires"},
    {ZOLTAG_PREREQ_ROW, true, true, "prereq"},
    {ZOLTAG_CONFLICTFLAGS, false, false, "conflicts"},
    {ZOLTAG_OBSOLETEFLAGS, false, false, "obsoletes"},
    {ZOLTAG_PREFIXES, false, false, "prefixes"},
    {ZOLTAG_PREFIXES, false, false, "prefix"},
    {ZOLTAG_BUILDROOT_ROW, false, false, "buildroot"},
    {ZOLTAG_BUILDARCHS, false, false, "buildarchitectures"},
    {ZOLTAG_BUILDARCHS, false, false, "buildarch"},
    {ZOLTAG_BUILDCONFLICTS_ROW, false, false, "buildconflicts"},
    {ZOLTAG_BUILDPREREQ_ROW, true, true, "buildprereq"},
    {ZOLTAG_BUILDREQUIRES_ROW, true, false, "buildrequires"},
    {ZOLTAG_AUTOREQPROV_ROW, false, false, "autoreqprov"},
    {ZOLTAG_AUTOREQ_ROW, false, false, "autoreq"},
    {ZOLTAG_AUTOPROV_ROW, false, false, "autoprov"},
    {ZOLTAG_DOCDIR_ROW, false, false, "docdir"},
    {ZOLTAG_DISTTAG, false, false, "disttag"},
    {ZOLTAG_BUGURL, false, false, "bugurl"},
};

struct QualifierWord {
    const char *token;
    uint32_t bits;
};

// Words allowed in the parentheses of Requires and PreReq. The null token ends the table for
// parseQualifierBits, which gets no count. Order is free here because whole words are compared.
const QualifierWord kInstallScriptBits[] = {
    {"interp", ZOLSENSE_INTERP},
    {"prereq", ZOLSENSE_PREREQ},
    {"preun", ZOLSENSE_SCRIPT_PREUN},
    {"pre", ZOLSENSE_SCRIPT_PRE},
    {"postun", ZOLSENSE_SCRIPT_POSTUN},
    {"post", ZOLSENSE_SCRIPT_POST},
    {"zollib", ZOLSENSE_ZOLLIB},
    {"verify", ZOLSENSE_SCRIPT_VERIFY},
    {nullptr, 0},
};

// Words allowed in the parentheses of BuildRequires and BuildPreReq, ended in the same way.
const QualifierWord kBuildScriptBits[] = {
    {"prep", ZOLSENSE_SCRIPT_PREP},
    {"build", ZOLSENSE_SCRIPT_BUILD},
    {"install", ZOLSENSE_SCRIPT_INSTALL},
    {"clean", ZOLSENSE_SCRIPT_CLEAN},
    {nullptr, 0},
};

// Tags a subpackage takes over from the main package, closed by a zero. Name and Summary are not
// among them: the name comes from the %package line, and the summary has to be given in the
// subpackage itself.
const zolTagVal kCopyTagsDuringParse[] = {
    ZOLTAG_EPOCH,         ZOLTAG_VERSION,       ZOLTAG_RELEASE,       ZOLTAG_LICENSE,
    ZOLTAG_PACKAGER,      ZOLTAG_DISTRIBUTION,  ZOLTAG_DISTURL,       ZOLTAG_VENDOR,
    ZOLTAG_ICON,          ZOLTAG_URL,           ZOLTAG_CHANGELOGTIME, ZOLTAG_CHANGELOGNAME,
    ZOLTAG_CHANGELOGTEXT, ZOLTAG_PREFIXES,      ZOLTAG_DISTTAG,       ZOLTAG_BUGURL,
    ZOLTAG_GROUP,         static_cast<zolTagVal>(0),
};

// Tested after inheritance, so a subpackage can satisfy version, release and license through the
// main package.
const zolTagVal kRequiredTags[] = {
    ZOLTAG_NAME, ZOLTAG_VERSION, ZOLTAG_RELEASE, ZOLTAG_SUMMARY, ZOLTAG_LICENSE,
};

struct OptionalTag {
    zolTagVal tag;
    const char *macro;
};
// Fallback macros for tags the main package did not set itself.
const OptionalTag kOptionalTags[] = {
    {ZOLTAG_VENDOR, "%{vendor}"},
    {ZOLTAG_PACKAGER, "%{packager}"},
    {ZOLTAG_DISTRIBUTION, "%{distribution}"},
    {ZOLTAG_DISTURL, "%{disturl}"},
    {ZOLTAG_BUGURL, "%{bugurl}"},
};

bool isSpace(char c) { return specIsSpace(static_cast<unsigned char>(c)); }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }

std::string expandText(const char *macro) {
    char *e = zolExpand(macro, nullptr);
    std::string r(e);
    zolFree(e);
    return r;
}

// Collects the bits of a comma-separated word list, writing *bp only on success. Success means
// that c, the character after the last word read, is the terminator. "pre,postun" gives the two
// script bits; "pre post" stops with c at 'p' and returns 2, and so does "pre,", where c is still
// the comma. Empty text gives 0 bits.
int parseQualifierBits(const char *s, const QualifierWord *table, uint32_t *bp) {
    uint32_t bits = 0;
    char c = '\0';
    const char *p = s;
    while (*p) {
        while (*p && isSpace(*p))
            p++;
        const char *start = p;
        while (isAsciiAlpha(*p))
            p++;
        size_t len = static_cast<size_t>(p - start);
        c = *p;
        if (len == 0)
            break;
        const QualifierWord *w;
        // The length is compared too, so "pre" cannot match the start of "prereq" or "preun".
        for (w = table; w->token; w++)
            if (strlen(w->token) == len && strncmp(w->token, start, len) == 0)
                break;
        // A plain "Requires:" line arrives here as "C", the default language. That is no word of
        // the table, but c is already the terminator, so the call succeeds with no bits set.
        if (w->token == nullptr)
            break;
        bits |= w->bits;
        while (*p && isSpace(*p))
            p++;
        c = *p;
        if (c != ',')
            break;
        p++;
    }
    if (c != '\0')
        return 2;
    *bp = bits;
    return 0;
}

// 1 member, 0 not, -1 when the header has no such list.
int isListMember(Header h, const char *name, zolTagVal tag) {
    zoltd_s td;
    // A missing list must stay distinct from a list without the name, because the exclusive checks
    // refuse the second and accept the first.
    if (!headerGet(h, tag, &td, HEADERGET_MINMEM))
        return -1;
    int found = 0;
    const char *s;
    while ((s = zoltdNextString(&td)) != nullptr) {
        if (strcasecmp(s, name) == 0) {
            found = 1;
            break;
        }
    }
    zoltdFreeData(&td);
    return found;
}

// The exclude lists refuse on 1 and the exclusive lists on 0, so an absent list, which gives -1,
// restricts nothing. With "ExclusiveArch: i686" a target of x86_64 gives 0 and is refused. The
// lists are held once for the whole spec, not per package.
int checkValidArchitectures(zolSpec spec) {
    std::string arch = expandText("%{_target_cpu}");
    std::string os = expandText("%{_target_os}");
    Header h = spec->buildRestrictions;
    if (isListMember(h, arch.c_str(), ZOLTAG_EXCLUDEARCH) == 1) {
        zolLog(ZOLLOG_ERR, "Architecture is excluded: %s\n", arch.c_str());
        return 2;
    }
    if (isListMember(h, arch.c_str(), ZOLTAG_EXCLUSIVEARCH) == 0) {
        zolLog(ZOLLOG_ERR, "Architecture is not included: %s\n", arch.c_str());
        return 2;
    }
    if (isListMember(h, os.c_str(), ZOLTAG_EXCLUDEOS) == 1) {
        zolLog(ZOLLOG_ERR, "OS is excluded: %s\n", os.c_str());
        return 2;
    }
    if (isListMember(h, os.c_str(), ZOLTAG_EXCLUSIVEOS) == 0) {
        zolLog(ZOLLOG_ERR, "OS is not included: %s\n", os.c_str());
        return 2;
    }
    return 0;
}

// Each tag is compared with the one before it, so this relies on the iterator handing out equal
// tags next to each other. It carries on after a hit so that further duplicates are reported as
// well.
int checkDuplicateTags(Header h, const char *label) {
    int res = 0;
    int32_t lastTag = 0;
    HeaderIterator hi = headerInitIterator(h);
    zoltd_s td;
    while (headerNext(hi, &td)) {
        if (td.tag == lastTag) {
            zolLog(ZOLLOG_ERR, "Duplicate %s entries in package: %s\n", zolTagGetName(td.tag),
                   label);
            res = 2;
        }
        lastTag = td.tag;
        zoltdFreeData(&td);
    }
    headerFreeIterator(hi);
    return res;
}

// Goes through the whole list before returning, so a single run reports each missing field.
int checkRequiredTags(Header h, const char *label) {
    int res = 0;
    for (zolTagVal tag : kRequiredTags) {
        if (!headerHasTag(h, tag)) {
            zolLog(ZOLLOG_ERR, "%s field must be present in package: %s\n", zolTagGetName(tag),
                   label);
            res = 2;
        }
    }
    return res;
}

void fillOutMainPackage(Header h) {
    for (const OptionalTag &ot : kOptionalTags) {
        if (headerHasTag(h, ot.tag))
            continue;
        std::string val = expandText(ot.macro);
        // An undefined macro comes back as its own text, such as "%{vendor}", and the leading '%'
        // keeps that out of the header. A macro defined as empty is stored as an empty string.
        if (val.empty() || val[0] != '%')
            headerPutString(h, ot.tag, val.c_str());
    }
}

// Works out the package's documentation directory from its header. With the default format, name
// foo and version 1.2 give foo-1.2 below %{_docdir}. It reads _docdir at this point, so a Docdir
// line earlier in the preamble takes effect.
int setPackageDocDir(Package pkg) {
    std::string fmt = expandText("%{?_docdir_fmt}");
    if (fmt.empty())
        fmt = "%{NAME}-%{VERSION}";
    const char *errstr = nullptr;
    char *name = headerFormat(pkg->header, fmt.c_str(), &errstr);
    if (name == nullptr) {
        zolLog(ZOLLOG_ERR, "illegal _docdir_fmt: %s\n", errstr ? errstr : "");
        return -1;
    }
    char *dir = zolGetPath("%{_docdir}/", name, nullptr);
    pkg->specialDoc = std::make_unique<std::string>(dir);
    zolFree(dir);
    zolFree(name);
    return 0;
}

// Loads the icon from the source directory and stores its bytes in the header under a tag chosen
// by the file's signature, not its name. Returns 0 or 2.
int addSpecIcon(Header h, const char *file) {
    char *fn = zolGetPath("%{_sourcedir}/", file, nullptr);
    std::string path(fn);
    zolFree(fn);
    FD_t fd = Fopen(path.c_str(), "r.ufdio");
    if (fd == nullptr || Ferror(fd)) {
        zolLog(ZOLLOG_ERR, "Unable to open icon %s: %s\n", path.c_str(),
               fd ? Fstrerror(fd) : strerror(errno));
        if (fd)
            Fclose(fd);
        return 2;
    }
    constexpr int64_t kUnknownSizeLimit = 65536;
    // A negative size means the length is unknown. In that case up to 65536 bytes are requested
    // and whatever arrives is used.
    int64_t size = fdSize(fd);
    // Icons are small pictures; a header entry cannot hold more anyway.
    int64_t want = size < 0 ? kUnknownSizeLimit : size;
    if (want > HEADER_MAX_DL) {
        zolLog(ZOLLOG_ERR, "Unable to read icon %s: %s\n", path.c_str(), strerror(EFBIG));
        Fclose(fd);
        return 2;
    }
    // An empty file is accepted and adds no entry to the header.
    if (want == 0) {
        Fclose(fd);
        return 0;
    }
    std::vector<uint8_t> icon(static_cast<size_t>(want));
    ssize_t nb = Fread(icon.data(), 1, icon.size(), fd);
    // A short read is an error only if the size was known beforehand, since with an unknown size
    // it is the normal outcome.
    if (Ferror(fd) || nb < 0 || (size >= 0 && nb != size)) {
        zolLog(ZOLLOG_ERR, "Unable to read icon %s: %s\n", path.c_str(), Fstrerror(fd));
        Fclose(fd);
        return 2;
    }
    Fclose(fd);
    // Cut to the bytes that were read, so that the signature tests and the stored length do not
    // cover unused buffer space.
    icon.resize(static_cast<size_t>(nb));
    if (icon.size() >= 3 && memcmp(icon.data(), "GIF", 3) == 0) {
        headerPutBin(h, ZOLTAG_GIF, icon.data(), static_cast<uint32_t>(icon.size()));
    } else if (icon.size() >= 6 && memcmp(icon.data(), "/* XPM", 6) == 0) {
        headerPutBin(h, ZOLTAG_XPM, icon.data(), static_cast<uint32_t>(icon.size()));
    } else {
        zolLog(ZOLLOG_ERR, "Unknown icon type: %s\n", file);
        return 2;
    }
    return 0;
}

// Identifies the tag on the current line and checks the syntax up to the colon. Returns 1 if it
// does not fit; tag and macro are set only on success. "Summary(de): Hallo" gives the summary tag
// with lang "de", and "Requires(post): x" gives lang "post", which applyPreambleTag later reads as
// a qualifier.
int findPreambleTag(zolSpec spec, int32_t *tag, const char **macro, std::string *lang) {
    const char *line = spec->line;
    const PreambleRow *row = nullptr;
    for (const PreambleRow &r : kPreambleTags) {
        if (strncasecmp(line, r.token, strlen(r.token)) == 0) {
            row = &r;
            break;
        }
    }
    if (row == nullptr)
        return 1;
    if (row->deprecated)
        zolLog(ZOLLOG_WARNING, "line %d: %s is deprecated: %s\n", spec->lineNum, row->token,
               spec->line);

    const char *s = line + strlen(row->token);
    while (*s && isSpace(*s))
        s++;
    lang->clear();
    if (!row->multiLang) {
        // Source and Patch may carry a number, as in "Source0:", so their colon is left for
        // applyPreambleTag to find. Tags without a qualifier leave lang empty.
        if (row->tag != ZOLTAG_SOURCE && row->tag != ZOLTAG_PATCH && *s != ':')
            return 1;
    } else if (*s == ':') {
        *lang = "C";
    } else {
        if (*s != '(')
            return 1;
        s++;
        while (*s && isSpace(*s))
            s++;
        const char *start = s;
        while (*s && !isSpace(*s) && *s != ')')
            s++;
        size_t len = static_cast<size_t>(s - start);
        // The qualifier buffer's size; a longer one is no tag this reader
        // knows.
        if (len >= SPEC_QUALIFIER_BUFSIZ)
            return 1;
        lang->assign(start, len);
        while (*s && isSpace(*s))
            s++;
        if (*s != ')')
            return 1;
        s++;
        while (*s && isSpace(*s))
            s++;
        if (*s != ':')
            return 1;
    }
    *tag = row->tag;
    *macro = row->token;
    return 0;
}

bool hasSpace(const std::string &s) {
    for (char c : s)
        if (isSpace(c))
            return true;
    return false;
}

// Checks and stores the value after the colon. macro is the name under which the value is also
// defined at the end; cases that set it to null skip that step. A nonzero return ends the parse.
int applyPreambleTag(zolSpec spec, Package pkg, int32_t tag, const char *macro,
                     const std::string &lang) {
    const char *colon = strchr(spec->line, ':');
    // This can happen for Source and Patch, whose colon findPreambleTag did not require.
    if (colon == nullptr) {
        zolLog(ZOLLOG_ERR, "line %d: Malformed tag: %s\n", spec->lineNum, spec->line);
        return 2;
    }
    const char *start = colon + 1;
    while (*start && isSpace(*start))
        start++;
    if (*start == '\0') {
        zolLog(ZOLLOG_ERR, "line %d: Empty tag: %s\n", spec->lineNum, spec->line);
        return 2;
    }
    std::string field(start);
    while (!field.empty() && isSpace(field.back()))
        field.pop_back();
    // Taken after trimming, so spaces around the value do not count: "Name:  foo " is a single
    // token, "Name: foo bar" is not.
    const bool multiToken = hasSpace(field);
    auto singleToken = [&]() {
        if (multiToken) {
            zolLog(ZOLLOG_ERR, "line %d: Tag takes single token only: %s\n", spec->lineNum,
                   spec->line);
            return false;
        }
        return true;
    };
    Header h = pkg->header;

    switch (tag) {
    case ZOLTAG_NAME:
        // A name may contain '-', while version and release may not. '%', '{' and '}' are let
        // through so that a macro left unexpanded in the value is not refused for its characters.
        if (!singleToken() ||
            zolCheckSpecChars(spec, field.c_str(), field.size(), ".-_+%{}"))
            return 2;
        headerPutString(h, tag, field.c_str());
        break;
    case ZOLTAG_VERSION:
    case ZOLTAG_RELEASE:
        if (!singleToken() || zolCheckSpecChars(spec, field.c_str(), field.size(), "._+%{}"))
            return 2;
        headerPutString(h, tag, field.c_str());
        break;
    case ZOLTAG_URL:
    case ZOLTAG_DISTTAG:
    case ZOLTAG_BUGURL:
        if (!singleToken())
            return 2;
        headerPutString(h, tag, field.c_str());
        break;
    case ZOLTAG_EPOCH: {
        if (!singleToken())
            return 2;
        uint32_t epoch;
        if (parseUnsignedNumber(field.c_str(), &epoch)) {
            zolLog(ZOLLOG_ERR, "line %d: Epoch field must be an unsigned number: %s\n",
                   spec->lineNum, spec->line);
            return 2;
        }
        headerPutUint32(h, tag, &epoch, 1);
        break;
    }
    case ZOLTAG_SUMMARY:
    case ZOLTAG_GROUP:
    case ZOLTAG_LICENSE:
    case ZOLTAG_PACKAGER:
    case ZOLTAG_DISTRIBUTION:
    case ZOLTAG_VENDOR:
    case ZOLTAG_DISTURL:
        // An empty lang marks a tag that takes no qualifier, such as License, and is stored as a
        // plain string. Summary and Group carry "C" or the given language, and a nonzero nolang
        // drops the languages other than "C".
        if (lang.empty())
            headerPutString(h, tag, field.c_str());
        else if (!(nolang && lang != "C"))
            headerAddI18NString(h, tag, field.c_str(), lang.c_str());
        break;
    case ZOLTAG_BUILDROOT_ROW:
        // The value is neither stored nor defined as a macro. The build root comes from the spec
        // record and is set once the main preamble has been read.
        macro = nullptr;
        break;
    case ZOLTAG_PREFIXES: {
        addListTag(h, ZOLTAG_PREFIXES, field.c_str());
        zoltd_s td;
        // The list is read back from the header, so the test applies to the separate words after
        // splitting.
        if (headerGet(h, ZOLTAG_PREFIXES, &td, HEADERGET_MINMEM)) {
            const char *prefix;
            int bad = 0;
            while ((prefix = zoltdNextString(&td)) != nullptr) {
                size_t len = strlen(prefix);
                // The length test lets "/" itself pass, while "/usr/" is refused.
                if (len > 1 && prefix[len - 1] == '/') {
                    bad = 1;
                    break;
                }
            }
            zoltdFreeData(&td);
            if (bad) {
                zolLog(ZOLLOG_ERR, "line %d: Prefixes must not end with \"/\": %s\n",
                       spec->lineNum, spec->line);
                return 2;
            }
        }
        break;
    }
    case ZOLTAG_DOCDIR_ROW:
        if (!singleToken())
            return 2;
        if (field[0] != '/') {
            zolLog(ZOLLOG_ERR, "line %d: Docdir must begin with '/': %s\n", spec->lineNum,
                   spec->line);
            return 2;
        }
        macro = nullptr;
        // Removing the current definition first makes this a replacement for the one zolParseSpec
        // added, not a second one on top of it.
        delMacro(nullptr, "_docdir");
        addMacro(nullptr, "_docdir", nullptr, field.c_str(), ZOLMIL_SPEC);
        break;
    case ZOLTAG_AUTOREQPROV_ROW:
        pkg->autoReq = pkg->autoProv = parseYesNo(field.c_str());
        break;
    case ZOLTAG_AUTOREQ_ROW:
        pkg->autoReq = parseYesNo(field.c_str());
        break;
    case ZOLTAG_AUTOPROV_ROW:
        pkg->autoProv = parseYesNo(field.c_str());
        break;
    case ZOLTAG_SOURCE:
    case ZOLTAG_PATCH: {
        macro = nullptr;
        int rc = zolSpecAddSource(spec, pkg, field.c_str(), tag);
        if (rc)
            return rc;
        break;
    }
    case ZOLTAG_ICON: {
        if (!singleToken())
            return 2;
        // An icon is both listed as a source of the spec and embedded in the package header.
        int rc = zolSpecAddSource(spec, pkg, field.c_str(), tag);
        if (rc)
            return rc;
        if (addSpecIcon(h, field.c_str()))
            return 2;
        break;
    }
    case ZOLTAG_NOSOURCE:
    case ZOLTAG_NOPATCH: {
        int rc = zolSpecNoSource(spec, field.c_str(), tag);
        if (rc)
            return rc;
        break;
    }
    case ZOLTAG_EXCLUDEARCH:
    case ZOLTAG_EXCLUSIVEARCH:
    case ZOLTAG_EXCLUDEOS:
    case ZOLTAG_EXCLUSIVEOS:
        // Stored with the spec, not the package, because checkValidArchitectures looks for them
        // there.
        addListTag(spec->buildRestrictions, static_cast<zolTagVal>(tag), field.c_str());
        break;
    case ZOLTAG_BUILDARCHS: {
        int argc = 0;
        const char **argv = nullptr;
        if (nurkSplitArgString(field.c_str(), &argc, &argv)) {
            zolLog(ZOLLOG_ERR, "line %d: Bad BuildArchitecture format: %s\n", spec->lineNum,
                   spec->line);
            return 2;
        }
        if (pkg == spec->packages()) {
            // The spec record takes over the argv array, so it is not freed here, and a repeated
            // BuildArch line replaces the earlier list. parsePreambleSection looks at BANames
            // right after this call to decide whether to parse per architecture.
            zolFree(spec->BANames);
            spec->BANames = const_cast<ARGV_t>(argv);
            spec->BACount = argc;
        } else {
            // Decided before argv is freed, because the test reads its first word.
            bool noarch = argc == 1 && strcmp(argv[0], "noarch") == 0;
            zolFree(argv);
            if (!noarch) {
                zolLog(ZOLLOG_ERR, "line %d: Only noarch subpackages are supported: %s\n",
                       spec->lineNum, spec->line);
                return 2;
            }
            headerPutString(h, ZOLTAG_ARCH, "noarch");
        }
        break;
    }
    case ZOLTAG_REQUIREFLAGS:
    case ZOLTAG_PREREQ_ROW:
    case ZOLTAG_BUILDREQUIRES_ROW:
    case ZOLTAG_BUILDPREREQ_ROW: {
        // Requires and PreReq are qualified by install scriptlets, the build variants by build
        // stages, so "prep" is known to one table and "postun" to the other.
        const QualifierWord *table = (tag == ZOLTAG_REQUIREFLAGS || tag == ZOLTAG_PREREQ_ROW)
                                         ? kInstallScriptBits
                                         : kBuildScriptBits;
        uint32_t tagflags = 0;
        if (parseQualifierBits(lang.c_str(), table, &tagflags)) {
            zolLog(ZOLLOG_ERR, "line %d: Bad %s: qualifiers: %s\n", spec->lineNum,
                   zolTagGetName(tag), spec->line);
            return 2;
        }
        int rc = parseDependencyList(spec, pkg, field.c_str(), tag, 0, tagflags);
        if (rc)
            return rc;
        break;
    }
    case ZOLTAG_CONFLICTFLAGS:
    case ZOLTAG_OBSOLETEFLAGS:
    case ZOLTAG_PROVIDEFLAGS:
    case ZOLTAG_BUILDCONFLICTS_ROW: {
        int rc = parseDependencyList(spec, pkg, field.c_str(), tag, 0, 0);
        if (rc)
            return rc;
        break;
    }
    // Each row of kPreambleTags has a case above, so this is reached only if a row is added
    // without one.
    default:
        zolLog(ZOLLOG_ERR, "Internal error: Bogus tag %d\n", tag);
        return 2;
    }

    // "Version: 1.2" makes %{version} expand to 1.2 in the lines that follow. The name is the
    // table's lowercase token, however the line spelled it, and a value set in a %package section
    // defines the macro again.
    if (macro)
        addMacro(spec->macros, macro, nullptr, field.c_str(), ZOLMIL_SPEC);
    return 0;
}

bool hasText(const char *s) {
    for (; *s; s++)
        if (!isSpace(*s))
            return true;
    return false;
}

} // namespace

// Null, empty text, and words starting with 'n', 'N' or '0' mean no, so "none" counts as no.
// "false" and "off" must match as whole words, ignoring case. Other text means yes.
int parseYesNo(const char *s) {
    if (s == nullptr || *s == '\0' || *s == 'n' || *s == 'N' || *s == '0' ||
        strcasecmp(s, "false") == 0 || strcasecmp(s, "off") == 0)
        return 0;
    return 1;
}

// Splits the value into words and stores them as one string array. A value that cannot be split,
// or has no words, leaves the header as it was and logs nothing.
void addListTag(Header h, zolTagVal tag, const char *value) {
    int argc = 0;
    const char **argv = nullptr;
    if (nurkSplitArgString(value, &argc, &argv))
        return;
    if (argc > 0)
        headerPutStringArray(h, tag, argv, static_cast<uint32_t>(argc));
    zolFree(argv);
}

// Accepts ASCII letters, digits and the characters in allowed, and returns 2 after logging the
// first other one. field must be null-terminated, since the search for ".." ignores length.
int zolCheckSpecChars(zolSpec spec, const char *field, size_t length, const char *allowed) {
    for (size_t i = 0; i < length && field[i]; i++) {
        char c = field[i];
        if (isAsciiAlnum(c) || (c != '\0' && strchr(allowed, c)))
            continue;
        unsigned char uc = static_cast<unsigned char>(c);
        // Only printable ASCII is echoed on its own in the message; for control and non-ASCII
        // bytes the character is left out.
        if (uc >= 0x20 && uc < 0x7f)
            zolLog(ZOLLOG_ERR, "line %d: Illegal char '%c' in: %s\n", spec->lineNum, c,
                   spec->line);
        else
            zolLog(ZOLLOG_ERR, "line %d: Illegal char in: %s\n", spec->lineNum, spec->line);
        return 2;
    }
    // A single dot may be allowed, but two in a row are not: "1.2" passes and "1..2" fails.
    if (strstr(field, "..")) {
        zolLog(ZOLLOG_ERR, "line %d: Illegal sequence \"..\" in: %s\n", spec->lineNum,
               spec->line);
        return 2;
    }
    return 0;
}

// Splits a section line into an optional package name. "%package devel" gives name "devel" with
// flag 0, "%package -n libfoo" gives "libfoo" with flag 1, and a bare section word gives an empty
// name. A missing word after -n, or extra words at the end, returns 1.
int parseSectionName(const char *line, std::string *name, int *flag) {
    std::vector<std::string> words;
    const char *p = line;
    auto isSep = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (*p) {
        while (*p && isSep(*p))
            p++;
        const char *start = p;
        while (*p && !isSep(*p))
            p++;
        if (p > start)
            words.emplace_back(start, static_cast<size_t>(p - start));
    }
    name->clear();
    *flag = 0;
    if (words.size() < 2)
        return 0;
    size_t next = 1;
    if (words[1] == "-n") {
        if (words.size() < 3)
            return 1;
        *flag = 1;
        *name = words[2];
        next = 3;
    } else {
        *name = words[1];
        next = 2;
    }
    return words.size() > next ? 1 : 0;
}

// Returns the part that follows, PART_NONE at the end of the file, PART_BUILDARCHITECTURES to ask
// for a parse per architecture, or -1 on error. When initialPackage is 0, the current line must
// still be the %package line.
int parsePreambleSection(zolSpec spec, int initialPackage) {
    Package pkg = zolSpecPackageNew(spec);
    std::string label;
    if (!initialPackage) {
        std::string name;
        int flag = 0;
        if (parseSectionName(spec->line, &name, &flag)) {
            zolLog(ZOLLOG_ERR, "Bad package specification: %s\n", spec->line);
            return -1;
        }
        // A result of 0 means the lookup found a package, so the name is already taken.
        if (zolSpecLookupPackage(spec, name.empty() ? nullptr : name.c_str(), flag, nullptr) == 0) {
            zolLog(ZOLLOG_ERR, "Package already exists: %s\n", spec->line);
            return -1;
        }
        // With -n the name stands alone; otherwise it extends the main one, so "%package devel" in
        // a spec named foo becomes foo-devel. The main package must therefore have been parsed
        // first.
        if (flag) {
            label = name;
        } else {
            const char *mn = headerGetString(spec->packages()->header, ZOLTAG_NAME);
            label = std::string(mn ? mn : "(none)") + "-" + name;
        }
        headerPutString(pkg->header, ZOLTAG_NAME, label.c_str());
    } else {
        label = "(main package)";
    }

    int nextPart = PART_NONE;
    int rc = readSpecLine(spec, STRIP_TRAILINGSPACE | STRIP_COMMENTS);
    if (rc < 0)
        return -1;
    if (rc == SPEC_LINE_READY) {
        // The line with the next section word stays in spec->line, where the next section parser
        // finds its arguments.
        while ((nextPart = lookupSectionToken(spec->line)) == PART_NONE) {
            if (hasText(spec->line)) {
                int32_t tag = 0;
                const char *macro = nullptr;
                std::string lang;
                if (findPreambleTag(spec, &tag, &macro, &lang)) {
                    zolLog(ZOLLOG_ERR, "line %d: Unknown tag: %s\n", spec->lineNum, spec->line);
                    return -1;
                }
                if (applyPreambleTag(spec, pkg, tag, macro, lang))
                    return -1;
                // The outer parse stops as soon as the list is known, before the checks below,
                // because the nested parses read the preamble again in full. They run with
                // recursing set and so pass this test.
                if (spec->BANames && !spec->recursing)
                    return PART_BUILDARCHITECTURES;
            }
            rc = readSpecLine(spec, STRIP_TRAILINGSPACE | STRIP_COMMENTS);
            if (rc < 0)
                return -1;
            if (rc == SPEC_LINE_EOF) {
                nextPart = PART_NONE;
                break;
            }
        }
    }

    if (initialPackage) {
        // Expanded only now, after the tag lines, so a build root that mentions %{name} or
        // %{version} gets the values just read.
        char *br = zolGetPath(spec->buildRoot.c_str(), nullptr);
        std::string buildRoot(br);
        zolFree(br);
        if (buildRoot.empty()) {
            zolLog(ZOLLOG_ERR, "%%{buildroot} couldn't be empty\n");
            return -1;
        }
        // The default clean script runs rm -rf on %{buildroot}, so "/" would wipe the whole
        // system.
        if (buildRoot == "/") {
            zolLog(ZOLLOG_ERR, "%%{buildroot} can not be \"/\"\n");
            return -1;
        }
        spec->buildRoot = buildRoot;
        addMacro(spec->macros, "buildroot", nullptr, buildRoot.c_str(), ZOLMIL_SPEC);
    }
    // Has to wait until the section is read, since its lines may add restrictions. anyarch skips
    // the check.
    if (!spec->anyarch && checkValidArchitectures(spec))
        return -1;
    if (initialPackage) {
        fillOutMainPackage(pkg->header);
        if (!headerHasTag(pkg->header, ZOLTAG_GROUP))
            headerAddI18NString(pkg->header, ZOLTAG_GROUP, "Unspecified", "C");
    }
    // Done before inherited tags are copied in, so it covers what the section's own lines and the
    // main package's defaults put in the header.
    if (checkDuplicateTags(pkg->header, label.c_str()))
        return -1;
    if (!initialPackage)
        headerCopyTags(spec->packages()->header, pkg->header, kCopyTagsDuringParse);
    // Must follow the copy, or a subpackage without its own version, release and license would
    // fail.
    if (checkRequiredTags(pkg->header, label.c_str()))
        return -1;
    // The default format needs NAME and VERSION, which the check above has just guaranteed.
    if (setPackageDocDir(pkg))
        return -1;
    // Reached only when the checks above have passed, so a package that fails one of them does not
    // get registered.
    zolSpecRegisterPackage(spec, pkg);
    return nextPart;
}
