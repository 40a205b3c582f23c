// The signature and key modes: dispatch, the check loop over the files,
// and the pass phrase before signing.
#include "cli/sign.h"

#include <cstdio>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/sigmodes.h"
#include "lib/signature.h"
#include "lib/signing.h"
#include "lib/zoldb.h"

namespace {

// Goes on after a failing file, so the result is a count: two bad files out of five give 2. The
// keyring is fetched once and serves the whole loop.
int checkFiles(zolts ts, zolQueryArgs *qva, const char **argv) {
    zolKeyring keyring = zoltsGetKeyring(ts, 1);
    int failures = 0;
    for (const char **f = argv; *f; f++) {
        FD_t fd = Fopen(*f, "r.ufdio");
        if (!fd || Ferror(fd)) {
            zolLog(ZOLLOG_ERR, _("%s: open failed: %s\n"), *f, Fstrerror(fd));
            failures++;
        } else if (zolVerifySignatures(keyring, qva->flags, fd, *f) != 0) {
            failures++;
        }
        // A handle that carries an error still has to be closed, so this also covers the failed
        // open.
        if (fd)
            Fclose(fd);
        zoldbCheckSignals();
    }
    zolKeyringFree(keyring);
    return failures;
}

} // namespace

int zolcliSign(zolts ts, zolQueryArgs *qva, const char **argv) {
    // An empty operand list succeeds before the mode is looked at, so even an unknown letter gives
    // 0 here.
    if (!argv || !*argv || !qva)
        return 0;
    switch (qva->mode) {
    case 'A':
    case 'D':
    case 'R':
        return zolResign(ts, qva, argv);
    case 'I':
        return zolcliImportPubkeys(ts, qva, argv);
    case 'K':
        return checkFiles(ts, qva, argv);
    default:
        return -1;
    }
}

// Checks all operands before giving up, so one run reports every file that cannot be accessed. The
// pass phrase is asked for only once this has succeeded.
int zolcliPrepareSigning(nurkContext con, char **passPhrase) {
    *passPhrase = nullptr;
    const char **files = nurkRemainingOperands(con);
    int failures = 0;
    if (!files || !*files) {
        fprintf(stderr, "%s", _("no files to sign\n"));
        failures = 1;
    } else {
        for (const char **f = files; *f; f++) {
            if (!zolFileExists(*f)) {
                fprintf(stderr, _("cannot access file %s\n"), *f);
                failures++;
            }
        }
    }
    if (failures > 0)
        return failures;

    // Kind 0 succeeds with *passPhrase still null. A kind outside the listed ones is reported as a
    // bad macro setting and gives 1.
    int kind = zolLookupSignatureType(ZOLLOOKUPSIG_QUERY);
    switch (kind) {
    case 0:
        return 0;
    case ZOLSIGTAG_DSA:
    case ZOLSIGTAG_RSA:
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_GPG: {
        char *p = zolGetPassPhrase(_("Enter pass phrase: "), kind);
        if (!p) {
            fprintf(stderr, "%s", _("Pass phrase check failed\n"));
            return 1;
        }
        *passPhrase = zolStrdup(p);
        // The caller's copy is made before this call, so it does not depend on what p points to
        // afterwards.
        zolClearPassPhrase();
        fprintf(stderr, "%s", _("Pass phrase is good.\n"));
        return 0;
    }
    default:
        fprintf(stderr, _("Invalid %%_signature spec in macro file.\n"));
        return 1;
    }
}
