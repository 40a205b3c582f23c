// Package manifests (text files listing further package arguments) and the
// ten-character permission string of a file mode.
#pragma once

#include <cstdint>

#include "core/zolio.h"

// Reads a manifest from a descriptor carrying a stdio stream and splices
// its words (globbed) into the vector at its NULL slot. 0 when spliced, 1
// when the file is no manifest (or holds no words), else the glob error.
int zolReadManifest(FD_t fd, int *argcPtr, char ***argvPtr);

// "drwxr-xr-x" and the like; the caller frees the text (zolFree).
char *zolFileModeString(uint16_t mode);
