// The spec and package records, their source lines and the look-up of a
// package by name.
#include <cstring>

#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/zolds.h"
#include "spec/spec_internal.h"

// A null name is stored as an empty string, because a std::string cannot be built from a null
// pointer.
zolSpecOpenFile_s::zolSpecOpenFile_s(const char *name)
    : fileName(name ? name : ""), readBuf(SPEC_READ_BUFSIZ) {}

// The stream is closed only if one was set, so a record whose file never opened can be destroyed
// as it is.
zolSpecOpenFile_s::~zolSpecOpenFile_s() {
    if (fp)
        deferredFclose(fp);
}

// The header exists from the start, so tags can be put into a new package and looked up in it
// without a null check.
zolSpecPackage_s::zolSpecPackage_s() : header(headerNew()) {}

// The package owns its header, dependency set and both string buffers. The next link is not owned
// and is left alone.
zolSpecPackage_s::~zolSpecPackage_s() {
    header = headerFree(header);
    ds = zoldsFree(ds);
    fileFile = stringBufFree(fileFile);
    fileList = stringBufFree(fileList);
}

// Mixes the four key fields in turn. The shifted copies of h make the order count, so name "a"
// with version "b" hashes differently from the swapped pair. The index goes through uint32_t
// first, so that a negative one is not sign-extended before the shift; index 1 flips bit 33 alone.
size_t zolSpecDepKeyHash::operator()(const zolSpecDepKey &k) const {
    size_t h = std::hash<std::string>()(k.name);
    h ^= std::hash<std::string>()(k.version) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= (static_cast<size_t>(k.flags) << 1) ^ (static_cast<size_t>(static_cast<uint32_t>(k.index)) << 33);
    return h;
}

// The line pointer aims into lbuf, so lbuf must not be resized while line is in use. The extra
// byte leaves room for a terminator after SPEC_LINE_BUFSIZ characters. The macro context is the
// shared global one and is not released by the destructor.
zolSpec_s::zolSpec_s() : lbuf(SPEC_LINE_BUFSIZ + 1, '\0') {
    line = lbuf.data();
    readStack.push_back({1});
    buildRestrictions = headerNew();
    macros = zolGlobalMacroContext;
}

zolSpec_s::~zolSpec_s() {
    prep = stringBufFree(prep);
    build = stringBufFree(build);
    install = stringBufFree(install);
    check = stringBufFree(check);
    clean = stringBufFree(clean);
    fileStack.clear();
    buildRestrictions = headerFree(buildRestrictions);
    // A record that is itself marked as recursing leaves the records in BASpecs alone; otherwise
    // they are released here, before the list is emptied.
    if (!recursing)
        for (zolSpec s : BASpecs)
            zolSpecFree(s);
    BASpecs.clear();
    BANames = static_cast<ARGV_t>(zolFree(BANames));
    packageList.clear();
}

// Ownership leaves the smart pointer here, so the caller must hand the record to zolSpecFree.
zolSpec zolSpecNew() { return std::make_unique<zolSpec_s>().release(); }

zolSpec zolSpecFree(zolSpec spec) {
    std::unique_ptr<zolSpec_s> owner(spec);
    return nullptr;
}

// Appends an empty package and returns a pointer that the spec still owns. The object lives on the
// heap, so the pointer stays good when packageList grows.
Package zolSpecPackageNew(zolSpec spec) {
    auto pkg = std::make_unique<zolSpecPackage_s>();
    Package p = pkg.get();
    // The link from the previous package must be set before the push, while back() is still that
    // package.
    if (!spec->packageList.empty())
        spec->packageList.back()->next = p;
    spec->packageList.push_back(std::move(pkg));
    return p;
}

// Takes ownership of the argument, so it must not be given a package that packageList holds: the
// list would delete it a second time.
Package zolSpecPackageFree(Package pkg) {
    std::unique_ptr<zolSpecPackage_s> owner(pkg);
    return nullptr;
}

// These three pass null through, so a walk over the packages ends by itself and an absent spec
// gives an empty walk.
zolSpecPackage zolSpecFirstPackage(zolSpec spec) { return spec ? spec->packages() : nullptr; }
zolSpecPackage zolSpecNextPackage(zolSpecPackage pkg) { return pkg ? pkg->next : nullptr; }
Header zolSpecPackageHeader(zolSpecPackage pkg) { return pkg ? pkg->header : nullptr; }

// Indexes the package under the name its header has at this moment, so it has to run after the
// name tag is set. A package without a name is not indexed.
void zolSpecRegisterPackage(zolSpec spec, Package pkg) {
    const char *n = headerGetString(pkg->header, ZOLTAG_NAME);
    if (n)
        spec->packageByName.emplace(n, pkg);
}

// With a nonzero flag the name is taken as the full package name; with flag 0 it is a suffix to
// the main package's name, so "devel" under main package "foo" looks for "foo-devel". Returns 0
// when found and 2 when not.
int zolSpecLookupPackage(zolSpec spec, const char *name, int flag, Package *pkg) {
    Package main = spec->packages();
    if (name == nullptr) {
        if (pkg)
            *pkg = main;
        return main ? 0 : 2;
    }
    std::string full;
    if (flag) {
        full = name;
    } else {
        const char *mn = main ? headerGetString(main->header, ZOLTAG_NAME) : nullptr;
        full = std::string(mn ? mn : "(none)") + "-" + name;
    }
    Package found = nullptr;
    // Packages whose preamble is done are indexed by name; the main package
    // is compared as it stands, since its name may still be coming.
    if (main) {
        const char *mn = headerGetString(main->header, ZOLTAG_NAME);
        if (mn && full == mn)
            found = main;
    }
    if (found == nullptr) {
        auto it = spec->packageByName.find(full);
        if (it != spec->packageByName.end())
            found = it->second;
    }
    // The result is written on failure too, as null. A caller that only asks whether the package
    // exists can pass a null pkg.
    if (pkg)
        *pkg = found;
    return found ? 0 : 2;
}

namespace {

// The kind fills the upper 32 bits and the number the lower 32, so source 1 and patch 1 get
// separate entries in one index.
uint64_t sourceKey(uint32_t kind, uint32_t num) {
    return (static_cast<uint64_t>(kind) << 32) | num;
}

bool isNumberEnd(char c) { return c == '\0' || c == ':' || c == ' ' || c == '\t'; }

} // namespace

// The flag may name both kinds. If both have the number, the record added last wins: source 1 with
// seq 3 and patch 1 with seq 7 give the patch. Returns null when neither matches.
zolSpecSource_s *zolSpecFindSource(zolSpec spec, uint32_t num, uint32_t flag) {
    zolSpecSource_s *best = nullptr;
    for (uint32_t kind : {static_cast<uint32_t>(SPEC_SRC_SOURCE), static_cast<uint32_t>(SPEC_SRC_PATCH)}) {
        if (!(flag & kind))
            continue;
        auto it = spec->sourceIndex.find(sourceKey(kind, num));
        if (it != spec->sourceIndex.end() && (best == nullptr || it->second->seq > best->seq))
            best = it->second;
    }
    return best;
}

// Returns 0 when the record is added, 2 for a bad or repeated number (logged), and -1 for a tag it
// does not handle. The number is read from spec->line, so that must still hold the line field came
// from.
int zolSpecAddSource(zolSpec spec, Package pkg, const char *field, int32_t tag) {
    uint32_t flag;
    const char *name;
    const char *fieldp = nullptr;
    const char *stem = nullptr;
    switch (tag) {
    case ZOLTAG_SOURCE:
        flag = SPEC_SRC_SOURCE;
        name = "source";
        stem = "SOURCE";
        fieldp = spec->line + strlen("source");
        break;
    case ZOLTAG_PATCH:
        flag = SPEC_SRC_PATCH;
        name = "patch";
        stem = "PATCH";
        fieldp = spec->line + strlen("patch");
        break;
    case ZOLTAG_ICON:
        flag = SPEC_SRC_ICON;
        name = "icon";
        break;
    default:
        return -1;
    }
    (void)name;

    uint32_t num = 0;
    if (tag != ZOLTAG_ICON) {
        // The line is at least as long as its tag: findPreambleTag matched it.
        while (*fieldp && specIsSpace(static_cast<unsigned char>(*fieldp)))
            fieldp++;
        // For "Source12: a.tgz" the text between the tag and the colon is "12"; for "Source:
        // a.tgz" it is empty.
        const char *end = fieldp;
        while (!isNumberEnd(*end))
            end++;
        std::string numText(fieldp, static_cast<size_t>(end - fieldp));
        if (numText.empty()) {
            // An unnumbered source counts as number 0, so "Source:" and "Source0:" in one spec
            // clash. Unnumbered patches share one reserved number, so a second one is reported as
            // a duplicate.
            num = flag == SPEC_SRC_SOURCE ? 0 : SPEC_UNNUMBERED_PATCH;
        } else if (parseUnsignedNumber(numText.c_str(), &num)) {
            zolLog(ZOLLOG_ERR, "line %d: Bad %s number: %s\n", spec->lineNum, name, spec->line);
            return 2;
        }
        auto it = spec->sourceIndex.find(sourceKey(flag, num));
        if (it != spec->sourceIndex.end() && it->second->flags == flag) {
            zolLog(ZOLLOG_ERR, "%s %u defined multiple times\n", name, num);
            return 2;
        }
    }

    zolSpecSource_s rec;
    rec.fullSource = field;
    const char *slash = strrchr(field, '/');
    // Keeps only what follows the last slash: "dir/a.tgz" gives "a.tgz".
    rec.source = slash ? slash + 1 : field;
    rec.flags = flag;
    rec.num = num;
    rec.seq = ++spec->sourceSeq;

    if (tag == ZOLTAG_ICON) {
        // Icons belong to the package, newest first, and get neither an index entry nor macros.
        pkg->icons.insert(pkg->icons.begin(), std::move(rec));
        return 0;
    }

    // Both texts are copied out first because the record is moved from two lines below.
    std::string base = rec.source;
    std::string full = rec.fullSource;
    spec->sources.push_back(std::make_unique<zolSpecSource_s>(std::move(rec)));
    // The index holds plain pointers to records owned by sources; they stay valid as that vector
    // grows, since each record has its own allocation.
    spec->sourceIndex[sourceKey(flag, num)] = spec->sources.back().get();

    // Source 1 defines SOURCE1 as its path under the source directory and SOURCEURL1 as the text
    // as written.
    std::string macroName = std::string(stem) + std::to_string(num);
    char *body = zolGetPath("%{_sourcedir}/", base.c_str(), nullptr);
    addMacro(spec->macros, macroName.c_str(), nullptr, body, ZOLMIL_SPEC);
    zolFree(body);
    macroName = std::string(stem) + "URL" + std::to_string(num);
    addMacro(spec->macros, macroName.c_str(), nullptr, full.c_str(), ZOLMIL_SPEC);
    return 0;
}

// Marks already declared sources or patches as excluded. Any tag other than ZOLTAG_NOSOURCE is
// treated as the patch form.
int zolSpecNoSource(zolSpec spec, const char *field, int32_t tag) {
    uint32_t flag;
    const char *name;
    if (tag == ZOLTAG_NOSOURCE) {
        flag = SPEC_SRC_SOURCE;
        name = "source";
    } else {
        flag = SPEC_SRC_PATCH;
        name = "patch";
    }
    const char *p = field;
    // Spaces and commas both separate numbers, in any mix, so "1, 2,,3" gives 1, 2 and 3. An empty
    // list succeeds. When a later number fails, the earlier ones stay marked.
    for (;;) {
        while (*p && (specIsSpace(static_cast<unsigned char>(*p)) || *p == ','))
            p++;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p && !specIsSpace(static_cast<unsigned char>(*p)) && *p != ',')
            p++;
        std::string token(start, static_cast<size_t>(p - start));
        uint32_t num;
        if (parseUnsignedNumber(token.c_str(), &num)) {
            zolLog(ZOLLOG_ERR, "line %d: Bad number: %s\n", spec->lineNum, token.c_str());
            return 2;
        }
        // The search is limited to one kind, and the number must have been added before this line
        // is reached.
        zolSpecSource_s *src = zolSpecFindSource(spec, num, flag);
        if (src == nullptr) {
            zolLog(ZOLLOG_ERR, "line %d: Bad no%s number: %u\n", spec->lineNum, name, num);
            return 2;
        }
        src->flags |= SPEC_SRC_EXCLUDED;
    }
    return 0;
}
