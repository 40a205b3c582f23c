// The option context and helpers shared by the parser's source files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/nurk/nurk.h"

inline constexpr int NURK_STACK_DEPTH = 10;

// One level of the argument stack. Level 0 is the caller's vector (not
// copied); higher levels hold their own words from an alias expansion or
// nurkPushArgs.
struct nurkArgSource {
    int argc = 0;
    const char *const *argv = nullptr;
    const char **owned = nullptr; // this level's words (one allocation), or NULL
    std::vector<bool> skip;       // words taken by "!#:+"
    int next = 0;
    const char *clusterRest = nullptr; // rest of a short-option cluster
    int alias = -1;                    // index of the alias this level expands
    int stuffed = 0;
    int lastWord = -1; // index of the word taken last (for error reports)

    bool skipped(int i) const { return i < static_cast<int>(skip.size()) && skip[i]; }
};

struct nurkContext_s {
    std::vector<nurkArgSource> stack; // at most NURK_STACK_DEPTH levels
    int cur = 0;                      // the current level
    char *pendingArg = nullptr;       // owned
    // Operands: owned copies, so that words of popped alias levels and
    // pushed vectors stay valid; terminated by a NULL for
    // nurkRemainingOperands.
    std::vector<char *> operands;
    size_t nextOperand = 0;
    const nurkOptionEntry *options = nullptr;
    bool restAreOperands = false;
    char *appName = nullptr;
    std::vector<nurkItem> aliases;
    unsigned int flags = 0;
    std::vector<nurkItem> execs;
    std::vector<char *> finalArgv; // owned, NULL-terminated
    nurkMainCallFn mainCall = nullptr;
    int doExec = -1; // index of the exec definition to run at the end
    char *execPath = nullptr;
    int execAbsolute = 1;
    char *otherHelp = nullptr;
    std::vector<bool> strip;
    // The copies the parser stored into string targets: a repeated option
    // frees the earlier copy, but never a value the parser did not make
    // (targets may hold static defaults).
    std::vector<std::pair<char **, char *>> storedStrings;

    nurkArgSource &level() { return stack[static_cast<size_t>(cur)]; }
};

// A found option and what its table's callback is.
struct nurkFound {
    const nurkOptionEntry *opt = nullptr;
    nurkCallbackFn callback = nullptr;
    const void *callbackData = nullptr;
};

// The table the parser searches in place of the given one (the help table
// is replaced by its message-domain variant).
const nurkOptionEntry *nurkSearchTable(const nurkOptionEntry *table);
bool nurkIsTableEnd(const nurkOptionEntry *opt);
inline unsigned int nurkKind(const nurkOptionEntry *opt) { return opt->argInfo & NURK_ARG_MASK; }

nurkFound nurkFindOption(const nurkOptionEntry *table, const char *longName, size_t longLen,
                         int shortName, bool singleDash);
bool nurkLongNameMatch(const nurkOptionEntry *opt, const char *name, size_t len);
// Removes a leading "no-" or "no" from a toggle name: matching and the
// "[no]" of help must agree on what the prefix is.
void nurkStripNo(const char *&name, size_t &len);

// Runs the callback rows with the given flag (pre or post) in every table.
void nurkInvokeCallbacks(nurkContext con, const nurkOptionEntry *table, unsigned int flag,
                         enum nurkCallbackReason reason);
// Runs the exec definition at the end of input; returns the error.
int nurkExecCommand(nurkContext con);
void nurkFreeItem(nurkItem &item);
// The definitions of a file's text (backslash-newline pairs removed).
void nurkLoadConfigText(nurkContext con, const char *text);
// The message domain "nurk".
const char *nurkText(const char *text);
inline constexpr const char NURK_DOMAIN[] = "nurk";
