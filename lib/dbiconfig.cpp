/*
 * Turns an option string into a new dbiIndex, and a flag mask back into option names, both driven
 * by one table. The table rows point into the file-wide staged handle: a parse clears it, applies
 * the tokens from left to right, copies it to the heap and clears it again, which hands its
 * strings to the new handle. As all parses share that staging handle, two of them must not
 * overlap. dbiFlagsText uses the same field addresses only to tell which mask an option belongs to
 * and does not read the staged values.
 */
#include "lib/dbiconfig.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/nurk/nurk.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolstring.h"
#include "lib/dbiconfig_internal.h"

namespace {

// The option table stores into this staging handle; a parse fills it and
// hands its contents to a new handle.
dbiIndex_s staged;

// Kinds of the option table, in the option parser's terms.
constexpr unsigned int kSwitch = NURK_ARG_NONE;
constexpr unsigned int kText = NURK_ARG_STRING;
constexpr unsigned int kNumber = NURK_ARG_INT;
constexpr unsigned int kLong = NURK_ARG_LONG;
constexpr unsigned int kValue = NURK_ARG_VAL;
// applyToken swaps the set operation for a clearing one on "!name". dbiFlagsText finds the flag
// options by comparing with exactly this value, so a row with an extra modifier would be left out
// of its text.
constexpr unsigned int kBit = NURK_ARG_VAL | NURK_BIT_SET;

// The field's address loses its type here and applyToken casts it back by kind alone: kText needs
// a char * field, kLong an int32_t and the other kinds an int.
#define ROW(name, kind, field, value) {name, 0, kind, &staged.field, value, nullptr, nullptr}

// Flag values are Berkeley DB's own constants.
nurkOptionEntry dbiOptions[] = {
    ROW("create", kBit, dbi_oeflags, DB_CREATE),
    ROW("thread", kBit, dbi_oeflags, DB_THREAD),
    ROW("force", kBit, dbi_eflags, DB_FORCE),
    ROW("cdb", kBit, dbi_eflags, DB_INIT_CDB),
    ROW("lock", kBit, dbi_eflags, DB_INIT_LOCK),
    ROW("log", kBit, dbi_eflags, DB_INIT_LOG),
    ROW("mpool", kBit, dbi_eflags, DB_INIT_MPOOL),
    ROW("txn", kBit, dbi_eflags, DB_INIT_TXN),
    ROW("joinenv", kBit, dbi_eflags, DB_JOINENV),
    ROW("recover", kBit, dbi_eflags, DB_RECOVER),
    ROW("recover_fatal", kBit, dbi_eflags, DB_RECOVER_FATAL),
    ROW("shared", kBit, dbi_eflags, DB_SYSTEM_MEM),
    ROW("txn_nosync", kBit, dbi_eflags, DB_TXN_NOSYNC),
    ROW("use_environ_root", kBit, dbi_eflags, DB_USE_ENVIRON_ROOT),
    ROW("use_environ", kBit, dbi_eflags, DB_USE_ENVIRON),
    ROW("lockdown", kBit, dbi_eflags, DB_LOCKDOWN),
    ROW("private", kBit, dbi_eflags, DB_PRIVATE),
    ROW("txn_sync", kBit, dbi_tflags, DB_TXN_SYNC),
    ROW("txn_nowait", kBit, dbi_tflags, DB_TXN_NOWAIT),
    ROW("excl", kBit, dbi_oflags, DB_EXCL),
    ROW("nommap", kBit, dbi_oflags, DB_NOMMAP),
    ROW("rdonly", kBit, dbi_oflags, DB_RDONLY),
    ROW("truncate", kBit, dbi_oflags, DB_TRUNCATE),
    ROW("fcntl_locking", kBit, dbi_oflags, DB_FCNTL_LOCKING),
    ROW("btree", kValue, dbi_type, DB_BTREE),
    ROW("hash", kValue, dbi_type, DB_HASH),
    ROW("recno", kValue, dbi_type, DB_RECNO),
    ROW("queue", kValue, dbi_type, DB_QUEUE),
    ROW("unknown", kValue, dbi_type, DB_UNKNOWN),
    ROW("file", kText, dbi_file, 0),
    ROW("subfile", kText, dbi_subfile, 0),
    ROW("mode", kNumber, dbi_mode, 0),
    ROW("perms", kNumber, dbi_perms, 0),
    ROW("shmkey", kLong, dbi_shmkey, 0),
    ROW("tmpdir", kText, dbi_tmpdir, 0),
    ROW("verify", kSwitch, dbi_verify_on_close, 0),
    ROW("usedbenv", kSwitch, dbi_use_dbenv, 0),
    ROW("nofsync", kSwitch, dbi_no_fsync, 0),
    ROW("nodbsync", kSwitch, dbi_no_dbsync, 0),
    ROW("lockdbfd", kSwitch, dbi_lockdbfd, 0),
    ROW("temporary", kSwitch, dbi_temporary, 0),
    ROW("debug", kSwitch, dbi_debug, 0),
    ROW("cachesize", kNumber, dbi_cachesize, 0),
    ROW("errpfx", kText, dbi_errpfx, 0),
    ROW("region_init", kValue, dbi_region_init, 1),
    ROW("tas_spins", kNumber, dbi_tas_spins, 0),
    ROW("deadlock", kBit, dbi_verbose, DB_VERB_DEADLOCK),
    ROW("recovery", kBit, dbi_verbose, DB_VERB_RECOVERY),
    ROW("waitsfor", kBit, dbi_verbose, DB_VERB_WAITSFOR),
    ROW("verbose", kValue, dbi_verbose, -1),
    ROW("lk_oldest", kValue, dbi_lk_detect, DB_LOCK_OLDEST),
    ROW("lk_random", kValue, dbi_lk_detect, DB_LOCK_RANDOM),
    ROW("lk_youngest", kValue, dbi_lk_detect, DB_LOCK_YOUNGEST),
    ROW("lk_max", kNumber, dbi_lk_max, 0),
    ROW("lg_bsize", kNumber, dbi_lg_bsize, 0),
    ROW("lg_max", kNumber, dbi_lg_max, 0),
    ROW("tx_max", kNumber, dbi_tx_max, 0),
    ROW("lorder", kNumber, dbi_lorder, 0),
    ROW("mmapsize", kNumber, dbi_mmapsize, 0),
    ROW("mp_mmapsize", kNumber, dbi_mmapsize, 0),
    ROW("mp_size", kNumber, dbi_cachesize, 0),
    ROW("pagesize", kNumber, dbi_pagesize, 0),
    ROW("bt_dup", kBit, dbi_bt_flags, DB_DUP),
    ROW("bt_dupsort", kBit, dbi_bt_flags, DB_DUPSORT),
    ROW("bt_recnum", kBit, dbi_bt_flags, DB_RECNUM),
    ROW("bt_revsplitoff", kBit, dbi_bt_flags, DB_REVSPLITOFF),
    ROW("h_dup", kBit, dbi_h_flags, DB_DUP),
    ROW("h_dupsort", kBit, dbi_h_flags, DB_DUPSORT),
    ROW("h_ffactor", kNumber, dbi_h_ffactor, 0),
    ROW("h_nelem", kNumber, dbi_h_nelem, 0),
    ROW("re_renumber", kBit, dbi_re_flags, DB_RENUMBER),
    ROW("re_snapshot", kBit, dbi_re_flags, DB_SNAPSHOT),
    ROW("re_delim", kNumber, dbi_re_delim, 0),
    ROW("re_len", kNumber, dbi_re_len, 0),
    ROW("re_pad", kNumber, dbi_re_pad, 0),
    ROW("re_source", kText, dbi_re_source, 0),
    ROW("q_extentsize", kNumber, dbi_q_extentsize, 0),
    NURK_TABLEEND,
};

#undef ROW

// The match is exact and case-sensitive. The walk relies on the null longName of the closing row
// to stop.
const nurkOptionEntry *findOption(std::string_view name) {
    for (const nurkOptionEntry *opt = dbiOptions; opt->longName; opt++)
        if (name == opt->longName)
            return opt;
    return nullptr;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A ':' separates tokens unless a "//" follows it, so that URL-like values
// ("tmpdir=/tmp://x") stay whole.
bool isSeparator(std::string_view text, size_t i) {
    if (isSpace(text[i]))
        return true;
    // At the last character substr starts at the end of text and gives an empty view, so a final
    // ':' still separates.
    return text[i] == ':' && text.substr(i + 1, 2) != "//";
}

enum class NumberResult { Ok, Invalid, Range };

// strtol with base 0 and the "Mb"/"Kb" suffixes, in 64-bit arithmetic so
// that neither the text nor the suffix can wrap the 32-bit target.
NumberResult readNumber(const char *value, bool isLong, int32_t *out) {
    // An option without '=' has no value and is invalid, while "pagesize=" passes an empty text,
    // which reads as 0.
    if (!value)
        return NumberResult::Invalid;
    // strtoll leaves errno alone on success, so an old ERANGE would be taken for an overflow.
    errno = 0;
    char *end = nullptr;
    // Base 0 lets the prefix choose: "0644" is octal and gives 420, "0x10" gives 16.
    long long n = strtoll(value, &end, 0);
    // Limiting n to 32 bits before the suffix is applied keeps the product within long long, at
    // about 2^51 in size.
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        return NumberResult::Range;
    // "8Mb" gives 8388608, while "2048Mb" gives 2147483648, one more than INT32_MAX, and ends as
    // Range below.
    if (zolStrNCaseCmp(end, "Mb", 2) == 0)
        n *= 1048576;
    else if (zolStrNCaseCmp(end, "Kb", 2) == 0)
        n *= 1024;
    else if (*end != '\0')
        return NumberResult::Invalid;
    // A 32-bit strtol reports overflow as the smallest or largest long.
    if (isLong ? (n <= INT32_MIN || n >= INT32_MAX) : (n < INT32_MIN || n > INT32_MAX))
        return NumberResult::Range;
    *out = static_cast<int32_t>(n);
    return NumberResult::Ok;
}

// Splits at the first '=', so later ones stay in the value, which points into token and lasts no
// longer than it. A rejected token is logged and leaves its field as it was:
// "pagesize=512:pagesize=x" keeps 512.
void applyToken(const std::string &token) {
    size_t eq = token.find('=');
    std::string name = token.substr(0, eq);
    const char *value = eq == std::string::npos ? nullptr : token.c_str() + eq + 1;
    size_t bangs = name.find_first_not_of('!');
    // For a name of nothing but '!', substr would throw on npos; the full length gives an empty
    // name instead, which is logged as unrecognized.
    if (bangs == std::string::npos)
        bangs = name.size();
    const nurkOptionEntry *opt = findOption(std::string_view(name).substr(bangs));
    if (!opt) {
        zolLog(ZOLLOG_ERR, _("unrecognized db option: \"%s\" ignored.\n"), token.c_str());
        return;
    }
    // A copy, so that a '!' changes the operation for this token and not for the table row.
    unsigned int argInfo = opt->argInfo;
    switch (argInfo & NURK_ARG_MASK) {
    case NURK_ARG_NONE:
        nurkStoreInt(static_cast<int *>(opt->arg), argInfo, 1);
        break;
    case NURK_ARG_STRING: {
        // A repeated option replaces the earlier text, which is freed first. Without a value the
        // field becomes an empty string rather than null, so dbiConfigNew does not put the tag
        // name in for a bare "file".
        char **target = static_cast<char **>(opt->arg);
        zolFree(*target);
        *target = zolStrdup(value ? value : "");
        break;
    }
    case NURK_ARG_VAL:
        // Only an odd number of '!' clears the bit: "!create" clears it, "!!create" sets it. The
        // old operation has to be masked out first, or both would be requested at once.
        if ((argInfo & NURK_BIT_SET) && (bangs & 1))
            argInfo = (argInfo & ~NURK_ARGFLAG_LOGICALOPS) | NURK_BIT_CLR;
        nurkStoreInt(static_cast<int *>(opt->arg), argInfo, opt->val);
        break;
    case NURK_ARG_INT:
    case NURK_ARG_LONG: {
        bool isLong = (argInfo & NURK_ARG_MASK) == NURK_ARG_LONG;
        int32_t n = 0;
        switch (readNumber(value, isLong, &n)) {
        case NumberResult::Invalid:
            zolLog(ZOLLOG_ERR, _("%s has invalid numeric value, skipped\n"), opt->longName);
            return;
        case NumberResult::Range:
            zolLog(ZOLLOG_ERR, _("%s has too large or too small long value, skipped\n"),
                   opt->longName);
            return;
        case NumberResult::Ok:
            break;
        }
        if (isLong)
            nurkStoreLong(static_cast<int32_t *>(opt->arg), argInfo, n);
        else
            nurkStoreInt(static_cast<int *>(opt->arg), argInfo, n);
        break;
    }
    }
}

void parseInto(const char *text) {
    std::string_view s(text ? text : "");
    size_t i = 0;
    while (i < s.size()) {
        // Runs of separators are skipped together, so ":hash::cdb" gives just "hash" and "cdb". A
        // null text behaves like an empty one.
        while (i < s.size() && isSeparator(s, i))
            i++;
        size_t start = i;
        while (i < s.size() && !isSeparator(s, i))
            i++;
        // Separators at the end of the text leave nothing after them, and no empty token may reach
        // applyToken.
        if (i > start)
            applyToken(std::string(s.substr(start, i - start)));
    }
}

// Overwrites the string pointers without freeing them, so it must run only when another handle
// owns the strings or none are set.
void clearStaged() { staged = dbiIndex_s(); }

// Covers each char * field of dbiIndex_s; a new one needs a line here or its text leaks.
void freeTexts(dbiIndex dbi) {
    dbi->dbi_file = zolFreeT(dbi->dbi_file);
    dbi->dbi_subfile = zolFreeT(dbi->dbi_subfile);
    dbi->dbi_tmpdir = zolFreeT(dbi->dbi_tmpdir);
    dbi->dbi_errpfx = zolFreeT(dbi->dbi_errpfx);
    dbi->dbi_re_source = zolFreeT(dbi->dbi_re_source);
}

} // namespace

dbiIndex dbiConfigParse(const char *text) {
    clearStaged();
    parseInto(text);
    dbiIndex dbi = static_cast<dbiIndex>(zolMalloc(sizeof(dbiIndex_s)));
    *dbi = staged;
    // The shallow copy above shares its strings with staged; dropping them here leaves the new
    // handle as their one owner.
    clearStaged();
    return dbi;
}

dbiIndex dbiConfigFree(dbiIndex dbi) {
    if (!dbi)
        return nullptr;
    // The texts and statistics are reached through the handle, so they go before it. dbi_db is not
    // closed or freed here.
    freeTexts(dbi);
    zolFree(dbi->dbi_stats);
    zolFree(dbi);
    return nullptr;
}

char *dbiFlagsText(int mask, int environment) {
    std::string out;
    unsigned int left = static_cast<unsigned int>(mask);
    for (const nurkOptionEntry *opt = dbiOptions; opt->longName; opt++) {
        if (opt->argInfo != kBit)
            continue;
        // The dbi_oeflags options apply to both kinds of open, so they are named whichever mask is
        // asked for.
        bool wanted = opt->arg == &staged.dbi_oeflags ||
                      opt->arg == (environment ? &staged.dbi_eflags : &staged.dbi_oflags);
        if (!wanted)
            continue;
        unsigned int bits = static_cast<unsigned int>(opt->val);
        // An option is named only when all its bits remain, and its bits are then removed so that
        // a later row cannot name them again. DB_CREATE | DB_EXCL for a database gives
        // "create:excl", in table order.
        if ((left & bits) != bits)
            continue;
        if (!out.empty())
            out += ':';
        out += opt->longName;
        left &= ~bits;
    }
    // A mask of 0 skips this as well and returns an empty string, which the caller still has to
    // free.
    if (left) {
        char hex[16];
        snprintf(hex, sizeof(hex), "0x%x", left);
        if (!out.empty())
            out += ':';
        out += hex;
    }
    return zolStrdup(out.c_str());
}
