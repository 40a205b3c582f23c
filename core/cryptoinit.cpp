// Start and end of the cryptographic library (NSS) for the process, and
// its renewal in a forked child: NSS refuses to work with state inherited
// across fork, so the child's first use shuts that state down and starts
// afresh.
#include <cerrno>
#include <csignal>
#include <pthread.h>

#include <nss/nss.h>
#include <nss/secoid.h>

#include "core/digest.h"
#include "core/zolintl.h"
#include "core/zollog.h"

namespace {

int gInitialised = 0;
int gNewProcess = 1;
bool gHandlerRegistered = false;

void markNewProcess() { gNewProcess = 1; }

// Packages signed with RSA over MD5 and MD2 are still verified; NSS's
// default policy refuses those two hashes in signatures. Allow exactly
// them, and only in signatures.
void allowLegacySignatureHashes() {
    NSS_SetAlgorithmPolicy(SEC_OID_MD5, NSS_USE_ALG_IN_ANY_SIGNATURE, 0);
    NSS_SetAlgorithmPolicy(SEC_OID_MD2, NSS_USE_ALG_IN_ANY_SIGNATURE, 0);
}

} // namespace

int zolInitCrypto(void) {
    int rc = 0;
    if (gNewProcess && gInitialised)
        zolFreeCrypto();
    if (!gInitialised) {
        // The library's runtime ignores SIGPIPE for its sockets; this
        // program uses none, and a closed output pipe must still reach the
        // database's signal check points, so the disposition is kept.
        struct sigaction pipeAction;
        sigaction(SIGPIPE, nullptr, &pipeAction);
        SECStatus started = NSS_NoDB_Init(nullptr);
        sigaction(SIGPIPE, &pipeAction, nullptr);
        if (started == SECSuccess) {
            allowLegacySignatureHashes();
            gInitialised = 1;
        } else {
            rc = -1;
        }
    }
    if (gNewProcess) {
        // Handlers registered with pthread_atfork are inherited by the
        // child, so one registration serves every later generation.
        if (!gHandlerRegistered) {
            int err = pthread_atfork(nullptr, nullptr, markNewProcess);
            if (err != 0) {
                errno = err;
                zolLog(ZOLLOG_WARNING, _("Failed to register fork handler: %m\n"));
            } else {
                gHandlerRegistered = true;
            }
        }
        gNewProcess = 0;
    }
    return rc;
}

int zolFreeCrypto(void) {
    if (gInitialised)
        NSS_Shutdown();
    gInitialised = 0;
    return 0;
}
