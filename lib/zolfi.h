// File-info sets: the file list of one package header as parallel per-file
// arrays with a cursor (names, modes, sizes, owners, digests, link targets,
// classes, colours, states, dependency references), together with the
// relocation of a header's file list, the comparison of two files, the
// modified-configuration-file test and the decision table for
// configuration files during an upgrade.
//
// Handles are reference counted: zolfiNew returns a set with one
// reference, zolfiLink adds one, zolfiUnlink/zolfiFree drop one; every
// release call returns NULL. A set is read by one caller at a time (the
// cursor and the path buffer are shared).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/digest.h"
#include "lib/fprint.h"
#include "lib/header.h"
#include "lib/zolflags.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

// Non-zero ("--zolfidebug" stores -1): reference counts, creation, release
// and every cursor step are traced on standard error.
extern int _zolfi_debug;

// File types, from the type bits of a mode (zolfiWhatis).
enum zolFileTypes_e {
    ZOLFILE_TYPE_FIFO = 1,
    ZOLFILE_TYPE_CHARDEV = 2,
    ZOLFILE_TYPE_DIR = 4,
    ZOLFILE_TYPE_BLOCKDEV = 6,
    ZOLFILE_TYPE_REG = 8,
    ZOLFILE_TYPE_LINK = 10,
    ZOLFILE_TYPE_SOCK = 12,
};
typedef int zolFileTypes;

// zolfiFlags (the creation flags and their tag-skip bits), zolFileAction
// and the file state machine's map flags are in lib/zolflags.h.

// --- creation and release ---------------------------------------------------

// The set of h's files (tagN: always ZOLTAG_BASENAMES) with one reference.
// A header without files gives a set of file count 0. NULL for a NULL
// header, another tag, or a malformed file list (a per-file tag whose type
// or count does not fit the file count, a directory index at or above the
// directory count, a digest text longer than the digest, a class index
// outside the class dictionary); the fault is logged at error level. Only
// the tags that flags do not skip are read and checked.
zolfi zolfiNew(zolts ts, Header h, zolTagVal tagN, zolfiFlags flags);
zolfi zolfiLink(zolfi fi, const char *msg);
zolfi zolfiUnlink(zolfi fi, const char *msg);
zolfi zolfiFree(zolfi fi);

// 1 when every file tag of h is well formed (all of them, whatever a
// later zolfiNew would skip); 0 otherwise, the first fault logged at error
// level. Headers without files are well formed.
int zolfiHeaderCheck(Header h);

// --- cursor -----------------------------------------------------------------

int zolfiFC(zolfi fi);
int zolfiDC(zolfi fi);
int zolfiIndex(zolfi fi);
// Moves to file n and loads its directory index; out of range gives -1
// and changes nothing. Returns the old index.
int zolfiSetIndex(zolfi fi, int n);
int zolfiDX(zolfi fi);
int zolfiSetDX(zolfi fi, int dx);
// Positions before file n (the next zolfiNext returns n); returns fi.
zolfi zolfiInit(zolfi fi, int n);
// The next file index, or -1 at the end (the index is then -1 again).
int zolfiNext(zolfi fi);
zolfi zolfiInitD(zolfi fi, int dx);
int zolfiNextD(zolfi fi);

// --- per-file values --------------------------------------------------------
// The first form is for the current file, the ...Index form for file n.
// A NULL set, an absent tag or an out-of-range number gives NULL, 0, or
// the value noted.

const char *zolfiBN(zolfi fi);
const char *zolfiBNIndex(zolfi fi, int n);
const char *zolfiDN(zolfi fi);
const char *zolfiDNIndex(zolfi fi, int dx); // by directory number
int zolfiDIIndex(zolfi fi, int n);          // -1
// Directory name followed by base name, in the set's path buffer (the
// next call overwrites it); "" for an out-of-range number.
const char *zolfiFN(zolfi fi);
const char *zolfiFNIndex(zolfi fi, int n);
zolfileAttrs zolfiFFlags(zolfi fi);
zolfileAttrs zolfiFFlagsIndex(zolfi fi, int n);
uint32_t zolfiFVflags(zolfi fi);
uint32_t zolfiVFlagsIndex(zolfi fi, int n);
uint16_t zolfiFMode(zolfi fi);
uint16_t zolfiFModeIndex(zolfi fi, int n);
zolfileState zolfiFState(zolfi fi); // -1 (ZOLFILE_STATE_MISSING)
zolfileState zolfiFStateIndex(zolfi fi, int n);
const char *zolfiFLink(zolfi fi);
const char *zolfiFLinkIndex(zolfi fi, int n);
uint32_t zolfiFSize(zolfi fi);
uint32_t zolfiFSizeIndex(zolfi fi, int n);
uint16_t zolfiFRdev(zolfi fi);
uint16_t zolfiFRdevIndex(zolfi fi, int n);
uint32_t zolfiFInode(zolfi fi);
uint32_t zolfiFInodeIndex(zolfi fi, int n);
uint32_t zolfiFMtime(zolfi fi);
uint32_t zolfiFMtimeIndex(zolfi fi, int n);
const char *zolfiFUser(zolfi fi);
const char *zolfiFUserIndex(zolfi fi, int n);
const char *zolfiFGroup(zolfi fi);
const char *zolfiFGroupIndex(zolfi fi, int n);
const char *zolfiFLangs(zolfi fi);
const char *zolfiFLangsIndex(zolfi fi, int n);
const char *zolfiFClass(zolfi fi);
const char *zolfiFClassIndex(zolfi fi, int n);
uint32_t zolfiFColor(zolfi fi); // low 4 bits
uint32_t zolfiFColorIndex(zolfi fi, int n);
// "" when the set has no capabilities at all; NULL out of range.
const char *zolfiFCaps(zolfi fi);
const char *zolfiFCapsIndex(zolfi fi, int n);
// The file's dependency-dictionary entries: their count, and in *fddictp
// (may be NULL) where they start. Each entry holds a kind letter in its top
// byte ('P' provide, 'R' requirement) and an index into the package's
// provides or requires in its low 24 bits. 0 (and NULL) for a file without
// entries or whose range does not lie within the dictionary.
int zolfiFDepends(zolfi fi, const uint32_t **fddictp);
int zolfiFDependsIndex(zolfi fi, int n, const uint32_t **fddictp);
// The number of files of the set with the same inode and device values
// (the file itself included); 0 without inode or device values.
uint32_t zolfiFNlink(zolfi fi);
uint32_t zolfiFNlinkIndex(zolfi fi, int n);
// The file's digest bytes (zero bytes for a file whose digest text was
// empty), with its algorithm and length through the out-arguments (each
// may be NULL); NULL without digests.
const unsigned char *zolfiFDigest(zolfi fi, pgpHashAlgo *algop, size_t *lenp);
const unsigned char *zolfiFDigestIndex(zolfi fi, int n, pgpHashAlgo *algop, size_t *lenp);
// The current digest as lower-case hexadecimal text (zolFree), NULL when
// there is none.
char *zolfiFDigestHex(zolfi fi, pgpHashAlgo *algop);
// The current digest when the set's algorithm is MD5, else NULL.
const unsigned char *zolfiFMD5(zolfi fi);
uint32_t zolfiFReplacedSize(zolfi fi);
// Records the size of the file that the current file replaces; the array
// of replaced sizes, or NULL outside the file range.
const uint32_t *zolfiSetReplacedSize(zolfi fi, uint32_t size);

// --- the whole set ----------------------------------------------------------

// The OR of all file colours, low 4 bits.
uint32_t zolfiColor(zolfi fi);
pgpHashAlgo zolfiDigestAlgo(zolfi fi);
zolfiFlags zolfiGetFlags(zolfi fi);
// ZOLTAG_LONGARCHIVESIZE of the header, 0 when absent.
uint64_t zolfiArchiveSize(zolfi fi);
// The header kept with ZOLFI_KEEPHEADER (not a new reference), or NULL.
Header zolfiHeader(zolfi fi);

// --- for the file state machine ---------------------------------------------

// The number of leading bytes that archive paths lose against file paths
// (0 at creation).
int zolfiStripLen(zolfi fi);
int zolfiSetStripLen(zolfi fi, int striplen);
// The archive path list: one path per file, as the payload names them.
// zolfiSetArchivePaths copies count paths (count must equal the file
// count; -1 otherwise); zolfiBuildArchivePaths takes the header's file
// names before relocation (ZOLTAG_ORIGBASENAMES and its companions when
// present, else the current ones); 0 on success.
int zolfiSetArchivePaths(zolfi fi, const char *const *paths, int count);
int zolfiBuildArchivePaths(zolfi fi, Header h);
int zolfiArchivePathCount(zolfi fi);
const char *zolfiArchivePath(zolfi fi, int n);
// The file index of an archive member name, compared after dropping a
// leading "./" and a leading "/" from both sides; -1 when no file has it.
// (A hash look-up: archives need not be sorted.)
int zolfiFindArchivePath(zolfi fi, const char *name);
// The map flags of the set's file state machine (ZOLFSM_MAP_*).
uint32_t zolfiMapFlags(zolfi fi);
// The set's file state machine, made by the state machine's module on
// first use (zolfiFSM there): the set keeps it and releases it with
// release when the set is freed.
void *zolfiFSMData(zolfi fi);
void zolfiSetFSMData(zolfi fi, void *fsm, void (*release)(void *fsm));

// --- fingerprints -----------------------------------------------------------

// Computes the fingerprints of every file (allocated on first use) from the
// directory names, base names and directory indexes; they live as long as
// the cache, which the caller keeps. 0, or -1 for a NULL set or cache.
int zolfiFpLookup(zolfi fi, fingerPrintCache fpc);
// The fingerprint of file n (writable: re-resolving through symbolic links
// replaces it), NULL when not computed or out of range.
fingerPrint *zolfiFingerprint(zolfi fi, int n);

// --- relocation, comparison and configuration files -------------------------

// The type of a mode (ZOLFILE_TYPE_*; anything unknown is a regular file).
zolFileTypes zolfiWhatis(uint16_t mode);
// The word of a type in messages ("file", "directory", "link", ...;
// "unknown file type" for any other code).
const char *zolfiTypeString(zolFileTypes type);
// The debug name of an action ("create", "skipnstate", ...; "???" beyond
// the table).
const char *zolfiActionString(zolFileAction action);

// Relocates h's file list by count pairs (sorted by old path) before its
// file-info set is built: installation prefixes, file names and
// directories. Every file is moved by at most one pair, the one with the
// longest matching old path; excluded files get FA_SKIPNSTATE in fs (when
// given). When anything moved, the old lists are kept under the
// ZOLTAG_ORIG* tags.
void zolfiRelocate(const zolRelocation *relocs, int count, zolfs fs, Header h);

// 0 when the current files of a and b are the same (see the design of the
// comparison): ghosts are always the same; types, link targets and digests
// are compared.
int zolfiCompare(zolfi a, zolfi b);
// 1 when the current file is a configuration file whose copy on disk
// differs from the packaged one (a copy that cannot be read counts as
// different); 0 otherwise.
int zolfiConfigConflict(zolfi fi);
// The action for the current configuration file of an upgrade: ofi is the
// installed package's set, nfi the new one's, both positioned on the file.
// A disk copy that cannot be read counts as modified locally.
zolFileAction zolfiDecideFate(zolfi ofi, zolfi nfi, int skipMissing);
