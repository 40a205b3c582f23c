// Reading the body of a section and finding the package its line names:
// the steps every section parser shares.
#pragma once

#include <string>

#include "spec/spec_internal.h"

// Reads the lines after a section line until the next section starts,
// handing each to take. The next section code, 0 at the end, -1 on error.
template <typename Take>
int collectSection(zolSpec spec, int strip, Take take) {
    int rc = readSpecLine(spec, strip);
    if (rc < 0)
        return -1;
    if (rc == SPEC_LINE_EOF)
        return PART_NONE;
    int nextPart;
    while ((nextPart = lookupSectionToken(spec->line)) == PART_NONE) {
        take(spec->line);
        rc = readSpecLine(spec, strip);
        if (rc < 0)
            return -1;
        if (rc == SPEC_LINE_EOF)
            return PART_NONE;
    }
    return nextPart;
}

// The package a section line names, once its options are read: the -n
// name (flag 1) when one was given, else the one operand, else the main
// package. 0, or -1 (logged) for a bad option, a second name or a package
// that does not exist.
int sectionNamedPackage(zolSpec spec, const zolSpecOptionResult &opts, std::string name,
                        bool haveName, int flag, Package *pkg);
