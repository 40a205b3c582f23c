#include "core/zolsq.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>

#include "core/zolmem.h"

int _zolsq_debug = 0;

namespace {

struct SigEntry {
    int signum;
    zolsqHandler handler;
    int32_t active;
    struct sigaction saved;
};

// One entry per signal the queue can catch. Symbolic names: the numbers
// differ between runtimes (SIGCHLD above all).
SigEntry sigTable[] = {
    {SIGINT, zolsqAction, 0, {}},  {SIGQUIT, zolsqAction, 0, {}},
    {SIGCHLD, zolsqAction, 0, {}}, {SIGHUP, zolsqAction, 0, {}},
    {SIGTERM, zolsqAction, 0, {}}, {SIGPIPE, zolsqAction, 0, {}},
};
constexpr int kSigCount = sizeof(sigTable) / sizeof(sigTable[0]);

// The caught set. The handler writes it, so it is plain sig_atomic_t
// flags rather than a sigset_t (sigaddset is not async-signal-safe).
volatile sig_atomic_t sigCaught[kSigCount];

std::mutex queueLock;

// Async-signal-safe: only reads the constant signal numbers.
int sigIndex(int signum) {
    for (int i = 0; i < kSigCount; i++)
        if (sigTable[i].signum == signum)
            return i;
    return -1;
}

int enable(SigEntry &e, int ix, zolsqHandler handler) {
    if (++e.active > 1)
        return e.active;
    sigCaught[ix] = 0;
    if (sigaction(e.signum, nullptr, &e.saved) < 0) {
        e.active--;
        return -1;
    }
    // A signal the caller chose to ignore stays ignored; the count stays
    // taken so that the matching release restores the same action.
    if (!(e.saved.sa_flags & SA_SIGINFO) && e.saved.sa_handler == SIG_IGN)
        return -1;
    struct sigaction act = {};
    act.sa_sigaction = handler ? handler : e.handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_SIGINFO;
    if (sigaction(e.signum, &act, &e.saved) < 0) {
        e.active--;
        return -1;
    }
    e.active = 1;
    if (handler)
        e.handler = handler;
    return e.active;
}

int release(SigEntry &e, zolsqHandler handler) {
    // Nothing to release: restoring the never-saved action would reset the
    // caller's own disposition of the signal.
    if (e.active <= 0)
        return 0;
    if (--e.active > 0)
        return e.active;
    if (sigaction(e.signum, &e.saved, nullptr) < 0)
        return -1;
    e.active = 0;
    e.handler = handler ? handler : zolsqAction;
    return 0;
}

} // namespace

int zolsqEnable(int signum, zolsqHandler handler) {
    // The most negative int has no positive counterpart and names no signal.
    if (signum == INT_MIN)
        return -1;
    int absnum = signum < 0 ? -signum : signum;
    std::lock_guard<std::mutex> guard(queueLock);
    int ix = sigIndex(absnum);
    if (ix < 0)
        return -1;
    int rc = signum > 0 ? enable(sigTable[ix], ix, handler) : release(sigTable[ix], handler);
    if (_zolsq_debug)
        fprintf(stderr, "--> sq %d %s %d\n", absnum, signum > 0 ? "enable" : "release", rc);
    return rc;
}

int zolsqIsCaught(int signum) {
    int ix = sigIndex(signum);
    return ix < 0 ? 0 : sigCaught[ix] != 0;
}

void zolsqAction(int signum, siginfo_t *, void *) {
    int saveErrno = errno;
    int ix = sigIndex(signum);
    if (ix >= 0)
        sigCaught[ix] = 1;
    errno = saveErrno;
}

struct zolsqThread_s {
    pthread_t tid;
};

zolsqThread zolsqThreadStart(zolsqThreadFn fn, void *arg) {
    if (!fn)
        return nullptr;
    zolsqThread t = static_cast<zolsqThread>(zolCalloc(1, sizeof(*t)));
    if (pthread_create(&t->tid, nullptr, fn, arg) != 0)
        return zolFreeT(t);
    return t;
}

int zolsqThreadJoin(zolsqThread thread) {
    if (!thread)
        return EINVAL;
    int rc = pthread_join(thread->tid, nullptr);
    zolFree(thread);
    return rc;
}
