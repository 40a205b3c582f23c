// The signature modes: re-signing package files (add, replace or delete
// their signatures), importing armored public keys, and checking the
// digests and signatures of package files.
#pragma once

#include "core/keyring.h"
#include "core/zolio.h"
#include "lib/zolargs.h"

struct zolts_s;

// "--prtpkts": with debug messages on, the check mode prints every packet
// it parses.
extern int _print_pkts;

// Re-signs each file in turn (mode 'A', 'R' or 'D' of qva): the digest
// items are made again, signatures removed ('D') or made with the
// configured kind and qva->passPhrase. The package is replaced only once
// the complete new file is on disk. 0 when every file was done (or
// skipped as already signed by the key), -1 at the first failure.
int zolResign(zolts_s *ts, zolQueryArgs *qva, const char **argv);

// Imports each armored key file, URL, "-" or key id "0x" + 8 or 16 hex
// digits (through "%{_hkp_keyserver_query}") into the database. The number
// of arguments that failed.
int zolcliImportPubkeys(zolts_s *ts, zolQueryArgs *qva, const char **argv);

// Checks the digests (ZOLVERIFY_DIGEST) and signatures
// (ZOLVERIFY_SIGNATURE) of the package file open on fd, named fn, and
// logs its result line. 0 when every checked item passed, else 1.
int zolVerifySignatures(zolKeyring keyring, int flags, FD_t fd, const char *fn);
