// Path and file routines shared by every subsystem: cleaning and building
// paths, directory trees, temporary files, globbing, compressed-file
// detection and file digests.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "core/zolio.h"

// Compression kinds reported by zolFileIsCompressed.
enum zolCompressedMagic {
    COMPRESSED_NOT = 0,
    COMPRESSED_OTHER = 1, // the gzip family (gzip, pack, compress, ...)
    COMPRESSED_BZIP2 = 2,
    COMPRESSED_ZIP = 3,
    COMPRESSED_LZMA = 4,
    COMPRESSED_XZ = 5,
};

// Cleans path in place: doubled slashes, "." and ".." components,
// backslashes, doubled "/@unixroot" prefixes and drive letters written
// after slashes. Returns path (NULL gives NULL).
char *zolCleanPath(char *path);

// Creates every missing directory of path with mode; when uid or gid is
// not -1, gives the new directories that owner (never following a
// symbolic link). A directory that appears meanwhile is fine. 0, or
// non-zero: -1 for a failing call, ENOTDIR when a component exists and is
// not a directory.
int zolMkpath(const char *path, mode_t mode, uid_t uid, gid_t gid);

// The current directory, as a new string.
char *zolGetCwd();
// A new string with a backslash before every white-space character.
char *zolEscapeSpaces(const char *s);
// 1 when path ends with suffix, else 0.
int zolFileHasSuffix(const char *path, const char *suffix);
// 1 when path names something that can be examined (stat succeeds,
// following links), else 0.
int zolFileExists(const char *path);

// Creates a unique file from templ (ending in "XXXXXX", which is replaced
// in place) and returns a handle on it, or NULL.
FD_t zolMkTemp(char *templ);

// Detects the compression kind of a file by its first bytes: 0 with
// *compressed set, or 1 when the file cannot be opened or read (logged).
int zolFileIsCompressed(const char *file, zolCompressedMagic *compressed);

// Concatenates the pieces up to NULL, expands macros and cleans the
// result: a new string ("" when the first piece is NULL).
char *zolGetPath(const char *path, ...) __attribute__((sentinel));
// The URL prefix of the first piece that has one, then root, "/",
// directory, "/" and file, each expanded and cleaned: a new string.
char *zolGenPath(const char *urlroot, const char *urlmdir, const char *urlfile);
// Creates each directory of the ":"-separated list (below root when it is
// given) with mode 0755; stops at the first failure, which is logged.
int zolMkdirs(const char *root, const char *pathList);
// Creates a temporary file "zol-tmp.XXXXXX" in "%{_tmppath}" below prefix;
// the handle, and in *fnp (when given) its name for the caller to free.
FD_t zolMkTempFile(const char *prefix, char **fnp);

// Expands a command-line-like list of patterns: the words are split as a
// shell would, and plain-path or "file://" words holding wildcards or "~"
// are globbed (sorted; "~" only when $HOME is set). 0 with the words in
// *argvPtr (owned by the caller, argvFree) and their count; 1 when no word
// results; the splitting's error or glob's (GLOB_NOMATCH included).
int zolGlob(const char *patterns, int *argcPtr, char ***argvPtr);

// The digest of a file's contents with one algorithm of the digest layer:
// 0 with the digest copied to digest (raw, or hexadecimal text with its
// NUL when asAscii is set; the buffer must hold the largest form) and the
// byte count in *fsizep; 1 on failure.
int zolFileDigest(pgpHashAlgo algo, const char *fn, int asAscii, unsigned char *digest,
                  size_t *fsizep);
