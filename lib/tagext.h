// Virtual tags: values computed from a header rather than stored in it.
// headerGet produces them when the caller passes HEADERGET_EXT.
#pragma once

#include <cstdint>

#include "lib/header.h"
#include "lib/zoltd.h"

// A row's function (headerTagTagFunction, lib/header.h) fills td, already
// reset and tagged, with the tag's value: 1 when there is one, 0 otherwise
// (td then holds no data). It leaves td's tag as it is.
struct headerTagExtension {
    int32_t tag;
    headerTagTagFunction func;
};

// The virtual-tag table, ended by {0, NULL}.
extern const headerTagExtension headerTagExtensions[];

// headerFindTagExtension (lib/header.h) searches this table.

// Parts of headerGetNEVRA.
enum {
    NEVRA_NAME = 1,
    NEVRA_EPOCH = 2,
    NEVRA_VERSION = 4,
    NEVRA_RELEASE = 8,
    NEVRA_ARCH = 16,
};

// Fills td with an owned STRING built from the parts asked for
// (name-epoch:version-release.arch); always 1.
int headerGetNEVRA(Header h, zoltd td, uint32_t parts);
