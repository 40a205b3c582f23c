// nurk: the option parser. Option tables (arrays of nurkOptionEntry ended by
// an all-empty row) drive the parse: typed values are stored straight into
// the variables the rows name, per-table callbacks run for the options of
// their table, alias and exec definitions read from files expand at parse
// time, and the operands and a normalised copy of the command line are
// collected in the context.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/zolargsplit.h"

// Argument kinds: the low 8 bits of argInfo.
typedef unsigned int nurkArgKind;
inline constexpr unsigned int NURK_ARG_NONE = 0;          // no argument: stores 1
inline constexpr unsigned int NURK_ARG_STRING = 1;        // char *: a new copy of the argument
inline constexpr unsigned int NURK_ARG_INT = 2;           // int
inline constexpr unsigned int NURK_ARG_LONG = 3;          // int32_t (32 bits, as on OS/2)
inline constexpr unsigned int NURK_ARG_INCLUDE_TABLE = 4; // arg is another table, searched in place
inline constexpr unsigned int NURK_ARG_CALLBACK = 5;      // arg is the table's nurkCallbackFn
inline constexpr unsigned int NURK_ARG_INTL_DOMAIN = 6;   // arg names the message domain of the table
inline constexpr unsigned int NURK_ARG_VAL = 7;           // stores val into an int; takes no argument
inline constexpr unsigned int NURK_ARG_FLOAT = 8;         // float
inline constexpr unsigned int NURK_ARG_DOUBLE = 9;        // double
inline constexpr unsigned int NURK_ARG_LONGLONG = 10;     // int64_t
inline constexpr unsigned int NURK_ARG_ARGV = 12;         // char **: NULL-terminated list, appended to
inline constexpr unsigned int NURK_ARG_MAINCALL = 27;     // arg is a nurkMainCallFn run at the end
inline constexpr unsigned int NURK_ARG_MASK = 0xffu;

// Flags of an option row (bits of argInfo above the kind).
typedef unsigned int nurkArgFlags;
inline constexpr unsigned int NURK_ARGFLAG_ONEDASH = 0x80000000u;      // long name also after one "-"
inline constexpr unsigned int NURK_ARGFLAG_DOC_HIDDEN = 0x40000000u;   // left out of help and usage
inline constexpr unsigned int NURK_ARGFLAG_STRIP = 0x20000000u;        // marked in the strip bitmap
inline constexpr unsigned int NURK_ARGFLAG_OPTIONAL = 0x10000000u;     // argument may be missing
inline constexpr unsigned int NURK_ARGFLAG_OR = 0x08000000u;
inline constexpr unsigned int NURK_ARGFLAG_AND = 0x04000000u;
inline constexpr unsigned int NURK_ARGFLAG_XOR = 0x02000000u;
inline constexpr unsigned int NURK_ARGFLAG_NOT = 0x01000000u;          // complement the value first
inline constexpr unsigned int NURK_ARGFLAG_SHOW_DEFAULT = 0x00800000u; // help shows the current value
inline constexpr unsigned int NURK_ARGFLAG_RANDOM = 0x00400000u;       // store a random 1..value
inline constexpr unsigned int NURK_ARGFLAG_TOGGLE = 0x00200000u;       // "no"/"no-" prefix inverts
inline constexpr unsigned int NURK_ARGFLAG_LOGICALOPS =
    NURK_ARGFLAG_OR | NURK_ARGFLAG_AND | NURK_ARGFLAG_XOR;
inline constexpr unsigned int NURK_BIT_SET = NURK_ARGFLAG_OR;
inline constexpr unsigned int NURK_BIT_CLR = NURK_ARGFLAG_AND | NURK_ARGFLAG_NOT;

// Flags of a callback row.
typedef unsigned int nurkCallbackFlags;
inline constexpr unsigned int NURK_CBFLAG_PRE = 0x80000000u;        // called before parsing
inline constexpr unsigned int NURK_CBFLAG_POST = 0x40000000u;       // called after parsing
inline constexpr unsigned int NURK_CBFLAG_INC_DATA = 0x20000000u;   // the row's descrip is not the data
inline constexpr unsigned int NURK_CBFLAG_SKIPOPTION = 0x10000000u; // no calls for single options
inline constexpr unsigned int NURK_CBFLAG_CONTINUE = 0x08000000u;   // go on to further tables' callbacks

enum nurkCallbackReason {
    NURK_CALLBACK_PRE = 0,
    NURK_CALLBACK_POST = 1,
    NURK_CALLBACK_OPTION = 2,
};

typedef unsigned int nurkContextFlags;
inline constexpr unsigned int NURK_CONTEXT_NO_EXEC = 1u;             // exec options consumed, never run
inline constexpr unsigned int NURK_CONTEXT_KEEP_FIRST = 2u;          // argv[0] is parsed too
inline constexpr unsigned int NURK_CONTEXT_STOP_AT_OPERAND = 4u;     // everything after an operand is one
inline constexpr unsigned int NURK_CONTEXT_OPERANDS_AS_OPTIONS = 0x10u; // operands returned as option 0


// Flag of nurkFailedOptionText: the word of the command line itself.
inline constexpr int NURK_FAILED_TOPLEVEL = 1;

struct nurkOptionEntry {
    const char *longName;
    int shortName;
    unsigned int argInfo;
    void *arg;
    int val;
    const char *descrip;
    const char *argDescrip;
};

#define NURK_TABLEEND {nullptr, 0, 0, nullptr, 0, nullptr, nullptr}

// An alias or exec definition: the option it names and its words.
struct nurkItem {
    nurkOptionEntry option;
    int argc;
    const char **argv; // one allocation (nurkCopyArgv), owned
};

typedef struct nurkContext_s *nurkContext;

typedef void (*nurkCallbackFn)(nurkContext con, enum nurkCallbackReason reason,
                               const nurkOptionEntry *opt, const char *arg, const void *data);
typedef int (*nurkMainCallFn)(int argc, const char **argv);

// The help table ("--help", "-?", "--usage") and the empty table under
// which the alias and exec definitions are listed in help.
extern nurkOptionEntry nurkHelpTable[];
extern nurkOptionEntry nurkAliasOptions[];
void nurkHelpCallback(nurkContext con, enum nurkCallbackReason reason, const nurkOptionEntry *opt,
                      const char *arg, const void *data);

// Context.
nurkContext nurkContextNew(const char *name, int argc, const char **argv,
                           const nurkOptionEntry *options, unsigned int flags);
nurkContext nurkContextFree(nurkContext con);
void nurkContextReset(nurkContext con);
int nurkNextOption(nurkContext con);
// The pending argument of the option just parsed; the caller frees it
// (zolFree).
char *nurkTakeOptionArg(nurkContext con);
const char *nurkTakeOperand(nurkContext con);
const char *nurkPeekOperand(nurkContext con);
// The operands not handed out yet, NULL-terminated, owned by the context
// (valid until it is reset or freed); NULL when none is left.
const char **nurkRemainingOperands(nurkContext con);
const char *nurkFailedOptionText(nurkContext con, int flags);
const char *nurkErrorText(int error);
int nurkPushArgs(nurkContext con, const char **argv);
// kind 0 alias, 1 exec. The item's argv is taken over; names and help texts
// are copied.
int nurkAddItem(nurkContext con, const nurkItem *item, int kind);
int nurkAddAlias(nurkContext con, const char *longName, char shortName, int argc,
                 const char **argv);
void nurkSetExecPath(nurkContext con, const char *path, int allowAbsolute);
const char *nurkInvocationName(nurkContext con);
int nurkStrippedArgv(nurkContext con, int argc, char **argv);
// The final argument vector: every option in normalised form.
int nurkFinalArgc(nurkContext con);
const char *const *nurkFinalArgv(nurkContext con);

// Typed stores with the logical-operation flags of argInfo.
int nurkStoreInt(int *target, unsigned int argInfo, int value);
int nurkStoreLong(int32_t *target, unsigned int argInfo, int32_t value);
int nurkStoreLongLong(int64_t *target, unsigned int argInfo, int64_t value);

// Output and translation.
void nurkPrintf(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *nurkTranslate(const char *domain, const char *text);
// UTF-8 stepping: the first byte of the previous / next character.
const char *nurkUtf8Prev(const char *start, const char *p);
const char *nurkUtf8Next(const char *p);

// Help and usage.
void nurkWriteHelp(nurkContext con, FILE *fp, int flags);
void nurkWriteUsage(nurkContext con, FILE *fp, int flags);
void nurkSetOtherHelp(nurkContext con, const char *text);

// Alias and exec files.
int nurkLoadConfigFile(nurkContext con, const char *path);
int nurkLoadDefaultConfig(nurkContext con, int useEnv);
int nurkLoadConfigList(nurkContext con, const char *paths);
int nurkReadFile(const char *path, char **bufp, size_t *lenp, int flags);
int nurkGlob(nurkContext con, const char *pattern, int *acp, const char ***avp);
int nurkFileIsSafe(const char *path);
nurkContext nurkQuickInit(int argc, const char **argv, const nurkOptionEntry *options,
                          const char *paths);
nurkContext nurkFini(nurkContext con);
// Flag of nurkReadFile: remove backslash-newline pairs.
inline constexpr int NURK_READFILE_JOIN = 1;

// Argument strings (nurkSplitArgString, nurkCopyArgv, nurkConfigToArgString)
// and the error codes: core/zolargsplit.h.
