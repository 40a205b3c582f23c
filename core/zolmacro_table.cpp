// Macro tables: stacked definitions per name, slots kept sorted by name.
#include <cstring>

#include "core/zolintl.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolmem.h"

namespace {

// A zeroed context is a valid empty table: the first addMacro grows it from a NULL array, which
// realloc treats as a fresh allocation.
zolMacroContext_s globalContext{};
zolMacroContext_s cliContext{};

zolMacroContext ctx(zolMacroContext mc) { return mc ? mc : zolGlobalMacroContext; }

// Byte-wise comparison of a counted name with a stored one.
int compareName(const char *name, size_t len, const char *stored) {
    size_t slen = strlen(stored);
    // The common length decides first, then the shorter name sorts first: "ab" comes before "abc".
    // The counted name needs no NUL, so it can be a stretch of a larger text.
    int c = memcmp(name, stored, len < slen ? len : slen);
    if (c != 0)
        return c;
    return len < slen ? -1 : (len > slen ? 1 : 0);
}

// Bisection over the slots in use: the slot of the name, or -1 with the
// position where it would go in *ins.
int bisect(zolMacroContext mc, const char *name, size_t len, int *ins) {
    // The search narrows the half-open range [lo, hi) and reads the name of each slot it meets, so
    // no slot in use may be NULL. With slots a, c, e, looking for d visits c, then e, and ends
    // with *ins = 2.
    int lo = 0, hi = mc->firstFree;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compareName(name, len, mc->macroTable[mid]->name);
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (ins)
        *ins = lo;
    return -1;
}

// Removes an emptied slot; the others keep their order, so the table stays
// sorted without a full re-sort.
void removeSlot(zolMacroContext mc, int i) {
    memmove(mc->macroTable + i, mc->macroTable + i + 1,
            static_cast<size_t>(mc->firstFree - i - 1) * sizeof(zolMacroEntry));
    mc->firstFree--;
    mc->macroTable[mc->firstFree] = nullptr;
}

// Pops the newest definition of slot i; returns true when the slot emptied.
bool popSlot(zolMacroContext mc, int i) {
    // The name is shared by the whole stack, so it is freed only with the oldest definition. After
    // a true return the caller must remove the slot, or drop the whole table as zolFreeMacros
    // does, because bisect would read through the NULL.
    zolMacroEntry me = mc->macroTable[i];
    mc->macroTable[i] = me->prev;
    zolFree(me->opts);
    zolFree(me->body);
    if (!me->prev)
        zolFree(const_cast<char *>(me->name));
    zolFree(me);
    return mc->macroTable[i] == nullptr;
}

} // namespace

zolMacroContext zolGlobalMacroContext = &globalContext;
zolMacroContext zolCLIMacroContext = &cliContext;

namespace zolmacro {

int findSlot(zolMacroContext mc, const char *name, size_t len) {
    mc = ctx(mc);
    if (!name || mc->firstFree == 0)
        return -1;
    return bisect(mc, name, len, nullptr);
}

zolMacroEntry findEntry(zolMacroContext mc, const char *name, size_t len) {
    mc = ctx(mc);
    int i = findSlot(mc, name, len);
    return i < 0 ? nullptr : mc->macroTable[i];
}

void popLevels(zolMacroContext mc, int level) {
    mc = ctx(mc);
    // Popping goes from the newest definition down and ends at the first one below the level; what
    // lies beneath that one stays. After a removal the next slot has moved into i, so i must not
    // advance.
    for (int i = 0; i < mc->firstFree;) {
        bool emptied = false;
        while (mc->macroTable[i] && mc->macroTable[i]->level >= level)
            emptied = popSlot(mc, i);
        if (emptied)
            removeSlot(mc, i);
        else
            i++;
    }
}

} // namespace zolmacro

void addMacro(zolMacroContext mc, const char *n, const char *o, const char *b, int level) {
    mc = ctx(mc);
    if (!n)
        return;
    size_t len = strlen(n);
    int ins = 0;
    int i = mc->firstFree ? bisect(mc, n, len, &ins) : -1;
    if (i < 0) {
        if (mc->firstFree == mc->macrosAllocated) {
            int32_t grown = mc->macrosAllocated + 16;
            mc->macroTable = static_cast<zolMacroEntry *>(
                zolRealloc(mc->macroTable, static_cast<size_t>(grown) * sizeof(zolMacroEntry)));
            memset(mc->macroTable + mc->macrosAllocated, 0, 16 * sizeof(zolMacroEntry));
            mc->macrosAllocated = grown;
        }
        memmove(mc->macroTable + ins + 1, mc->macroTable + ins,
                static_cast<size_t>(mc->firstFree - ins) * sizeof(zolMacroEntry));
        // After the shift this slot still holds its neighbour's pointer; unless cleared, the new
        // definition would be stacked on a different name.
        mc->macroTable[ins] = nullptr;
        mc->firstFree++;
        i = ins;
    }
    zolMacroEntry prev = mc->macroTable[i];
    auto *me = static_cast<zolMacroEntry>(zolMalloc(sizeof(zolMacroEntry_s)));
    me->prev = prev;
    // The first definition of a name makes the copy that later ones share. Options and body are
    // copied for each definition, so the caller's buffers may be reused afterwards.
    me->name = prev ? prev->name : zolStrdup(n);
    me->opts = o ? zolStrdup(o) : nullptr;
    me->body = zolStrdup(b ? b : "");
    me->used = 0;
    me->level = level;
    mc->macroTable[i] = me;
}

void delMacro(zolMacroContext mc, const char *n) {
    mc = ctx(mc);
    if (!n)
        return;
    // Only the newest definition goes: an older one takes effect again, and the slot disappears
    // when none is left.
    int i = zolmacro::findSlot(mc, n, strlen(n));
    if (i >= 0 && popSlot(mc, i))
        removeSlot(mc, i);
}

void zolLoadMacros(zolMacroContext mc, int level) {
    // Copying the global table into itself would only stack a duplicate on every name. For other
    // tables, a level of ZOLMIL_CMDLINE (-7) stores the copies at -8.
    if (!mc || mc == zolGlobalMacroContext)
        return;
    for (int i = 0; i < mc->firstFree; i++) {
        zolMacroEntry me = mc->macroTable[i];
        if (me)
            addMacro(nullptr, me->name, me->opts, me->body, level - 1);
    }
}

void zolFreeMacros(zolMacroContext mc) {
    mc = ctx(mc);
    for (int i = 0; i < mc->firstFree; i++) {
        while (mc->macroTable[i])
            popSlot(mc, i);
    }
    // The context itself is not freed: a NULL array and zero counts leave it ready for new
    // definitions.
    mc->macroTable = static_cast<zolMacroEntry *>(zolFree(mc->macroTable));
    mc->macrosAllocated = 0;
    mc->firstFree = 0;
}

void zolDumpMacroTable(zolMacroContext mc, FILE *fp) {
    mc = ctx(mc);
    if (!fp)
        fp = stderr;
    fprintf(fp, "========================\n");
    int active = 0, empty = 0;
    for (int i = 0; i < mc->firstFree; i++) {
        zolMacroEntry me = mc->macroTable[i];
        if (!me) {
            empty++;
            continue;
        }
        // Only the newest definition of a name is shown, with "=" once it has been used and ":"
        // before. An unused foo with body bar at level -8 prints as " -8: foo", a tab and "bar".
        fprintf(fp, "%3d%c %s", me->level, me->used > 0 ? '=' : ':', me->name);
        if (me->opts && *me->opts)
            fprintf(fp, "(%s)", me->opts);
        if (*me->body)
            fprintf(fp, "\t%s", me->body);
        fputc('\n', fp);
        active++;
    }
    fprintf(fp, _("======================== active %d empty %d\n"), active, empty);
}
