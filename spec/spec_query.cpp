// The spec query and the parse into a transaction set.
#include "lib/zolargs.h"
#include "core/zollog.h"
#include "lib/zolts.h"
#include "spec/spec_internal.h"

int zolParseSpecFile(zolts ts, const char *specFile, const char *rootDir, const char *buildRoot,
                     int recursing, int anyarch, int force) {
    zolSpec spec = nullptr;
    if (zolParseSpec(specFile, rootDir, buildRoot, recursing, anyarch, force, &spec))
        return -1;
    // Only the spec reader stores records there; one left behind by an
    // earlier parse would be lost.
    zolSpecFree(static_cast<zolSpec>(zoltsSetSpec(ts, spec)));
    return 0;
}

int zolQuerySpecFileWith(zolts ts, zolQueryArgs *qva, const char *arg, zolSpecShowPackageFn show) {
    if (show == nullptr)
        return 1;
    int rc = zolParseSpecFile(ts, arg, "/", nullptr, 0, 1, 1);
    zolSpec spec = rc == 0 ? static_cast<zolSpec>(zoltsSetSpec(ts, nullptr)) : nullptr;
    if (spec == nullptr) {
        zolLog(ZOLLOG_ERR, "query of specfile %s failed, can't parse\n", arg);
        return 1;
    }
    for (Package pkg = spec->packages(); pkg; pkg = pkg->next)
        (void)show(qva, ts, pkg->header);
    zolSpecFree(spec);
    return 0;
}

int zolQuerySpecFile(zolts ts, zolQueryArgs *qva, const char *arg) {
    if (qva == nullptr)
        return 1;
    return zolQuerySpecFileWith(ts, qva, arg,
                                reinterpret_cast<zolSpecShowPackageFn>(qva->showPackage));
}
