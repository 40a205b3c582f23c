// The macro engine: tables of stacked definitions, the expander with its
// builtins, macro files and the command-line definitions.
#pragma once

#include <cstdint>
#include <cstdio>

// One definition. Definitions of one name form a stack through `prev`.
struct zolMacroEntry_s {
    zolMacroEntry_s *prev; // the older definition this one hides, or NULL
    const char *name;      // shared along the stack, owned by the oldest
    char *opts;            // option letters of a parametric macro, or NULL
    char *body;            // never NULL, may be empty
    int32_t used;          // successful expansions (and option-macro references)
    int32_t level;         // nesting level it was defined at
};
typedef zolMacroEntry_s *zolMacroEntry;

// A table of definitions: one slot per distinct name, sorted by name
// (byte-wise) among the slots in use.
struct zolMacroContext_s {
    zolMacroEntry *macroTable;
    int32_t macrosAllocated; // slots allocated (grows by 16)
    int32_t firstFree;       // slots in use
};
typedef zolMacroContext_s *zolMacroContext;

// Used whenever a call passes no context.
extern zolMacroContext zolGlobalMacroContext;
// The "--define" definitions, kept apart so that they can be applied again
// on top of the macro files.
extern zolMacroContext zolCLIMacroContext;

// Levels that definitions are made at (a definition text given at level L
// is stored at L - 1).
enum {
    ZOLMIL_MACROFILES = -13,
    ZOLMIL_ZOLRC = -11,
    ZOLMIL_CMDLINE = -7,
    ZOLMIL_SPEC = -3,
    ZOLMIL_GLOBAL = 0,
};

// Size of the work buffers: names and bodies of definitions, the argument
// text of builtins on top of its own length, the extra room of zolExpand.
#define ZOLMACRO_BUFSIZ 16384

void addMacro(zolMacroContext mc, const char *n, const char *o, const char *b, int level);
void delMacro(zolMacroContext mc, const char *n);
// Defines from a definition text ("name(opts) body") without expanding it.
int zolDefineMacro(zolMacroContext mc, const char *macro, int level);
// Copies the newest definition of every name of mc into the global context
// at level - 1.
void zolLoadMacros(zolMacroContext mc, int level);
void zolFreeMacros(zolMacroContext mc);
void zolDumpMacroTable(zolMacroContext mc, FILE *fp);

// Expands the text in sbuf in place, the result limited to slen bytes with
// its NUL. Returns 0, or 1 when an error was logged. `spec` is carried along
// for the caller and never read.
int expandMacros(void *spec, zolMacroContext mc, char *sbuf, size_t slen);
// Concatenates the texts up to NULL and expands them in the global context;
// the caller frees the result with zolFree.
char *zolExpand(const char *arg, ...) __attribute__((sentinel));
int zolExpandNumeric(const char *arg);

// Returns the result of closing the file, or -1 when it cannot be opened,
// cannot be read or holds a line longer than the work buffer.
int zolLoadMacroFile(zolMacroContext mc, const char *fn);
// Loads every file of a ":"-separated list of glob patterns, then applies
// the command-line definitions.
void zolInitMacros(zolMacroContext mc, const char *macrofiles);
