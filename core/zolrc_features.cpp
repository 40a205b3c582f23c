// The features part of the "--showrc" report, written by the layer that
// knows the features.
#include "core/zolrc.h"

namespace {
zolShowRCFeaturesFunc featuresWriter = nullptr;
}

zolShowRCFeaturesFunc zolSetShowRCFeatures(zolShowRCFeaturesFunc fn) {
    zolShowRCFeaturesFunc old = featuresWriter;
    featuresWriter = fn;
    return old;
}

void zolShowRCFeatures(FILE *fp) {
    fprintf(fp, "Features supported by zollib:\n");
    if (featuresWriter)
        featuresWriter(fp);
    fprintf(fp, "\n");
}
