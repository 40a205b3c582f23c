// The signal queue: selected signals are caught and only recorded while a
// database is open, so that the database code can shut down cleanly at its
// own check points instead of inside a handler. Also the thin wrappers that
// start and join the threads of the optional threaded stages.
#pragma once

#include <csignal>
#include <cstdint>

// A handler in the information-passing (SA_SIGINFO) form.
typedef void (*zolsqHandler)(int signum, siginfo_t *info, void *context);

// Non-zero: trace every enable and release on standard error.
extern int _zolsq_debug;

// A positive signal enables catching of that signal (reference-counted);
// a negative one releases one enable of its absolute value. handler NULL
// means the table's handler (initially zolsqAction). Returns the new active
// count, or -1 when the signal is not in the table, when the change of
// action fails, or when the signal was ignored at the first enable (it then
// stays ignored). A release without an outstanding enable changes nothing
// and returns 0.
int zolsqEnable(int signum, zolsqHandler handler);

// Non-zero when the signal was caught since its first enable.
int zolsqIsCaught(int signum);

// The recording handler: marks the signal as caught and nothing else. It
// never reaps children, so a child's exit status always stays with the code
// that waits for that child.
void zolsqAction(int signum, siginfo_t *info, void *context);

typedef struct zolsqThread_s *zolsqThread;
typedef void *(*zolsqThreadFn)(void *arg);

// Starts fn(arg) in a new thread with default attributes; NULL on failure.
zolsqThread zolsqThreadStart(zolsqThreadFn fn, void *arg);
// Waits for the thread to end and frees its handle: EINVAL for NULL, else
// the result of the join.
int zolsqThreadJoin(zolsqThread thread);
