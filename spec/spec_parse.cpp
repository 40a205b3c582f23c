// The parse driver: the sections in the order the file presents them, the
// re-parse once per build architecture, and the defaults after the last
// section.
#include <cstring>

#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/zolds.h"
#include "spec/spec_internal.h"

namespace {

// Drives a whole spec parse as a loop in which each section parser returns the part to run next,
// until PART_NONE. SpecOwner frees the record on each early return, and release() gives it to the
// caller once finishSpec has supplied the closing defaults. When the preamble names build
// architectures, the loop is abandoned and parseBuildArchitectures calls zolParseSpec again for
// each buildable one. The outer record is then freed and a nested one is returned in its place.
struct SpecOwner {
    zolSpec spec;
    ~SpecOwner() { zolSpecFree(spec); }
    zolSpec release() {
        zolSpec s = spec;
        spec = nullptr;
        return s;
    }
};

std::string expandText(const char *macro) {
    char *e = zolExpand(macro, nullptr);
    std::string r(e);
    zolFree(e);
    return r;
}

// One nested parse per build architecture that this machine can build; the
// first of them stands for the whole spec.
int parseBuildArchitectures(zolSpec spec, const char *specFile, const char *buildRoot,
                            zolSpec *specp) {
    // The nested parses open the same file again from its start, so the outer reader is finished
    // with here.
    closeSpecFiles(spec);
    spec->BASpecs.reserve(static_cast<size_t>(spec->BACount));
    for (int x = 0; x < spec->BACount; x++) {
        const char *arch = spec->BANames[x];
        if (zolMachineScore(ZOL_MACHTABLE_BUILDARCH, arch) == 0)
            continue;
        // The nested parse sees this architecture as its target. The definition is removed before
        // the result is checked, so a failed parse does not leave it behind.
        addMacro(nullptr, "_target_cpu", nullptr, arch, ZOLMIL_ZOLRC);
        zolSpec nested = nullptr;
        // Passing 1 for recursing keeps the nested preamble from returning
        // PART_BUILDARCHITECTURES, which limits the recursion to one level.
        int rc = zolParseSpec(specFile, spec->rootDir ? spec->rootDir->c_str() : nullptr,
                              buildRoot, 1, spec->anyarch, spec->force, &nested);
        delMacro(nullptr, "_target_cpu");
        if (rc || nested == nullptr)
            return -1;
        spec->BASpecs.push_back(nested);
    }
    spec->BACount = static_cast<int32_t>(spec->BASpecs.size());
    if (spec->BASpecs.empty()) {
        zolLog(ZOLLOG_ERR, "No compatible architectures found for build\n");
        return -1;
    }
    // The chosen record leaves the outer record's array before the outer
    // one, and with it the other records, is released.
    zolSpec chosen = spec->BASpecs.front();
    spec->BASpecs.erase(spec->BASpecs.begin());
    *specp = chosen;
    return 0;
}

int finishSpec(zolSpec spec) {
    if (spec->clean == nullptr) {
        // Without a buildroot macro this expands to nothing, and the clean script becomes a single
        // empty line.
        std::string clean = expandText("%{?buildroot: %{__rm} -rf %{buildroot}}");
        spec->clean = stringBufNew();
        appendLineStringBuf(spec->clean, clean.c_str());
    }
    std::string platform = expandText("%{_target_platform}");
    std::string arch = expandText("%{_target_cpu}");
    std::string os = expandText("%{_target_os}");
    for (Package pkg = spec->packages(); pkg; pkg = pkg->next) {
        if (!headerHasTag(pkg->header, ZOLTAG_DESCRIPTION)) {
            const char *name = headerGetString(pkg->header, ZOLTAG_NAME);
            zolLog(ZOLLOG_ERR, "Package has no %%description: %s\n", name ? name : "(none)");
            return -1;
        }
        headerPutString(pkg->header, ZOLTAG_OS, os.c_str());
        // A noarch subpackage has already had its architecture set by its BuildArch line, which
        // must not be overwritten. OS and platform are set regardless.
        if (!headerHasTag(pkg->header, ZOLTAG_ARCH))
            headerPutString(pkg->header, ZOLTAG_ARCH, arch.c_str());
        headerPutString(pkg->header, ZOLTAG_PLATFORM, platform.c_str());
        // The old set is freed first, then a new one is built from the header now that its tags
        // are complete.
        pkg->ds = zoldsFree(pkg->ds);
        pkg->ds = zoldsThis(pkg->header, ZOLTAG_PROVIDENAME, ZOLSENSE_EQUAL);
    }
    return 0;
}

} // namespace

// Returns 0 with the record in *specp, which the caller then owns, or -1 with *specp null.
int zolParseSpec(const char *specFile, const char *rootDir, const char *buildRoot,
                 int recursing, int anyarch, int force, zolSpec *specp) {
    *specp = nullptr;
    if (specFile == nullptr)
        return -1;
    SpecOwner owner{zolSpecNew()};
    zolSpec spec = owner.spec;

    // The operand names a file: it is cleaned, never macro-expanded.
    std::string path(specFile);
    zolCleanPath(path.data());
    // Cleaning works in place on the characters and may shorten the text while path keeps its old
    // length. Assigning from c_str() stops at the new terminator.
    spec->specFile = path.c_str();
    pushIncludeFile(spec, spec->specFile.c_str());

    // A build root passed by the caller wins over the macro. An empty result is accepted here and
    // refused at the end of the main preamble.
    if (buildRoot) {
        spec->buildRoot = buildRoot;
    } else {
        char *br = zolGetPath("%{?buildroot:%{buildroot}}", nullptr);
        spec->buildRoot = br;
        zolFree(br);
    }
    addMacro(nullptr, "_docdir", nullptr, "%{_defaultdocdir}", ZOLMIL_SPEC);
    spec->recursing = recursing;
    spec->force = force;
    spec->anyarch = anyarch;
    if (rootDir)
        spec->rootDir = std::make_unique<std::string>(rootDir);

    // The first preamble belongs to the main package. Later visits to PART_PREAMBLE come from
    // %package lines and run with initialPackage at 0.
    int parsePart = PART_PREAMBLE;
    int initialPackage = 1;
    while (parsePart != PART_NONE) {
        switch (parsePart) {
        case PART_PREAMBLE:
            parsePart = parsePreambleSection(spec, initialPackage);
            initialPackage = 0;
            break;
        case PART_PREP:
            parsePart = parsePrepSection(spec);
            break;
        case PART_BUILD:
        case PART_INSTALL:
        case PART_CHECK:
        case PART_CLEAN:
            parsePart = parseBuildSection(spec, parsePart);
            break;
        case PART_CHANGELOG:
            parsePart = parseChangelogSection(spec);
            break;
        case PART_DESCRIPTION:
            parsePart = parseDescriptionSection(spec);
            break;
        case PART_PRE:
        case PART_POST:
        case PART_PREUN:
        case PART_POSTUN:
        case PART_PRETRANS:
        case PART_POSTTRANS:
        case PART_VERIFYSCRIPT:
        case PART_TRIGGERPREIN:
        case PART_TRIGGERIN:
        case PART_TRIGGERUN:
        case PART_TRIGGERPOSTUN:
            parsePart = parseScriptSection(spec, parsePart);
            break;
        case PART_FILES:
            parsePart = parseFilesSection(spec);
            break;
        case PART_BUILDARCHITECTURES:
            // The owner is not released on this path, so the outer record is freed on return. That
            // is why the chosen record had to leave its array.
            return parseBuildArchitectures(spec, specFile, buildRoot, specp);
        default:
            // A section parser's failure value has no case of its own and ends the parse here.
            return -1;
        }
    }
    if (finishSpec(spec))
        return -1;
    closeSpecFiles(spec);
    *specp = owner.release();
    return 0;
}
