// Dependency lists of the preamble and of trigger conditions: names with
// optional comparisons, added to a header without duplicates.
#include <cstring>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/zolflags.h"
#include "spec/spec_internal.h"

namespace {

// Turns the text of a dependency line, such as "foo >= 1.2, bar", into parallel name, version and
// flags entries of a header. The parser cuts the text into words, joins a name with the comparison
// and version that may follow it, and hands the result on to be added. The add step picks the
// header tags from the flag bits and skips an entry that is already there. With a spec, known
// entries are cached in spec->depIndex by header and name tag, loaded once, so later additions
// must come through here for the duplicate check to see them.
struct SenseToken {
    const char *token;
    uint32_t sense;
};

// Compared with a whole word, never with a prefix, so "<" may follow "<=" in the table without
// shadowing it.
const SenseToken kSenseTokens[] = {
    {"<=", ZOLSENSE_LESS | ZOLSENSE_EQUAL},
    {"=<", ZOLSENSE_LESS | ZOLSENSE_EQUAL},
    {"<", ZOLSENSE_LESS},
    {"==", ZOLSENSE_EQUAL},
    {"=", ZOLSENSE_EQUAL},
    {">=", ZOLSENSE_GREATER | ZOLSENSE_EQUAL},
    {"=>", ZOLSENSE_GREATER | ZOLSENSE_EQUAL},
    {">", ZOLSENSE_GREATER},
};

// The flag bits each kind stores besides the comparison bits.
constexpr uint32_t kProvideKeep = ZOLSENSE_AUTOPROV;
constexpr uint32_t kRequireKeep =
    ZOLSENSE_PREREQ | ZOLSENSE_INTERP | ZOLSENSE_SCRIPT_PRE | ZOLSENSE_SCRIPT_POST |
    ZOLSENSE_SCRIPT_PREUN | ZOLSENSE_SCRIPT_POSTUN | ZOLSENSE_SCRIPT_VERIFY | ZOLSENSE_AUTOREQ |
    ZOLSENSE_SCRIPT_PREP | ZOLSENSE_SCRIPT_BUILD | ZOLSENSE_SCRIPT_INSTALL |
    ZOLSENSE_SCRIPT_CLEAN | ZOLSENSE_ZOLLIB | ZOLSENSE_PUBKEY;
// Also the test for the trigger kind in tagsByFlags, so a bit added here changes both what is
// stored and which tags are chosen.
constexpr uint32_t kTriggerKeep =
    ZOLSENSE_TRIGGERIN | ZOLSENSE_TRIGGERUN | ZOLSENSE_TRIGGERPOSTUN | ZOLSENSE_TRIGGERPREIN;

// An index value that stands for "the entry has none": it matches any.
constexpr int32_t kNoIndex = INT32_MIN;

const char kZollibPrefix[] = "zollib(";
const char kUnixRoot[] = "/@unixroot";

// A comma counts as a space, so "a,b", "a b" and "a, ,b" all give the same two names.
bool isSep(char c) { return specIsSpace(static_cast<unsigned char>(c)) || c == ','; }

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An indexTag of 0 means the kind has no index array. The keep field holds the caller's flags
// already masked, not the mask itself.
struct DepTags {
    zolTagVal nameTag, versionTag, flagsTag, indexTag;
    uint32_t keep;
};

// The first matching test decides, so flags that carry several kind bits take the earliest kind.
// The provide, obsolete and conflict bits only select tags and are not part of keep.
DepTags tagsByFlags(uint32_t flags) {
    if (flags & ZOLSENSE_PROVIDES)
        return {ZOLTAG_PROVIDENAME, ZOLTAG_PROVIDEVERSION, ZOLTAG_PROVIDEFLAGS,
                static_cast<zolTagVal>(0), flags & kProvideKeep};
    if (flags & ZOLSENSE_OBSOLETES)
        return {ZOLTAG_OBSOLETENAME, ZOLTAG_OBSOLETEVERSION, ZOLTAG_OBSOLETEFLAGS,
                static_cast<zolTagVal>(0), 0};
    if (flags & ZOLSENSE_CONFLICTS)
        return {ZOLTAG_CONFLICTNAME, ZOLTAG_CONFLICTVERSION, ZOLTAG_CONFLICTFLAGS,
                static_cast<zolTagVal>(0), 0};
    if (flags & ZOLSENSE_PREREQ)
        return {ZOLTAG_REQUIRENAME, ZOLTAG_REQUIREVERSION, ZOLTAG_REQUIREFLAGS,
                static_cast<zolTagVal>(0), flags & kRequireKeep};
    if (flags & kTriggerKeep)
        return {ZOLTAG_TRIGGERNAME, ZOLTAG_TRIGGERVERSION, ZOLTAG_TRIGGERFLAGS,
                ZOLTAG_TRIGGERINDEX, flags & kTriggerKeep};
    // Plain requirements end here with the same tags as prerequisites above, so both share one set
    // in the duplicate check.
    return {ZOLTAG_REQUIRENAME, ZOLTAG_REQUIREVERSION, ZOLTAG_REQUIREFLAGS,
            static_cast<zolTagVal>(0), flags & kRequireKeep};
}

// The dependencies of one kind that h holds, read from h once.
void loadDepSet(Header h, const DepTags &t, zolSpecDepSet &set) {
    zoltd_s names, versions, flags, indexes;
    if (!headerGet(h, t.nameTag, &names, HEADERGET_MINMEM))
        return;
    bool haveV = headerGet(h, t.versionTag, &versions, HEADERGET_MINMEM);
    bool haveF = headerGet(h, t.flagsTag, &flags, HEADERGET_MINMEM);
    // The tag is tested first, so a kind without an index never asks the header for tag 0.
    bool haveI = t.indexTag && headerGet(h, t.indexTag, &indexes, HEADERGET_MINMEM);
    const char *const *nv = static_cast<const char *const *>(names.data);
    const char *const *vv = haveV ? static_cast<const char *const *>(versions.data) : nullptr;
    const uint32_t *fv = haveF ? static_cast<const uint32_t *>(flags.data) : nullptr;
    const uint32_t *iv = haveI ? static_cast<const uint32_t *>(indexes.data) : nullptr;
    for (uint32_t i = 0; i < names.count; i++) {
        zolSpecDepKey k;
        k.name = nv[i];
        // A missing or shorter version array reads as "", the same form addSpecDependency gives a
        // null version, so the two compare equal.
        k.version = (vv && i < versions.count) ? vv[i] : "";
        k.flags = (fv && i < flags.count) ? fv[i] : 0;
        // Three cases: 0 for kinds without an index, the stored number when there is one, and
        // kNoIndex for a trigger entry whose index is absent.
        k.index = !t.indexTag ? 0 : (iv && i < indexes.count) ? static_cast<int32_t>(iv[i]) : kNoIndex;
        set.insert(std::move(k));
    }
    // The keys own copies of the strings, so the arrays can go now, but not before the loop ends.
    // Only those that were fetched are freed.
    zoltdFreeData(&names);
    if (haveV)
        zoltdFreeData(&versions);
    if (haveF)
        zoltdFreeData(&flags);
    if (haveI)
        zoltdFreeData(&indexes);
}

} // namespace

// Returns 0 when the entry was added or already present, and 1 when it is refused.
int addSpecDependency(zolSpec spec, Header h, int32_t tag, const char *name, const char *version,
                      uint32_t flags, int32_t index) {
    (void)tag;
    DepTags t = tagsByFlags(flags);
    if (strncmp(name, kZollibPrefix, sizeof(kZollibPrefix) - 1) == 0) {
        // Only requirements may use the "zollib(" names. The refusal comes before the header or
        // the cache is touched.
        if (t.nameTag != ZOLTAG_REQUIRENAME)
            return 1;
        t.keep |= ZOLSENSE_ZOLLIB;
    }
    // For a provide with "=", this is the EQUAL bit plus AUTOPROV if the caller set it. The
    // duplicate check compares this value, so the same name and version with other bits is a
    // separate entry.
    uint32_t stored = (flags & ZOLSENSE_SENSEMASK) | t.keep;
    if (version == nullptr)
        version = "";
    // Programs and files under /bin and /usr/bin live below the Unix root.
    std::string storedName = name;
    if (strncmp(name, "/bin", 4) == 0 || strncmp(name, "/usr/bin", 8) == 0)
        storedName = std::string(kUnixRoot) + name;

    // Without a spec there is no cache: the set is rebuilt from the header on each call and
    // dropped on return.
    zolSpecDepSet local;
    zolSpecDepSet *set = &local;
    if (spec) {
        auto &perHeader = spec->depIndex[h];
        auto it = perHeader.find(t.nameTag);
        if (it == perHeader.end()) {
            it = perHeader.emplace(t.nameTag, zolSpecDepSet()).first;
            // Must run before the new entry is put into the header, or that entry would be found
            // as its own duplicate.
            loadDepSet(h, t, it->second);
        }
        set = &it->second;
    } else {
        loadDepSet(h, t, local);
    }
    zolSpecDepKey key{storedName, version, stored, t.indexTag ? index : 0};
    if (set->count(key))
        return 0;
    // A trigger entry loaded without an index equals a new one with any index, so a second lookup
    // with kNoIndex is needed; the exact key would miss it.
    if (t.indexTag) {
        zolSpecDepKey any{storedName, version, stored, kNoIndex};
        if (set->count(any))
            return 0;
    }
    // Name, version and flags are appended together, even when the version is empty, because
    // readers pair the arrays by position.
    headerPutString(h, t.nameTag, storedName.c_str());
    headerPutString(h, t.versionTag, version);
    headerPutUint32(h, t.flagsTag, &stored, 1);
    if (t.indexTag) {
        uint32_t ix = static_cast<uint32_t>(index);
        headerPutUint32(h, t.indexTag, &ix, 1);
    }
    set->insert(std::move(key));
    return 0;
}

// Builds a requirement such as "zollib(VersionedDependencies) <= 3.0.3-1". The flags hold no other
// kind bit, so it lands among the requirements.
int zollibRequireFeature(zolSpec spec, Header h, const char *feature, const char *featureEVR) {
    std::string reqname = std::string(kZollibPrefix) + feature + ")";
    return addSpecDependency(spec, h, ZOLTAG_REQUIRENAME, reqname.c_str(), featureEVR,
                             ZOLSENSE_ZOLLIB | ZOLSENSE_LESS | ZOLSENSE_EQUAL, 0);
}

// Returns 0 at the end of the text and 2 on the first bad entry. Entries added before the failure
// stay in the header.
int parseDependencyList(zolSpec spec, Package pkg, const char *field, int32_t tag,
                        int32_t index, uint32_t tagflags) {
    Header h = pkg->header;
    // Translates the row or trigger code into the kind bits that tagsByFlags reads. Codes not
    // listed keep the caller's flags and the package header.
    switch (tag) {
    case ZOLTAG_PROVIDEFLAGS:
        tagflags |= ZOLSENSE_PROVIDES;
        break;
    case ZOLTAG_OBSOLETEFLAGS:
        tagflags |= ZOLSENSE_OBSOLETES;
        break;
    case ZOLTAG_CONFLICTFLAGS:
        tagflags |= ZOLSENSE_CONFLICTS;
        break;
    case ZOLTAG_BUILDCONFLICTS_ROW:
        tagflags |= ZOLSENSE_CONFLICTS;
        // Build-time rows describe the build rather than a package, so they go to the spec's own
        // header.
        h = spec->buildRestrictions;
        break;
    case ZOLTAG_PREREQ_ROW:
        tagflags |= ZOLSENSE_SCRIPT_PRE | ZOLSENSE_SCRIPT_PREUN;
        break;
    case ZOLTAG_BUILDPREREQ_ROW:
    case ZOLTAG_BUILDREQUIRES_ROW:
        h = spec->buildRestrictions;
        break;
    case TRIGGER_CODE_IN:
        tagflags |= ZOLSENSE_TRIGGERIN;
        break;
    case TRIGGER_CODE_UN:
        tagflags |= ZOLSENSE_TRIGGERUN;
        break;
    case TRIGGER_CODE_POSTUN:
        tagflags |= ZOLSENSE_TRIGGERPOSTUN;
        break;
    case TRIGGER_CODE_PREIN:
        tagflags |= ZOLSENSE_TRIGGERPREIN;
        break;
    default:
        break;
    }

    const bool versionedNeedsFeature =
        tag == ZOLTAG_PREREQ_ROW || tag == ZOLTAG_BUILDPREREQ_ROW ||
        tag == ZOLTAG_PROVIDEFLAGS || tag == ZOLTAG_OBSOLETEFLAGS;

    const char *r = field;
    for (;;) {
        while (*r && isSep(*r))
            r++;
        if (*r == '\0')
            return 0;
        // Comparison bits come only from an operator in the text. Starting afresh for each name
        // keeps the ">=" of one entry from leaking into the next.
        uint32_t flags = tagflags & ~static_cast<uint32_t>(ZOLSENSE_SENSEMASK);

        unsigned char first = static_cast<unsigned char>(*r);
        // This also rejects an operator with no name before it, as in ">= 1.2". Bytes from 0x80 up
        // are let through, so UTF-8 names pass.
        if (!(isAsciiAlnum(*r) || *r == '_' || *r == '/' || first >= 0x80)) {
            zolLog(ZOLLOG_ERR,
                   "line %d: Dependency tokens must begin with alpha-numeric, '_' or '/': %s\n",
                   spec->lineNum, spec->line);
            return 2;
        }
        const char *re = r;
        while (*re && !isSep(*re))
            re++;
        std::string name(r, static_cast<size_t>(re - r));

        // Looks one word ahead without moving r, since that word may be an operator or the next
        // name.
        const char *v = re;
        while (*v && isSep(*v))
            v++;
        const char *ve = v;
        while (*ve && !isSep(*ve))
            ve++;
        std::string next(v, static_cast<size_t>(ve - v));

        std::string version;
        bool haveVersion = false;
        const SenseToken *op = nullptr;
        for (const SenseToken &st : kSenseTokens)
            if (next == st.token) {
                op = &st;
                break;
            }
        if (op) {
            if (name[0] == '/') {
                zolLog(ZOLLOG_ERR, "line %d: Versioned file name not permitted: %s\n",
                       spec->lineNum, spec->line);
                return 2;
            }
            // The requirement is added to h, which is the build header for build prerequisites. A
            // nonzero macro value turns it off.
            if (versionedNeedsFeature &&
                !zolExpandNumeric("%{?_noVersionedDependencies}"))
                zollibRequireFeature(spec, h, "VersionedDependencies", "3.0.3-1");
            flags |= op->sense;
            v = ve;
            while (*v && isSep(*v))
                v++;
            ve = v;
            while (*ve && !isSep(*ve))
                ve++;
            version.assign(v, static_cast<size_t>(ve - v));
            haveVersion = true;
        }

        if (flags & ZOLSENSE_SENSEMASK) {
            // Catches an operator at the end of the text, as in "foo >=".
            if (!haveVersion || version.empty()) {
                zolLog(ZOLLOG_ERR, "line %d: Version required: %s\n", spec->lineNum,
                       spec->line);
                return 2;
            }
            if (zolCheckSpecChars(spec, version.c_str(), version.size(), ".-_+:%{}"))
                return 2;
            // With "foo >= 1.2 bar" reading resumes after "1.2". Without an operator, as in "foo
            // bar", it resumes after "foo", so the word looked at ahead is read again as a name.
            r = ve;
        } else {
            r = re;
        }

        if (addSpecDependency(spec, h, tag, name.c_str(), haveVersion ? version.c_str() : nullptr,
                              flags, index)) {
            zolLog(ZOLLOG_ERR, "line %d: invalid dependency: %s\n", spec->lineNum, spec->line);
            return 2;
        }
    }
}
