// Option contexts: creation, the argument stack, operands and definitions.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/nurk/nurk_internal.h"
#include "core/zolmem.h"

namespace {

// A level filled by nurkPushArgs holds its words in owned and frees them here. Level 0 borrows the
// caller's argv, which must therefore outlive its use by the context.
void freeLevel(nurkArgSource &lvl) {
    if (lvl.owned)
        lvl.owned = static_cast<const char **>(zolFree(lvl.owned));
    lvl.argv = nullptr;
    lvl.argc = 0;
    lvl.skip.clear();
    lvl.clusterRest = nullptr;
    lvl.alias = -1;
}

char *dupOrNull(const char *s) { return s ? zolStrdup(s) : nullptr; }

} // namespace

// Descends into included tables and calls each callback row whose argInfo has flag set, passing
// the row's descrip as the data argument.
void nurkInvokeCallbacks(nurkContext con, const nurkOptionEntry *table, unsigned int flag,
                         enum nurkCallbackReason reason) {
    if (!table)
        return;
    for (const nurkOptionEntry *opt = nurkSearchTable(table); !nurkIsTableEnd(opt); opt++) {
        unsigned int kind = nurkKind(opt);
        if (kind == NURK_ARG_INCLUDE_TABLE) {
            nurkInvokeCallbacks(con, static_cast<const nurkOptionEntry *>(opt->arg), flag, reason);
        } else if (kind == NURK_ARG_CALLBACK && (opt->argInfo & flag) && opt->arg) {
            auto cb = reinterpret_cast<nurkCallbackFn>(opt->arg);
            cb(con, reason, nullptr, nullptr, opt->descrip);
        }
    }
}

nurkContext nurkContextNew(const char *name, int argc, const char **argv,
                           const nurkOptionEntry *options, unsigned int flags) {
    auto con = std::make_unique<nurkContext_s>();
    if (argc < 0)
        argc = 0;
    // nurkPushArgs refuses to go beyond this depth, so its pushes do not reallocate the vector or
    // move the levels already there.
    con->stack.reserve(NURK_STACK_DEPTH);
    con->stack.emplace_back();
    nurkArgSource &lvl = con->stack[0];
    lvl.argc = argc;
    lvl.argv = argv;
    lvl.next = (flags & NURK_CONTEXT_KEEP_FIRST) ? 0 : 1;
    con->options = options;
    con->appName = dupOrNull(name);
    con->flags = flags;
    if (getenv("POSIXLY_CORRECT") || getenv("POSIX_ME_HARDER"))
        con->flags |= NURK_CONTEXT_STOP_AT_OPERAND;
    // operands and finalArgv both keep a NULL as their last element from here on; nurkPeekOperand
    // and nurkFinalArgc rely on it when they count.
    con->operands.push_back(nullptr);
    con->finalArgv.reserve(static_cast<size_t>(argc) * 2 + 1);
    con->finalArgv.push_back(nullptr);
    // Callbacks get the raw pointer, so ownership leaves the unique_ptr first; from here on
    // nurkContextFree releases the context.
    nurkContext c = con.release();
    nurkInvokeCallbacks(c, c->options, NURK_CBFLAG_PRE, NURK_CALLBACK_PRE);
    return c;
}

// Frees the results of parsing and goes back to the start of the input, while definitions, flags
// and option tables stay. Pointers handed out earlier into operands or finalArgv are dead
// afterwards.
void nurkContextReset(nurkContext con) {
    if (!con)
        return;
    // Level 0 is kept away from freeLevel, which would drop its argv and leave nothing to parse
    // again.
    while (con->stack.size() > 1) {
        freeLevel(con->stack.back());
        con->stack.pop_back();
    }
    con->cur = 0;
    nurkArgSource &lvl = con->stack[0];
    lvl.skip.clear();
    lvl.next = 1;
    lvl.clusterRest = nullptr;
    lvl.alias = -1;
    lvl.lastWord = -1;
    con->pendingArg = static_cast<char *>(zolFree(con->pendingArg));
    for (char *op : con->operands)
        zolFree(op);
    con->operands.assign(1, nullptr);
    con->nextOperand = 0;
    con->restAreOperands = false;
    con->doExec = -1;
    for (char *w : con->finalArgv)
        zolFree(w);
    con->finalArgv.assign(1, nullptr);
    con->strip.clear();
}

void nurkFreeItem(nurkItem &item) {
    zolFree(const_cast<char *>(item.option.longName));
    zolFree(const_cast<char *>(item.option.descrip));
    zolFree(const_cast<char *>(item.option.argDescrip));
    zolFree(item.argv);
    item = nurkItem{};
}

nurkContext nurkContextFree(nurkContext con) {
    if (!con)
        return nullptr;
    nurkContextReset(con);
    for (nurkItem &item : con->aliases)
        nurkFreeItem(item);
    for (nurkItem &item : con->execs)
        nurkFreeItem(item);
    zolFree(con->appName);
    zolFree(con->otherHelp);
    zolFree(con->execPath);
    // Deletes the object at the end of the scope, matching make_unique in nurkContextNew; the
    // members freed by hand have to go before it.
    std::unique_ptr<nurkContext_s> owner(con);
    return nullptr;
}

// Hands the string over: the caller now has to free it, and a second call gives NULL until another
// argument is pending.
char *nurkTakeOptionArg(nurkContext con) {
    if (!con)
        return nullptr;
    char *arg = con->pendingArg;
    con->pendingArg = nullptr;
    return arg;
}

const char *nurkPeekOperand(nurkContext con) {
    // The +1 leaves out the closing NULL: with two operands the size is 3, so positions 0 and 1
    // pass and 2 does not.
    if (!con || con->nextOperand + 1 >= con->operands.size())
        return nullptr;
    return con->operands[con->nextOperand];
}

const char *nurkTakeOperand(nurkContext con) {
    const char *op = nurkPeekOperand(con);
    if (op)
        con->nextOperand++;
    return op;
}

const char **nurkRemainingOperands(nurkContext con) {
    if (!nurkPeekOperand(con))
        return nullptr;
    return const_cast<const char **>(con->operands.data() + con->nextOperand);
}

const char *nurkFailedOptionText(nurkContext con, int flags) {
    if (!con)
        return nullptr;
    const nurkArgSource &lvl = (flags & NURK_FAILED_TOPLEVEL) ? con->stack[0] : con->level();
    // lastWord is -1 after a reset; then the result is "", while NULL is kept for a missing
    // context.
    int i = lvl.lastWord;
    if (i < 0 || i >= lvl.argc || !lvl.argv || !lvl.argv[i])
        return "";
    return lvl.argv[i];
}

int nurkPushArgs(nurkContext con, const char **argv) {
    if (!con)
        return 0;
    if (con->stack.size() >= NURK_STACK_DEPTH)
        return NURK_ERROR_OPTSTOODEEP;
    int argc = 0;
    while (argv && argv[argc])
        argc++;
    // The words are copied before any level is freed, since argv may point into a level about to
    // be dropped.
    const char **copy = nullptr;
    int n = 0;
    int rc = nurkCopyArgv(argc, argv, &n, &copy);
    if (rc)
        return rc;
    // Levels above the current one are used up already; the pushed level
    // goes right above the current one.
    while (static_cast<int>(con->stack.size()) > con->cur + 1) {
        freeLevel(con->stack.back());
        con->stack.pop_back();
    }
    con->stack.emplace_back();
    con->cur = static_cast<int>(con->stack.size()) - 1;
    nurkArgSource &lvl = con->level();
    lvl.argc = n;
    lvl.argv = copy;
    lvl.owned = copy;
    lvl.next = 0;
    lvl.stuffed = 1;
    return 0;
}

// Copies the three strings but takes argv over as it is, so argv must be memory that zolFree can
// release, as nurkFreeItem does later. When the result is 1 nothing was taken and argv stays with
// the caller.
int nurkAddItem(nurkContext con, const nurkItem *item, int kind) {
    if (!con || !item || (kind != 0 && kind != 1))
        return 1;
    nurkItem copy{};
    copy.option = item->option;
    copy.option.longName = dupOrNull(item->option.longName);
    copy.option.descrip = dupOrNull(item->option.descrip);
    copy.option.argDescrip = dupOrNull(item->option.argDescrip);
    copy.argc = item->argc;
    copy.argv = item->argv;
    (kind == 0 ? con->aliases : con->execs).push_back(copy);
    return 0;
}

int nurkAddAlias(nurkContext con, const char *longName, char shortName, int argc,
                 const char **argv) {
    nurkItem item{};
    item.option.longName = longName;
    item.option.shortName = shortName;
    item.option.argInfo = NURK_ARGFLAG_DOC_HIDDEN;
    item.argc = argc;
    item.argv = argv;
    return nurkAddItem(con, &item, 0);
}

// nurkExecCommand looks up a program without a slash under this path instead of PATH; one with a
// slash runs only when allowAbsolute is set.
void nurkSetExecPath(nurkContext con, const char *path, int allowAbsolute) {
    if (!con)
        return;
    zolFree(con->execPath);
    con->execPath = dupOrNull(path);
    con->execAbsolute = allowAbsolute;
}

const char *nurkInvocationName(nurkContext con) {
    if (!con)
        return "";
    const nurkArgSource &lvl = con->level();
    return (lvl.argc > 0 && lvl.argv && lvl.argv[0]) ? lvl.argv[0] : "";
}

// Closes the gaps in place and keeps argv[0]. With argc 4 and only strip[2] set, argv[3] moves to
// index 2, index 3 becomes NULL and 3 is returned. Indexes past the end of strip count as kept.
int nurkStrippedArgv(nurkContext con, int argc, char **argv) {
    if (!con || argc <= 0 || !argv)
        return argc;
    int out = 1;
    for (int i = 1; i < argc; i++) {
        bool stripped = i < static_cast<int>(con->strip.size()) && con->strip[i];
        if (!stripped)
            argv[out++] = argv[i];
    }
    if (out < argc)
        argv[out] = nullptr;
    return out;
}

int nurkFinalArgc(nurkContext con) {
    return con ? static_cast<int>(con->finalArgv.size()) - 1 : 0;
}

const char *const *nurkFinalArgv(nurkContext con) {
    return con ? con->finalArgv.data() : nullptr;
}
