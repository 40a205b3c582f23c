// Scriptlets and triggers: a package's own scriptlets (%pre, %post,
// %preun, %postun, %pretrans, %posttrans, %verify) and the triggers that
// one package's installation or erasure fires in another. Each body is
// written to a temporary file and run by its interpreter in a child that
// the program waits for.
#pragma once

#include <cstdint>

#include "lib/header.h"
#include "lib/psm.h"
#include "core/argv.h"
#include "lib/zolflags.h"
#include "lib/zoltag.h"

// The script tags of the four trigger kinds, used in messages and
// ZOLCALLBACK_SCRIPT_ERROR events.
inline constexpr zolTagVal ZOLTAG_TRIGGERIN = 1100;
inline constexpr zolTagVal ZOLTAG_TRIGGERUN = 1101;
inline constexpr zolTagVal ZOLTAG_TRIGGERPOSTUN = 1102;
inline constexpr zolTagVal ZOLTAG_TRIGGERPREIN = 1171;

// The result of a scriptlet that failed (the general failure of zolRC).
inline constexpr int ZOLSCRIPT_FAILED = 2;

// Runs one scriptlet: the interpreter's words in argv (empty: "/bin/sh"),
// the body (may be NULL: the interpreter runs alone), then the numbers
// that are >= 0. 0, or ZOLSCRIPT_FAILED for a failure that fails the
// package (any failure of %pre and %preun, a signal or a failed wait for
// every kind).
int runScript(zolpsm psm, Header h, zolTagVal stag, ARGV_t *argvp, const char *script,
              int arg1, int arg2);
// The element's own scriptlet of the machine's script and program tags.
int runInstScript(zolpsm psm);
// "<lua>" scriptlets are not supported: an error and ZOLSCRIPT_FAILED.
int runLuaScript(zolpsm psm, Header h, zolTagVal stag);
// Runs at most one trigger script of trigger header triggeredH fired by
// sourceH; triggersAlreadyRun (may be NULL) marks the scripts that ran.
int handleOneTrigger(zolpsm psm, Header sourceH, Header triggeredH, int arg2,
                     unsigned char *triggersAlreadyRun, uint32_t nflags);
// Installed packages' triggers on this element's name.
int runTriggers(zolpsm psm);
// This element's triggers on installed packages.
int runImmedTriggers(zolpsm psm);

// "%pre", "%triggerin", ...; "%unknownscript" for any other tag.
const char *scriptTagName(zolTagVal tag);
// The script tag of a trigger sense bit, -1 for any other value.
zolTagVal triggerSenseTag(zolsenseFlags sense);
