// The signature header: the second section of a package file, holding the
// sizes, digests and OpenPGP signatures of the package. Reading checks
// every record; writing pads it so that the main header starts on a
// multiple of 8 bytes; one item is verified against a running digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/digest.h"
#include "core/keyring.h"
#include "core/zolpgp.h"
#include "core/zolresult.h"
#include "lib/header.h"

// Tag numbers of the signature header.
enum zolSigTag_e : int32_t {
    ZOLSIGTAG_BADSHA1_1 = 264,  // obsolete, dropped when re-signing
    ZOLSIGTAG_BADSHA1_2 = 265,  // obsolete, dropped when re-signing
    ZOLSIGTAG_DSA = 267,        // DSA signature of the header
    ZOLSIGTAG_RSA = 268,        // RSA signature of the header
    ZOLSIGTAG_SHA1 = 269,       // SHA-1 of the header, 40 hex digits
    ZOLSIGTAG_LONGSIZE = 270,   // size of header and payload, INT64
    ZOLSIGTAG_LONGARCHIVESIZE = 271, // payload size, INT64
    ZOLSIGTAG_SIZE = 1000,      // size of header and payload, INT32
    ZOLSIGTAG_PGP = 1002,       // RSA signature of header and payload
    ZOLSIGTAG_MD5 = 1004,       // MD5 of header and payload
    ZOLSIGTAG_GPG = 1005,       // DSA signature of header and payload
    ZOLSIGTAG_PGP5 = 1006,      // older signature of header and payload
    ZOLSIGTAG_PAYLOADSIZE = 1007, // payload size, INT32
};
typedef int32_t zolSigTag;

// Limits of a signature header as read from a package file.
inline constexpr uint32_t ZOL_SIGH_MAX_IL = 32;
inline constexpr uint32_t ZOL_SIGH_MAX_DL = 8192;

// An empty signature header.
Header zolNewSignature(void);
// Drops a reference; NULL.
Header zolFreeSignature(Header sigh);

// Reads the signature header that follows the lead, with its padding.
// ZOLRC_OK and a new reference in *sighp, or ZOLRC_FAIL with *sighp NULL.
// *msg (when given) receives a translated, newline-terminated message the
// caller frees (NULL when there is none). Nothing is logged but the two
// debug size lines.
zolRC zolReadSignature(FD_t fd, Header *sighp, int sig_type, char **msg);
// Writes the signature header with its magic and padding: 0, the
// headerWrite failure, or 1 when the padding cannot be written.
int zolWriteSignature(FD_t fd, Header sigh);
// Makes one item over a file holding the main header and the payload and
// stores it: 0, or -1.
int zolAddSignature(Header sigh, const char *file, zolSigTag sigTag, const char *passPhrase);
// Verifies one item (sigtd) against ctx, the digest over what it covers
// (the caller's, never finished here); dig holds the parsed signature of
// signature items. *msg (when given) receives the translated,
// newline-terminated verdict, which the caller frees.
zolRC zolVerifySignature(zolKeyring keyring, zoltd sigtd, pgpDig dig, zolDigestCtx ctx,
                         char **msg);
// "OK", "BAD", "NOTRUSTED", "NOKEY" or "UNKNOWN".
const char *zolRCName(zolRC rc);
