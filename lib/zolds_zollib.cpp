// The library's built-in features, and the dependency problems and
// decision lines.
#include <cstring>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "lib/zolds.h"
#include "lib/zolds_internal.h"
#include "lib/zolps.h"

namespace {

// Offers the library's own features as a sorted set of provides, and reports dependency outcomes
// as problems or debug lines. zoldsZollib feeds a feature table entry by entry through zoldsMerge,
// which does the sorting, and zoldsShowRCFeatures walks the result. The reporting functions take
// their text from zoldsDNEVR and cut off its kind letter for people to read.
constexpr zolsenseFlags kFeatureSense = ZOLSENSE_ZOLLIB | ZOLSENSE_EQUAL;

// The text of a dependency after its kind letter and blank; a shorter
// text is not read past its end.
const char *afterKind(const char *dnevr) { return dnevr + strnlen(dnevr, 2); }

} // namespace

// The order here is free, since merging sorts the entries, but the closing entry with a NULL name
// must stay last because it is what ends the loop in zoldsZollib.
const zollibProvides_s zollibProvides[] = {
    {"zollib(VersionedDependencies)", "3.0.3-1", kFeatureSense,
     N_("PreReq:, Provides:, and Obsoletes: dependencies support versions.")},
    {"zollib(CompressedFileNames)", "3.0.4-1", kFeatureSense,
     N_("file name(s) stored as (dirName,baseName,dirIndex) tuple, not as path.")},
    {"zollib(PayloadIsBzip2)", "3.0.5-1", kFeatureSense,
     N_("package payload can be compressed using bzip2.")},
    {"zollib(PayloadFilesHavePrefix)", "4.0-1", kFeatureSense,
     N_("package payload file(s) have \"./\" prefix.")},
    {"zollib(ExplicitPackageProvide)", "4.0-1", kFeatureSense,
     N_("package name-version-release is not implicitly provided.")},
    {"zollib(HeaderLoadSortsTags)", "4.0.1-1", ZOLSENSE_EQUAL,
     N_("header tags are always sorted after being loaded.")},
    {"zollib(ScriptletInterpreterArgs)", "4.0.3-1", ZOLSENSE_EQUAL,
     N_("the scriptlet interpreter can use arguments from header.")},
    {"zollib(PartialHardlinkSets)", "4.0.4-1", ZOLSENSE_EQUAL,
     N_("a hardlink file set may be installed without being complete.")},
    {"zollib(ConcurrentAccess)", "4.1-1", ZOLSENSE_EQUAL,
     N_("package scriptlets may access the zol database while installing.")},
    {"zollib(FileDigests)", "4.6.0-1", ZOLSENSE_EQUAL,
     N_("file digest algorithm is per package configurable")},
    {nullptr, nullptr, 0, nullptr},
};

// A NULL *dsp is filled by the first merge. A set passed in must already be sorted by name, EVR
// and flags, or the binary search behind zoldsMerge misplaces entries.
int zoldsZollib(zolds *dsp, const void *tblp) {
    const zollibProvides_s *t =
        tblp ? static_cast<const zollibProvides_s *>(tblp) : zollibProvides;
    for (; t->featureName; t++) {
        zolds ds = zoldsSingle(ZOLTAG_PROVIDENAME, t->featureName, t->featureEVR, t->featureFlags);
        zoldsMerge(dsp, ds);
        // The merge copies the entry, so each temporary set can go at once.
        zoldsFree(ds);
    }
    return 0;
}

void zoldsProblem(zolps ps, const char *pkgNEVR, const zolds ds, const void *const *suggestedKeys,
                  int adding) {
    if (!ps)
        return;
    const char *DNEVR = zoldsDNEVR(ds);
    // Keeps the shape of a real text, a letter and a blank first, so that afterKind still cuts it
    // properly. Its '?' also makes the problem a requirement below.
    if (!DNEVR)
        DNEVR = "? ?N? ?OP? ?EVR?";
    zolLog(ZOLLOG_DEBUG, _("package %s has unsatisfied %s: %s\n"), pkgNEVR ? pkgNEVR : "?pkgNEVR?",
           ds ? ds->kind->type : "?Type?", afterKind(DNEVR));
    zolProblemType type = DNEVR[0] == 'C' ? ZOLPROB_CONFLICT : ZOLPROB_REQUIRES;
    const void *key = suggestedKeys ? suggestedKeys[0] : nullptr;
    // The problem gets the whole text with its kind letter; only the log line above has it
    // removed, "R foo >= 1.0" becoming "foo >= 1.0".
    zolpsAppend(ps, type, pkgNEVR, key, nullptr, nullptr, DNEVR, adding ? 1 : 0);
}

// The mask is tested first, so no text is built when debug lines are off. A non-zero rc prints NO
// and 0 prints YES.
void zoldsNotify(zolds ds, const char *where, int rc) {
    if (!(zollogSetMask(0) & ZOLLOG_MASK(ZOLLOG_DEBUG)))
        return;
    const char *DNEVR = zoldsDNEVR(ds);
    // A NULL set also ends here, which is why ds->kind can be read below.
    if (!DNEVR)
        return;
    zolLog(ZOLLOG_DEBUG, "%9s: %-45s %-s %s\n", ds->kind->type, afterKind(DNEVR),
           rc ? _("NO ") : _("YES"), where ? where : "");
}

void zoldsShowRCFeatures(FILE *fp) {
    zolds ds = nullptr;
    zoldsZollib(&ds, nullptr);
    // Merging leaves the index somewhere in the set, so it must go back to -1 or the walk would
    // skip entries. The first line printed is "    zollib(CompressedFileNames) = 3.0.4-1".
    zoldsInit(ds);
    while (zoldsNext(ds) >= 0) {
        const char *DNEVR = zoldsDNEVR(ds);
        if (DNEVR)
            fprintf(fp, "    %s\n", afterKind(DNEVR));
    }
    zoldsFree(ds);
}
