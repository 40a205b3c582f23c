// The package reader and the header check with a transaction set's
// keyring and verify-skip flags.
#include "core/keyring.h"
#include "lib/package.h"
#include "lib/zolts_internal.h"

zolRC zolReadPackageFile(zolts ts, FD_t fd, const char *fn, Header *hdrp) {
    if (hdrp)
        *hdrp = nullptr;
    zolVSFlags vsflags = zoltsVSFlags(ts);
    // With every signature check off no key is ever looked at.
    zolKeyring keyring = nullptr;
    if ((vsflags & ZOLVSF_NOSIGNATURES) != ZOLVSF_NOSIGNATURES)
        keyring = zoltsGetKeyring(ts, 1);
    zolRC rc = zolReadPackageFileWith(keyring, vsflags, fd, fn, hdrp);
    zolKeyringFree(keyring);
    return rc;
}

zolRC headerCheckCallback(zolts ts, const void *blob, size_t bloblen, char **msg) {
    zolKeyring keyring = zoltsGetKeyring(ts, 1);
    zolop op = zoltsOp(ts, ZOLTS_OP_DIGEST);
    zolswEnter(op, 0);
    zolRC rc = headerCheckBlob(keyring, zoltsVSFlags(ts), blob, bloblen, msg);
    zolswExit(op, static_cast<int64_t>(bloblen));
    zolKeyringFree(keyring);
    return rc;
}
