// Reading a package file up to its main header, with the one digest or
// signature check that the verify-skip flags leave; the check of header
// blobs (package headers and every header the database hands out); the
// merge of signature items into the header; the payload-format check.
//
// The forms here take the keyring and the verify-skip flags as arguments;
// the transaction set's forms (zolReadPackageFile, headerCheckCallback)
// pass its own.
#pragma once

#include <cstddef>

#include "core/keyring.h"
#include "core/zolio.h"
#include "core/zolpgp.h"
#include "core/zolresult.h"
#include "lib/header.h"
#include "lib/zolflags.h"

// Reads a package file: lead, signature header, main header and the chosen
// check. fn names the file in messages. *hdrp gets a header (one reference
// for the caller) whenever one was read and the result is not ZOLRC_FAIL:
// ZOLRC_OK, ZOLRC_NOTFOUND, ZOLRC_NOTTRUSTED and ZOLRC_NOKEY may come with
// one, so callers test *hdrp. keyring may be NULL (every signature is then
// NOKEY).
zolRC zolReadPackageFileWith(zolKeyring keyring, zolVSFlags vsflags, FD_t fd, const char *fn,
                             Header *hdrp);

// Reads one magic-prefixed header blob, checks it (headerCheckBlob) and
// loads it; only ZOLRC_OK comes with a header. *msg as for
// zolReadSignature.
zolRC zolReadHeaderChecked(zolKeyring keyring, zolVSFlags vsflags, FD_t fd, Header *hdrp,
                           char **msg);

// Checks a header blob (without magic) of uc bytes (0: unknown) and
// verifies the digest or signature stored after its region. With
// requireRegion a blob without an immutable region, or with records
// outside it, is refused: package headers must be wholly covered by their
// digests, while database headers keep the entries added after sealing.
zolRC headerCheckBlobWith(zolKeyring keyring, zolVSFlags vsflags, const void *uh, size_t uc,
                          int requireRegion, char **msg);
// headerCheckBlobWith for database headers (dribbles allowed).
zolRC headerCheckBlob(zolKeyring keyring, zolVSFlags vsflags, const void *uh, size_t uc,
                      char **msg);

// 0 when the payload can be installed, 2 otherwise (logged).
int headerCheckPayloadFormat(Header h);
// Copies the signature items of sigh into h under their header tags.
void headerMergeSignatureTags(Header h, Header sigh);
// A new signature header from the header's signature items; with
// noArchiveSize the payload size is left out.
Header headerBuildSignatureHeader(Header h, int noArchiveSize);
// 1 when the signer's key id was remembered before; else remembers it, 0.
int rememberKeyid(pgpDig dig);
