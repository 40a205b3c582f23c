// Every named flag bit shared by the front end and the engine, pinned by
// value once: stored headers, databases and peers rely on these numbers.
#include <cstdint>

#include <gtest/gtest.h>

#include "lib/zolflags.h"
#include "lib/zolts.h"

namespace {

// A row pairs the value a constant has in this build with the literal it must have. ROW fills the
// tables below, and a TEST per table hands the rows to expectRows. Signed 64-bit fields hold
// 0x80000000 and -1 alike, so constants of different types fit one table type.
struct FlagRow {
    const char *name;
    int64_t value;
    int64_t expected;
};

// #name keeps the spelling of the argument, so a failure prints the constant's own name even if it
// is a macro. The casts keep the sign: a 32-bit constant that turned negative would widen to a
// negative number and no longer match.
#define ROW(name, expected) {#name, static_cast<int64_t>(name), static_cast<int64_t>(expected)}

// rows is a bare pointer, so the caller has to pass the array's length with it. EXPECT_EQ goes on
// after a mismatch, so one run reports all wrong rows of a table by name.
void expectRows(const FlagRow *rows, size_t count) {
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(rows[i].value, rows[i].expected) << rows[i].name;
}

// The last three rows are sums of bits above them. ATTRS is 0x1 to 0x100; ALL adds 0x8000,
// 0xf0000, 0x100000 and 0x400000, which gives 0x5f81ff without the FOR_ bits; CHECKSIG_ALL is 0x1
// + 0x80000 + 0x100000.
const FlagRow k_zolQueryFlags[] = {
    ROW(ZOLVERIFY_NONE, 0),
    ROW(ZOLVERIFY_FILEDIGEST, 0x1),
    ROW(ZOLVERIFY_SIZE, 0x2),
    ROW(ZOLVERIFY_LINKTO, 0x4),
    ROW(ZOLVERIFY_USER, 0x8),
    ROW(ZOLVERIFY_GROUP, 0x10),
    ROW(ZOLVERIFY_MTIME, 0x20),
    ROW(ZOLVERIFY_MODE, 0x40),
    ROW(ZOLVERIFY_RDEV, 0x80),
    ROW(ZOLVERIFY_CAPS, 0x100),
    ROW(ZOLVERIFY_CONTEXTS, 0x8000),
    ROW(ZOLVERIFY_FILES, 0x10000),
    ROW(ZOLVERIFY_DEPS, 0x20000),
    ROW(ZOLVERIFY_SCRIPT, 0x40000),
    ROW(ZOLVERIFY_DIGEST, 0x80000),
    ROW(ZOLVERIFY_SIGNATURE, 0x100000),
    ROW(ZOLVERIFY_HDRCHK, 0x400000),
    ROW(ZOLQUERY_FOR_LIST, 0x800000),
    ROW(ZOLQUERY_FOR_STATE, 0x1000000),
    ROW(ZOLQUERY_FOR_DOCS, 0x2000000),
    ROW(ZOLQUERY_FOR_CONFIG, 0x4000000),
    ROW(ZOLQUERY_FOR_DUMPFILES, 0x8000000),
    ROW(ZOLVERIFY_ATTRS, 0x1ff),
    ROW(ZOLVERIFY_ALL, 0x5f81ff),
    ROW(ZOLVERIFY_CHECKSIG_ALL, 0x180001),
};
// ANY_INSTALL is 0x20 + 0x40 + 0x80 = 0xe0, so ERASE at 0x100 stays outside it.
const FlagRow k_zolInstallFlags[] = {
    ROW(ZOLINSTALL_NONE, 0),
    ROW(ZOLINSTALL_PERCENT, 0x1),
    ROW(ZOLINSTALL_HASH, 0x2),
    ROW(ZOLINSTALL_NODEPS, 0x4),
    ROW(ZOLINSTALL_NOORDER, 0x8),
    ROW(ZOLINSTALL_UPGRADE, 0x20),
    ROW(ZOLINSTALL_FRESHEN, 0x40),
    ROW(ZOLINSTALL_INSTALL, 0x80),
    ROW(ZOLINSTALL_ERASE, 0x100),
    ROW(ZOLINSTALL_ALLMATCHES, 0x200),
    ROW(ZOLINSTALL_LABEL, 0x10),
    ROW(ZOLINSTALL_ANY_INSTALL, 0xe0),
};
// NOTRIGGERS_MASK is 0x10000 + 0x80000 + 0x100000 + 0x800000. NOSCRIPTS_MASK holds those four and
// NOPRE, NOPOST, NOPREUN and NOPOSTUN (0x660000). Neither contains the single bits NOSCRIPTS 0x4
// and NOTRIGGERS 0x10. DEPLOOPS is bit 31 and must come out as 2147483648, not as a negative
// number.
const FlagRow k_zoltransFlags[] = {
    ROW(ZOLTRANS_FLAG_NONE, 0),
    ROW(ZOLTRANS_FLAG_TEST, 0x1),
    ROW(ZOLTRANS_FLAG_BUILD_PROBS, 0x2),
    ROW(ZOLTRANS_FLAG_NOSCRIPTS, 0x4),
    ROW(ZOLTRANS_FLAG_JUSTDB, 0x8),
    ROW(ZOLTRANS_FLAG_NOTRIGGERS, 0x10),
    ROW(ZOLTRANS_FLAG_NODOCS, 0x20),
    ROW(ZOLTRANS_FLAG_ALLFILES, 0x40),
    ROW(ZOLTRANS_FLAG_NOCONTEXTS, 0x100),
    ROW(ZOLTRANS_FLAG_PKGCOMMIT, 0x800),
    ROW(ZOLTRANS_FLAG_REVERSE, 0x8000),
    ROW(ZOLTRANS_FLAG_NOTRIGGERPREIN, 0x10000),
    ROW(ZOLTRANS_FLAG_NOPRE, 0x20000),
    ROW(ZOLTRANS_FLAG_NOPOST, 0x40000),
    ROW(ZOLTRANS_FLAG_NOTRIGGERIN, 0x80000),
    ROW(ZOLTRANS_FLAG_NOTRIGGERUN, 0x100000),
    ROW(ZOLTRANS_FLAG_NOPREUN, 0x200000),
    ROW(ZOLTRANS_FLAG_NOPOSTUN, 0x400000),
    ROW(ZOLTRANS_FLAG_NOTRIGGERPOSTUN, 0x800000),
    ROW(ZOLTRANS_FLAG_APPLYONLY, 0x2000000),
    ROW(ZOLTRANS_FLAG_NOFILEDIGEST, 0x8000000),
    ROW(ZOLTRANS_FLAG_NOSUGGEST, 0x10000000),
    ROW(ZOLTRANS_FLAG_ADDSUGGESTS, 0x20000000),
    ROW(ZOLTRANS_FLAG_NOCONFIGS, 0x40000000),
    ROW(ZOLTRANS_FLAG_DEPLOOPS, 0x80000000u),
    ROW(ZOLTRANS_NOTRIGGERS_MASK, 0x990000),
    ROW(ZOLTRANS_NOSCRIPTS_MASK, 0xff0000),
};
// The bits run from 0x1 to 0x100 without a gap, so a further filter needs 0x200 or above.
const FlagRow k_zolprobFilterFlags[] = {
    ROW(ZOLPROB_FILTER_NONE, 0),
    ROW(ZOLPROB_FILTER_IGNOREOS, 0x1),
    ROW(ZOLPROB_FILTER_IGNOREARCH, 0x2),
    ROW(ZOLPROB_FILTER_REPLACEPKG, 0x4),
    ROW(ZOLPROB_FILTER_FORCERELOCATE, 0x8),
    ROW(ZOLPROB_FILTER_REPLACENEWFILES, 0x10),
    ROW(ZOLPROB_FILTER_REPLACEOLDFILES, 0x20),
    ROW(ZOLPROB_FILTER_OLDPACKAGE, 0x40),
    ROW(ZOLPROB_FILTER_DISKSPACE, 0x80),
    ROW(ZOLPROB_FILTER_DISKNODES, 0x100),
};
// A HEADER bit shifted left by 8 gives its partner without HEADER, such as 0x100 and 0x10000.
// NODIGESTS joins the SHA1 and MD5 pairs, 0x300 + 0x30000, and NOSIGNATURES the DSA and RSA pairs,
// 0xc00 + 0xc0000; the two sums share no bit.
const FlagRow k_zolVSFlags[] = {
    ROW(ZOLVSF_DEFAULT, 0),
    ROW(ZOLVSF_NOHDRCHK, 0x1),
    ROW(ZOLVSF_NEEDPAYLOAD, 0x2),
    ROW(ZOLVSF_NOSHA1HEADER, 0x100),
    ROW(ZOLVSF_NOMD5HEADER, 0x200),
    ROW(ZOLVSF_NODSAHEADER, 0x400),
    ROW(ZOLVSF_NORSAHEADER, 0x800),
    ROW(ZOLVSF_NOSHA1, 0x10000),
    ROW(ZOLVSF_NOMD5, 0x20000),
    ROW(ZOLVSF_NODSA, 0x40000),
    ROW(ZOLVSF_NORSA, 0x80000),
    ROW(ZOLVSF_NODIGESTS, 0x30300),
    ROW(ZOLVSF_NOSIGNATURES, 0xc0c00),
};
// SENSEMASK covers LESS, GREATER and EQUAL, and also 0x1, which has no row. Masking 0x4c with 0xf
// drops PREREQ and leaves 0xc, GREATER with EQUAL.
const FlagRow k_zolsenseFlags[] = {
    ROW(ZOLSENSE_ANY, 0),
    ROW(ZOLSENSE_LESS, 0x2),
    ROW(ZOLSENSE_GREATER, 0x4),
    ROW(ZOLSENSE_EQUAL, 0x8),
    ROW(ZOLSENSE_PROVIDES, 0x10),
    ROW(ZOLSENSE_CONFLICTS, 0x20),
    ROW(ZOLSENSE_PREREQ, 0x40),
    ROW(ZOLSENSE_OBSOLETES, 0x80),
    ROW(ZOLSENSE_INTERP, 0x100),
    ROW(ZOLSENSE_SCRIPT_PRE, 0x200),
    ROW(ZOLSENSE_SCRIPT_POST, 0x400),
    ROW(ZOLSENSE_SCRIPT_PREUN, 0x800),
    ROW(ZOLSENSE_SCRIPT_POSTUN, 0x1000),
    ROW(ZOLSENSE_SCRIPT_VERIFY, 0x2000),
    ROW(ZOLSENSE_AUTOREQ, 0x4000),
    ROW(ZOLSENSE_AUTOPROV, 0x8000),
    ROW(ZOLSENSE_TRIGGERIN, 0x10000),
    ROW(ZOLSENSE_TRIGGERUN, 0x20000),
    ROW(ZOLSENSE_TRIGGERPOSTUN, 0x40000),
    ROW(ZOLSENSE_ZOLLIB, 0x1000000),
    ROW(ZOLSENSE_TRIGGERPREIN, 0x2000000),
    ROW(ZOLSENSE_PUBKEY, 0x4000000),
    ROW(ZOLSENSE_UNORDERED, 0x10000000),
    ROW(ZOLSENSE_SENSEMASK, 0xf),
};
const FlagRow k_zolfileAttrs[] = {
    ROW(ZOLFILE_NONE, 0),
    ROW(ZOLFILE_CONFIG, 0x1),
    ROW(ZOLFILE_DOC, 0x2),
    ROW(ZOLFILE_MISSINGOK, 0x8),
    ROW(ZOLFILE_NOREPLACE, 0x10),
    ROW(ZOLFILE_SPECFILE, 0x20),
    ROW(ZOLFILE_GHOST, 0x40),
    ROW(ZOLFILE_LICENSE, 0x80),
    ROW(ZOLFILE_README, 0x100),
};
// These are plain numbers, not bits: REPLACED | NOTINSTALLED would be 3, which is NETSHARED, so a
// state has to be compared whole. MISSING must stay signed; as an unsigned 32-bit value it would
// widen to 4294967295 and fail.
const FlagRow k_zolfileState[] = {
    ROW(ZOLFILE_STATE_MISSING, -1),
    ROW(ZOLFILE_STATE_NORMAL, 0),
    ROW(ZOLFILE_STATE_REPLACED, 1),
    ROW(ZOLFILE_STATE_NOTINSTALLED, 2),
    ROW(ZOLFILE_STATE_NETSHARED, 3),
    ROW(ZOLFILE_STATE_WRONGCOLOR, 4),
};
// TS is TSADD + TSORDER, so a nonzero result of masking with it can mean just one of the two.
const FlagRow k_zolgiFlags[] = {
    ROW(ZOLGI_NONE, 0),
    ROW(ZOLGI_TSADD, 0x1),
    ROW(ZOLGI_TSORDER, 0x2),
    ROW(ZOLGI_NOGLOB, 0x4),
    ROW(ZOLGI_NOMANIFEST, 0x8),
    ROW(ZOLGI_NOHEADER, 0x10),
    ROW(ZOLGI_TS, 0x3),
};
const FlagRow k_zolftsOpts[] = {
    ROW(ZOLFTS_NONE, 0),
    ROW(ZOLFTS_COMFOLLOW, 0x1),
    ROW(ZOLFTS_LOGICAL, 0x2),
    ROW(ZOLFTS_NOCHDIR, 0x4),
    ROW(ZOLFTS_NOSTAT, 0x8),
    ROW(ZOLFTS_PHYSICAL, 0x10),
    ROW(ZOLFTS_SEEDOT, 0x20),
    ROW(ZOLFTS_XDEV, 0x40),
    ROW(ZOLFTS_WHITEOUT, 0x80),
};

// The progress events live with the transaction set.
const FlagRow k_zolCallbackType[] = {
    ROW(ZOLCALLBACK_UNKNOWN, 0),
    ROW(ZOLCALLBACK_INST_PROGRESS, 0x1),
    ROW(ZOLCALLBACK_INST_START, 0x2),
    ROW(ZOLCALLBACK_INST_OPEN_FILE, 0x4),
    ROW(ZOLCALLBACK_INST_CLOSE_FILE, 0x8),
    ROW(ZOLCALLBACK_TRANS_PROGRESS, 0x10),
    ROW(ZOLCALLBACK_TRANS_START, 0x20),
    ROW(ZOLCALLBACK_TRANS_STOP, 0x40),
    ROW(ZOLCALLBACK_UNINST_START, 0x100),
    ROW(ZOLCALLBACK_UNINST_STOP, 0x200),
    ROW(ZOLCALLBACK_UNPACK_ERROR, 0x2000),
    ROW(ZOLCALLBACK_CPIO_ERROR, 0x4000),
    ROW(ZOLCALLBACK_SCRIPT_ERROR, 0x8000),
};

} // namespace

// std::size takes the count from the array type, so a row added to a table is checked without a
// change here.
TEST(Flags, zolQueryFlags) { expectRows(k_zolQueryFlags, std::size(k_zolQueryFlags)); }
TEST(Flags, zolInstallFlags) { expectRows(k_zolInstallFlags, std::size(k_zolInstallFlags)); }
TEST(Flags, zoltransFlags) { expectRows(k_zoltransFlags, std::size(k_zoltransFlags)); }
TEST(Flags, zolprobFilterFlags) { expectRows(k_zolprobFilterFlags, std::size(k_zolprobFilterFlags)); }
TEST(Flags, zolVSFlags) { expectRows(k_zolVSFlags, std::size(k_zolVSFlags)); }
TEST(Flags, zolsenseFlags) { expectRows(k_zolsenseFlags, std::size(k_zolsenseFlags)); }
TEST(Flags, zolfileAttrs) { expectRows(k_zolfileAttrs, std::size(k_zolfileAttrs)); }
TEST(Flags, zolfileState) { expectRows(k_zolfileState, std::size(k_zolfileState)); }
TEST(Flags, zolgiFlags) { expectRows(k_zolgiFlags, std::size(k_zolgiFlags)); }
TEST(Flags, zolftsOpts) { expectRows(k_zolftsOpts, std::size(k_zolftsOpts)); }

TEST(Flags, zolCallbackType) { expectRows(k_zolCallbackType, std::size(k_zolCallbackType)); }

TEST(Flags, LogMasks) {
    // DEFAULT has the six low bits set and QUIET the five lowest, so they differ in bit 5 alone.
    EXPECT_EQ(ZOLLOG_MASK_DEFAULT, 0x3fu);
    EXPECT_EQ(ZOLLOG_MASK_QUIET, 0x1fu);
    EXPECT_EQ(ZOLLOG_MASK_ALL, 0xffu);
    // One "-v" shows one level more; above debug only the low byte counts.
    EXPECT_EQ(zollogRaiseMask(0x3f), 0x7fu);
    // The second step up from the default reaches 0xff, the value of ZOLLOG_MASK_ALL.
    EXPECT_EQ(zollogRaiseMask(0x7f), 0xffu);
    // A further step is not clamped: it sets bit 8 and leaves the low byte at 0xff.
    EXPECT_EQ(zollogRaiseMask(0xff), 0x1ffu);
}
