// The flag words that the front end, the drivers and the engine hand to
// each other. Each word has its own section; a constant here is the one
// place its number is written, so code tests and sets bits by name only.
// Add new constants to the section of their word (or a new section).
#pragma once

#include <cstdint>

#include "core/zollog.h" // the log levels and the log masks ZOLLOG_MASK_*

// ---------------------------------------------------------------------------
// Query bits and verify skip bits (zolQueryArgs.flags). The verify and
// signature options set "skip" bits; main inverts them within a mode's mask
// before the driver runs, so the driver sees the checks to make.
enum zolQueryFlags_e : int {
    ZOLVERIFY_NONE = 0,
    ZOLVERIFY_FILEDIGEST = 0x1,
    ZOLVERIFY_SIZE = 0x2,
    ZOLVERIFY_LINKTO = 0x4,
    ZOLVERIFY_USER = 0x8,
    ZOLVERIFY_GROUP = 0x10,
    ZOLVERIFY_MTIME = 0x20,
    ZOLVERIFY_MODE = 0x40,
    ZOLVERIFY_RDEV = 0x80,
    ZOLVERIFY_CAPS = 0x100,
    ZOLVERIFY_CONTEXTS = 0x8000,
    ZOLVERIFY_FILES = 0x10000,
    ZOLVERIFY_DEPS = 0x20000,
    ZOLVERIFY_SCRIPT = 0x40000,
    ZOLVERIFY_DIGEST = 0x80000,
    ZOLVERIFY_SIGNATURE = 0x100000,
    ZOLVERIFY_HDRCHK = 0x400000,
    ZOLQUERY_FOR_LIST = 0x800000,
    ZOLQUERY_FOR_STATE = 0x1000000,
    ZOLQUERY_FOR_DOCS = 0x2000000,
    ZOLQUERY_FOR_CONFIG = 0x4000000,
    ZOLQUERY_FOR_DUMPFILES = 0x8000000,

    // The per-file attribute checks.
    ZOLVERIFY_ATTRS = ZOLVERIFY_FILEDIGEST | ZOLVERIFY_SIZE | ZOLVERIFY_LINKTO | ZOLVERIFY_USER |
                      ZOLVERIFY_GROUP | ZOLVERIFY_MTIME | ZOLVERIFY_MODE | ZOLVERIFY_RDEV |
                      ZOLVERIFY_CAPS,
    // Every check of verify mode (-V).
    ZOLVERIFY_ALL = ZOLVERIFY_ATTRS | ZOLVERIFY_CONTEXTS | ZOLVERIFY_FILES | ZOLVERIFY_DEPS |
                    ZOLVERIFY_SCRIPT | ZOLVERIFY_DIGEST | ZOLVERIFY_SIGNATURE | ZOLVERIFY_HDRCHK,
    // The checks of signature-check mode (-K).
    ZOLVERIFY_CHECKSIG_ALL = ZOLVERIFY_FILEDIGEST | ZOLVERIFY_DIGEST | ZOLVERIFY_SIGNATURE,
};
typedef int zolQueryFlags;

// ---------------------------------------------------------------------------
// Install interface flags (zolInstallArgs.installFlags).
enum zolInstallFlags_e : int {
    ZOLINSTALL_NONE = 0,
    ZOLINSTALL_PERCENT = 0x1,
    ZOLINSTALL_HASH = 0x2,
    ZOLINSTALL_NODEPS = 0x4,
    ZOLINSTALL_NOORDER = 0x8,
    ZOLINSTALL_UPGRADE = 0x20,
    ZOLINSTALL_FRESHEN = 0x40,
    ZOLINSTALL_INSTALL = 0x80,
    ZOLINSTALL_ERASE = 0x100,
    ZOLINSTALL_ALLMATCHES = 0x200,
    // Only in the notify data of the progress callback: print labels.
    ZOLINSTALL_LABEL = 0x10,

    // Any of these makes the mode install (install, upgrade or freshen).
    ZOLINSTALL_ANY_INSTALL = ZOLINSTALL_UPGRADE | ZOLINSTALL_FRESHEN | ZOLINSTALL_INSTALL,
};
typedef int zolInstallFlags;

// ---------------------------------------------------------------------------
// Transaction flags (zolInstallArgs.transFlags, kept by the transaction set).
enum zoltransFlags_e : uint32_t {
    ZOLTRANS_FLAG_NONE = 0,
    ZOLTRANS_FLAG_TEST = 0x1,
    ZOLTRANS_FLAG_BUILD_PROBS = 0x2,
    ZOLTRANS_FLAG_NOSCRIPTS = 0x4,
    ZOLTRANS_FLAG_JUSTDB = 0x8,
    ZOLTRANS_FLAG_NOTRIGGERS = 0x10,
    ZOLTRANS_FLAG_NODOCS = 0x20,
    ZOLTRANS_FLAG_ALLFILES = 0x40,
    ZOLTRANS_FLAG_NOCONTEXTS = 0x100,
    ZOLTRANS_FLAG_PKGCOMMIT = 0x800,
    ZOLTRANS_FLAG_REVERSE = 0x8000,
    ZOLTRANS_FLAG_NOTRIGGERPREIN = 0x10000,
    ZOLTRANS_FLAG_NOPRE = 0x20000,
    ZOLTRANS_FLAG_NOPOST = 0x40000,
    ZOLTRANS_FLAG_NOTRIGGERIN = 0x80000,
    ZOLTRANS_FLAG_NOTRIGGERUN = 0x100000,
    ZOLTRANS_FLAG_NOPREUN = 0x200000,
    ZOLTRANS_FLAG_NOPOSTUN = 0x400000,
    ZOLTRANS_FLAG_NOTRIGGERPOSTUN = 0x800000,
    ZOLTRANS_FLAG_APPLYONLY = 0x2000000,
    ZOLTRANS_FLAG_NOFILEDIGEST = 0x8000000,
    ZOLTRANS_FLAG_NOSUGGEST = 0x10000000,
    ZOLTRANS_FLAG_ADDSUGGESTS = 0x20000000,
    ZOLTRANS_FLAG_NOCONFIGS = 0x40000000,
    ZOLTRANS_FLAG_DEPLOOPS = 0x80000000u,

    // The four trigger bits.
    ZOLTRANS_NOTRIGGERS_MASK = ZOLTRANS_FLAG_NOTRIGGERPREIN | ZOLTRANS_FLAG_NOTRIGGERIN |
                               ZOLTRANS_FLAG_NOTRIGGERUN | ZOLTRANS_FLAG_NOTRIGGERPOSTUN,
    // Every scriptlet and trigger bit.
    ZOLTRANS_NOSCRIPTS_MASK = ZOLTRANS_NOTRIGGERS_MASK | ZOLTRANS_FLAG_NOPRE | ZOLTRANS_FLAG_NOPOST |
                              ZOLTRANS_FLAG_NOPREUN | ZOLTRANS_FLAG_NOPOSTUN,
};
typedef uint32_t zoltransFlags;

// ---------------------------------------------------------------------------
// Problem filter (zolInstallArgs.probFilter): problems of these kinds are
// not raised.
enum zolprobFilterFlags_e : uint32_t {
    ZOLPROB_FILTER_NONE = 0,
    ZOLPROB_FILTER_IGNOREOS = 0x1,
    ZOLPROB_FILTER_IGNOREARCH = 0x2,
    ZOLPROB_FILTER_REPLACEPKG = 0x4,
    ZOLPROB_FILTER_FORCERELOCATE = 0x8,
    ZOLPROB_FILTER_REPLACENEWFILES = 0x10,
    ZOLPROB_FILTER_REPLACEOLDFILES = 0x20,
    ZOLPROB_FILTER_OLDPACKAGE = 0x40,
    ZOLPROB_FILTER_DISKSPACE = 0x80,
    ZOLPROB_FILTER_DISKNODES = 0x100,
};
typedef uint32_t zolprobFilterFlags;

// ---------------------------------------------------------------------------
// Verify-skip flags (zolVSFlags, kept by the transaction set): the checks
// that header and package reads leave out.
enum zolVSFlags_e : uint32_t {
    ZOLVSF_DEFAULT = 0,
    ZOLVSF_NOHDRCHK = 0x1,      // no header check callback on database iterators
    ZOLVSF_NEEDPAYLOAD = 0x2,   // skip every check that needs the payload
    ZOLVSF_NOSHA1HEADER = 0x100, // header SHA-1 digest
    ZOLVSF_NOMD5HEADER = 0x200,  // set by the front end, tested by nothing
    ZOLVSF_NODSAHEADER = 0x400,  // header DSA signature
    ZOLVSF_NORSAHEADER = 0x800,  // header RSA signature
    ZOLVSF_NOSHA1 = 0x10000,     // set by the front end, tested by nothing
    ZOLVSF_NOMD5 = 0x20000,      // payload MD5 digest
    ZOLVSF_NODSA = 0x40000,      // DSA/GPG payload signature
    ZOLVSF_NORSA = 0x80000,      // RSA/PGP payload signature

    // "--nodigest": every digest.
    ZOLVSF_NODIGESTS = ZOLVSF_NOSHA1HEADER | ZOLVSF_NOMD5HEADER | ZOLVSF_NOSHA1 | ZOLVSF_NOMD5,
    // "--nosignature": every signature; with all four the keyring is not
    // even loaded.
    ZOLVSF_NOSIGNATURES = ZOLVSF_NODSAHEADER | ZOLVSF_NORSAHEADER | ZOLVSF_NODSA | ZOLVSF_NORSA,
};
typedef uint32_t zolVSFlags;

// ---------------------------------------------------------------------------
// Dependency sense flags (zolsenseFlags, header tags *FLAGS of the
// dependency kinds).
enum zolsenseFlags_e : uint32_t {
    ZOLSENSE_ANY = 0,
    ZOLSENSE_LESS = 0x2,
    ZOLSENSE_GREATER = 0x4,
    ZOLSENSE_EQUAL = 0x8,
    ZOLSENSE_PROVIDES = 0x10,  // while a spec is read only
    ZOLSENSE_CONFLICTS = 0x20, // while a spec is read only
    ZOLSENSE_PREREQ = 0x40,
    ZOLSENSE_OBSOLETES = 0x80, // while a spec is read only
    ZOLSENSE_INTERP = 0x100,
    ZOLSENSE_SCRIPT_PRE = 0x200,
    ZOLSENSE_SCRIPT_POST = 0x400,
    ZOLSENSE_SCRIPT_PREUN = 0x800,
    ZOLSENSE_SCRIPT_POSTUN = 0x1000,
    ZOLSENSE_SCRIPT_VERIFY = 0x2000,
    ZOLSENSE_AUTOREQ = 0x4000,
    ZOLSENSE_AUTOPROV = 0x8000,
    ZOLSENSE_TRIGGERIN = 0x10000,
    ZOLSENSE_TRIGGERUN = 0x20000,
    ZOLSENSE_TRIGGERPOSTUN = 0x40000,
    ZOLSENSE_SCRIPT_PREP = 0x100000,    // build requirements of a spec
    ZOLSENSE_SCRIPT_BUILD = 0x200000,
    ZOLSENSE_SCRIPT_INSTALL = 0x400000,
    ZOLSENSE_SCRIPT_CLEAN = 0x800000,
    ZOLSENSE_ZOLLIB = 0x1000000,
    ZOLSENSE_TRIGGERPREIN = 0x2000000,
    ZOLSENSE_PUBKEY = 0x4000000,
    ZOLSENSE_UNORDERED = 0x10000000,

    // The comparison bits (the low bit 0x1 has no sign of its own).
    ZOLSENSE_SENSEMASK = 0xf,
};
typedef uint32_t zolsenseFlags;

// ---------------------------------------------------------------------------
// File attributes (zolfileAttrs, header tag ZOLTAG_FILEFLAGS).
enum zolfileAttrs_e : uint32_t {
    ZOLFILE_NONE = 0,
    ZOLFILE_CONFIG = 0x1,
    ZOLFILE_DOC = 0x2,
    ZOLFILE_MISSINGOK = 0x8,
    ZOLFILE_NOREPLACE = 0x10,
    ZOLFILE_SPECFILE = 0x20,
    ZOLFILE_GHOST = 0x40,
    ZOLFILE_LICENSE = 0x80,
    ZOLFILE_README = 0x100,
    ZOLFILE_PUBKEY = 0x800,
};
typedef uint32_t zolfileAttrs;

// File states (zolfileState, header tag ZOLTAG_FILESTATES: one signed byte
// per file).
enum zolfileState_e : int {
    ZOLFILE_STATE_MISSING = -1,
    ZOLFILE_STATE_NORMAL = 0,
    ZOLFILE_STATE_REPLACED = 1,
    ZOLFILE_STATE_NOTINSTALLED = 2,
    ZOLFILE_STATE_NETSHARED = 3,
    ZOLFILE_STATE_WRONGCOLOR = 4,
};
typedef int zolfileState;

// ---------------------------------------------------------------------------
// Progress callback events (zolCallbackType): with the callback type
// itself in lib/zolts.h.

// ---------------------------------------------------------------------------
// Package-iterator flags (zolgiFlags, zolcliGiFlags).
enum zolgiFlags_e : int {
    ZOLGI_NONE = 0,
    ZOLGI_TSADD = 0x1,      // add every header read to the transaction set
    ZOLGI_TSORDER = 0x2,    // check and order the set, then walk its elements
    ZOLGI_NOGLOB = 0x4,     // do not glob the arguments
    ZOLGI_NOMANIFEST = 0x8, // do not read non-package files as manifests
    ZOLGI_NOHEADER = 0x10,  // hand out paths or labels only

    ZOLGI_TS = ZOLGI_TSADD | ZOLGI_TSORDER, // "--transaction"
};
typedef int zolgiFlags;

// ---------------------------------------------------------------------------
// File-tree-walk options (zolcliFtsOpts) of "--ftswalk".
enum zolftsOpts_e : int {
    ZOLFTS_NONE = 0,
    ZOLFTS_COMFOLLOW = 0x1,
    ZOLFTS_LOGICAL = 0x2,
    ZOLFTS_NOCHDIR = 0x4,
    ZOLFTS_NOSTAT = 0x8,
    ZOLFTS_PHYSICAL = 0x10,
    ZOLFTS_SEEDOT = 0x20,
    ZOLFTS_XDEV = 0x40,
    ZOLFTS_WHITEOUT = 0x80,
};
typedef int zolftsOpts;

// ---------------------------------------------------------------------------
// Log masks: defined with the logging calls (core/zollog.h, which core
// itself uses): ZOLLOG_MASK_DEFAULT (levels up to notice), ZOLLOG_MASK_QUIET
// (errors and warnings) and zollogRaiseMask (one "-v").

// ---------------------------------------------------------------------------
// File-info set creation flags (zolfiFlags, zolfiNew): ZOLFI_KEEPHEADER keeps
// a header reference; each ZOLFI_NO* bit leaves one file tag unread. The
// two top bits are added by the set itself.
enum zolfiFlags_e : uint32_t {
    ZOLFI_NONE = 0,
    ZOLFI_KEEPHEADER = 0x1,
    ZOLFI_NOFILECLASS = 0x2,       // ZOLTAG_CLASSDICT, ZOLTAG_FILECLASS
    ZOLFI_NOFILEDEPS = 0x4,        // ZOLTAG_DEPENDSDICT, ZOLTAG_FILEDEPENDSX/N
    ZOLFI_NOFILELANGS = 0x8,       // ZOLTAG_FILELANGS
    ZOLFI_NOFILEUSER = 0x10,       // ZOLTAG_FILEUSERNAME
    ZOLFI_NOFILEGROUP = 0x20,      // ZOLTAG_FILEGROUPNAME
    ZOLFI_NOFILEMODES = 0x40,      // ZOLTAG_FILEMODES
    ZOLFI_NOFILESIZES = 0x80,      // ZOLTAG_FILESIZES
    ZOLFI_NOFILECAPS = 0x100,      // ZOLTAG_FILECAPS
    ZOLFI_NOFILELINKTOS = 0x200,   // ZOLTAG_FILELINKTOS
    ZOLFI_NOFILEDIGESTS = 0x400,   // ZOLTAG_FILEDIGESTS
    ZOLFI_NOFILEMTIMES = 0x800,    // ZOLTAG_FILEMTIMES
    ZOLFI_NOFILERDEVS = 0x1000,    // ZOLTAG_FILERDEVS
    ZOLFI_NOFILEINODES = 0x2000,   // ZOLTAG_FILEINODES
    ZOLFI_NOFILESTATES = 0x4000,   // ZOLTAG_FILESTATES
    ZOLFI_NOFILECOLORS = 0x8000,   // ZOLTAG_FILECOLORS
    ZOLFI_NOFILEVERIFYFLAGS = 0x10000, // ZOLTAG_FILEVERIFYFLAGS
    ZOLFI_NOFILEFLAGS = 0x20000,   // ZOLTAG_FILEFLAGS
    ZOLFI_NOARCHIVESIZE = 0x40000000, // the header has no ZOLTAG_LONGARCHIVESIZE
    ZOLFI_ISSOURCE = 0x80000000u,  // a source package's header

    // What the elements leave out: install elements no classes and no
    // verify flags; erase elements also no languages, times, device and
    // inode numbers.
    ZOLFI_INSTALL_SKIPS = ZOLFI_NOFILECLASS | ZOLFI_NOFILEVERIFYFLAGS,
    ZOLFI_ERASE_SKIPS = ZOLFI_NOFILECLASS | ZOLFI_NOFILELANGS | ZOLFI_NOFILEMTIMES |
                        ZOLFI_NOFILERDEVS | ZOLFI_NOFILEINODES | ZOLFI_NOFILEVERIFYFLAGS,
};
typedef uint32_t zolfiFlags;

// Planned action of a file (zolFileAction, kept in an element's file
// states).
enum zolFileAction_e : int {
    FA_UNKNOWN = 0,
    FA_CREATE = 1,
    FA_COPYIN = 2,
    FA_COPYOUT = 3,
    FA_BACKUP = 4,
    FA_SAVE = 5,
    FA_SKIP = 6,
    FA_ALTNAME = 7,
    FA_ERASE = 8,
    FA_SKIPNSTATE = 9,
    FA_SKIPNETSHARED = 10,
    FA_SKIPCOLOR = 11,
};
typedef int zolFileAction;

// Map flags of the file state machine (chosen by the file-info set).
enum zolfsmMapFlags_e : uint32_t {
    ZOLFSM_MAP_PATH = 0x1,          // compute on-disk paths
    ZOLFSM_MAP_MODE = 0x2,          // permission bits from the header
    ZOLFSM_MAP_UID = 0x4,           // owner from the header
    ZOLFSM_MAP_GID = 0x8,           // group from the header
    ZOLFSM_FOLLOW_SYMLINKS = 0x10,  // stat instead of lstat
    ZOLFSM_MAP_ABSOLUTE = 0x20,     // archive paths are absolute
    ZOLFSM_MAP_ADDDOT = 0x40,       // archive paths get a leading "."
    ZOLFSM_ALL_HARDLINKS = 0x80,    // every member of a hard-link set is in the archive
    ZOLFSM_MAP_TYPE = 0x100,        // type, device and time from the header
    ZOLFSM_SBIT_CHECK = 0x200,      // clear set-id bits of a file with other links

    ZOLFSM_MAP_OWNED = ZOLFSM_MAP_PATH | ZOLFSM_MAP_MODE | ZOLFSM_MAP_UID | ZOLFSM_MAP_GID,
};
typedef uint32_t zolfsmMapFlags;
