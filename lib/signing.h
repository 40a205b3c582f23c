// Signing through the outside OpenPGP signing program: the configured
// signature kind, the pass phrase read from the terminal and tested by the
// program, and one detached signature made over a file.
//
// The system holds no private keys. The commands come from macros: the
// expanded text is split into words; the first is the program's path, the
// rest its whole argument vector. The pass phrase travels on descriptor 3
// only, followed by a newline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/header.h"

// Actions of zolLookupSignatureType.
enum zolSigLookupAction_e {
    ZOLLOOKUPSIG_QUERY = 0,
    ZOLLOOKUPSIG_DISABLE = 1,
    ZOLLOOKUPSIG_ENABLE = 2,
};

// The kind "%{?_signature}" asks for: 0 none (also while look-ups are
// disabled, and for actions 1 and unknown ones), 1002 for "pgp" and
// "pgp5", 1005 for "gpg", -1 for anything else. Action 2 enables look-ups
// again and answers as a query.
int zolLookupSignatureType(int action);

// Reads the pass phrase from the terminal without echo (prompt NULL: none)
// and has the signing program test it. The text (a buffer of this module:
// copy it, then zolClearPassPhrase) when the test passed, else NULL. Logs
// why for a missing "%_gpg_name" or a kind that is not a signature.
char *zolGetPassPhrase(const char *prompt, int sigTag);
// Wipes the buffer zolGetPassPhrase hands out.
void zolClearPassPhrase(void);
// Wipes and frees a copy of a pass phrase; NULL.
char *zolFreePassPhrase(char *passPhrase);

// Runs "%{?__gpg_check_password_cmd}" with the pass phrase on descriptor 3:
// 0 when it exited with status 0, else 1.
int zolCheckPassPhrase(const char *passPhrase, int sigTag);

// Signs file with "%{?__gpg_sign_cmd}" (the signature goes to file".sig",
// which is removed afterwards). 0 with the signature packet in *pktp
// (zolFree), its length in *pktlenp and *sigTagp turned into the kind of
// the key's algorithm (267 <-> 268, 1002/1006 -> 1005 for DSA, 1005 ->
// 1002 for RSA); 1 on failure (logged).
int makeGPGSignature(const char *file, int32_t *sigTagp, uint8_t **pktp, size_t *pktlenp,
                     const char *passPhrase);

// True for the signature-header tags that hold an OpenPGP signature.
bool zolIsSignatureKind(int32_t sigTag);

// Makes the signature item of kind sigTag over file (the main header and
// the payload) and stores it in sigh under the kind of the signing key:
// 267/268 sign the header with its magic; 1002/1005/1006 sign the whole
// file and then make the matching header item too. 0, or -1.
int zolMakeSignatureItem(Header sigh, const char *file, int32_t sigTag, const char *passPhrase);
